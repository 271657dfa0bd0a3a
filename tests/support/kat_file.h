// Test-only reader of "name = value" known-answer files (one field per line,
// '#' comments). Fields are taken in file order; a field that is still unread
// when the reader is destroyed fails the current test, so a misspelt name
// cannot silently skip a check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class KatFile {
 public:
  // Reads tests/data/<relative>; a name ending in ".gz" is inflated first.
  explicit KatFile(const std::string& relative);
  ~KatFile();
  KatFile(const KatFile&) = delete;
  KatFile& operator=(const KatFile&) = delete;

  // The next unread field of that name (fails the test when there is none).
  std::string take(std::string_view name);
  // The hex after the value's last " = " (values such as "{1, 2} = 0a0b").
  std::vector<uint8_t> takeHex(std::string_view name);
  // A value written as "{c0, c1, ...}" before its encoding.
  std::vector<uint16_t> takeList(std::string_view name);
  // The same two readings of a value already taken.
  static std::vector<uint8_t> hexPart(std::string_view value);
  static std::vector<uint16_t> listPart(std::string_view value);
  // Marks the next field of that name as read without checking it.
  void ignore(std::string_view name);

  bool has(std::string_view name) const;
  std::size_t unread() const;

 private:
  struct Field {
    std::string name, value;
    bool read = false;
  };
  Field* next(std::string_view name);
  std::string path_;
  std::vector<Field> fields_;
};

// The lines of a text file under tests/data (".gz" inflated), without line ends.
std::vector<std::string> readTestLines(const std::string& relative);

}  // namespace testsupport
