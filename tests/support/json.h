// A small JSON reader for test manifests (RFC 8259). Looking up a missing
// member or reading a value as the wrong type fails the current test, so a
// misspelt key cannot silently skip a check.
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
  bool has(std::string_view key) const;
  const Json& operator[](std::string_view key) const;
  const std::vector<Json>& items() const;
  const std::string& str() const;
  bool boolean() const;
  uint64_t u64() const;

 private:
  friend class JsonParser;
  Type type_ = Type::Null;
  bool bool_ = false;
  std::string text_;  // a string's value, or a number's digits
  std::vector<Json> items_;
  std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace testsupport
