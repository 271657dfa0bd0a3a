// Test-only JSON reader for public vector files. Reading an object's field marks it;
// a VectorJsonFile fails the current test at its end when any field of any object
// in the file was neither read nor explicitly ignored, so a misspelt key
// cannot silently skip a check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

class VectorJson {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  // Fails the current test on a syntax error (and returns null).
  static VectorJson parse(std::string_view text);

  Kind kind() const { return kind_; }
  // Object field by name, marked as read; a missing field fails the test.
  const VectorJson& operator[](std::string_view key) const;
  bool has(std::string_view key) const;
  // Marks a field and everything below it as read without checking it.
  void ignore(std::string_view key) const;

  std::size_t size() const { return items_.size(); }
  const VectorJson& operator[](std::size_t i) const { return items_.at(i); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  const std::string& str() const;
  std::vector<uint8_t> hex() const;
  int64_t integer() const;

  // Paths of the object fields nobody read, e.g. "[1].encryptions[3].aad".
  std::vector<std::string> unread(const std::string& path = "") const;

 private:
  friend class VectorJsonParser;
  void markAll() const;

  Kind kind_ = Kind::kNull;
  std::string text_;  // string value, or the number's digits, or "true"/"false"
  std::vector<VectorJson> items_;
  std::vector<std::pair<std::string, VectorJson>> fields_;
  mutable std::vector<bool> read_;
};

// A JSON file under tests/data whose every field must be read by the test.
class VectorJsonFile {
 public:
  explicit VectorJsonFile(const std::string& relative);
  ~VectorJsonFile();
  VectorJsonFile(const VectorJsonFile&) = delete;
  VectorJsonFile& operator=(const VectorJsonFile&) = delete;
  const VectorJson& root() const { return root_; }

 private:
  std::string path_;
  VectorJson root_;
};

}  // namespace testsupport
