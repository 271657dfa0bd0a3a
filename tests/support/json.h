// A small JSON reader for test data (RFC 8259). Looking up a missing member
// or reading a value as the wrong type fails the current test, so a misspelt
// key cannot silently skip a check. Each object remembers which members were
// read; a JsonFile fails the test at its end when a member of any object in
// the file was neither read nor explicitly ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

class Json {
 public:
  enum class Type { Null, Bool, Number, String, Array, Object };

  // Parses a whole document; a syntax error fails the test and yields null.
  static Json parse(std::string_view text);

  Type type() const { return type_; }
  // Whether the object has this member (without marking it read).
  bool has(std::string_view key) const;
  // The member by name, marked as read; a missing member fails the test.
  const Json& operator[](std::string_view key) const;
  // Marks a member and everything below it as read without checking it.
  void ignore(std::string_view key) const;
  // Marks this value and everything below it as read.
  void ignoreAll() const { markAll(); }
  const std::vector<Json>& items() const;
  const std::string& str() const;
  std::vector<uint8_t> hex() const;
  bool boolean() const;
  uint64_t u64() const;
  int64_t integer() const;

  // Paths of the members nobody read, e.g. "[1].encryptions[3].aad".
  std::vector<std::string> unread(const std::string& path = "") const;

 private:
  friend class JsonParser;
  void markAll() const;

  Type type_ = Type::Null;
  bool bool_ = false;
  std::string text_;  // a string's value, or a number's digits
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
  mutable std::vector<bool> read_;  // one flag per member
};

// A JSON file under tests/data (".gz" inflated) whose every member must be
// read by the test.
class JsonFile {
 public:
  explicit JsonFile(const std::string& relative);
  ~JsonFile();
  JsonFile(const JsonFile&) = delete;
  JsonFile& operator=(const JsonFile&) = delete;
  const Json& root() const { return root_; }

 private:
  std::string path_;
  Json root_;
};

}  // namespace testsupport
