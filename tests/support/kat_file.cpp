/*
 * Splits a test file into name and value pairs once, at construction, then hands the values out
 * while marking each pair read. The taking methods and ignore all go through next, which sets the
 * flag that has, unread and the destructor look at. Calls for one name therefore follow the order
 * of its lines, while different names can be taken in any order.
 */
#include "support/kat_file.h"

#include <gtest/gtest.h>

#include "support/test_data.h"

namespace testsupport {

// A final line end adds no empty line, but blank lines in between are kept: "a\n\nb\n" gives "a",
// "" and "b".
std::vector<std::string> readTestLines(const std::string& relative) {
  const std::string text = readTestText(relative);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

KatFile::KatFile(const std::string& relative) : path_(relative) {
  for (const auto& line : readTestLines(relative)) {
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first " = ", so the value may hold another: "k = {1, 2} = 0a0b" gives the
    // value "{1, 2} = 0a0b", from which listPart reads 1 and 2 and hexPart takes 0a0b.
    const std::size_t eq = line.find(" = ");
    if (eq == std::string::npos) {
      ADD_FAILURE() << relative << ": line without \" = \": " << line.substr(0, 60);
      continue;
    }
    fields_.push_back({line.substr(0, eq), line.substr(eq + 3)});
  }
}

KatFile::~KatFile() {
  for (const auto& f : fields_) {
    EXPECT_TRUE(f.read) << path_ << ": field \"" << f.name << "\" was never read";
  }
}

// The returned pointer stays valid because fields_ grows only in the constructor.
KatFile::Field* KatFile::next(std::string_view name) {
  for (auto& f : fields_) {
    if (!f.read && f.name == name) {
      f.read = true;
      return &f;
    }
  }
  ADD_FAILURE() << path_ << ": no unread field \"" << name << "\"";
  return nullptr;
}

std::string KatFile::take(std::string_view name) {
  Field* f = next(name);
  return f ? f->value : std::string();
}

std::vector<uint8_t> KatFile::takeHex(std::string_view name) { return hexPart(take(name)); }

std::vector<uint16_t> KatFile::takeList(std::string_view name) { return listPart(take(name)); }

std::vector<uint8_t> KatFile::hexPart(std::string_view value) {
  const std::size_t eq = value.rfind(" = ");
  return fromHex(eq == std::string_view::npos ? value : value.substr(eq + 3));
}

std::vector<uint16_t> KatFile::listPart(std::string_view value) {
  std::vector<uint16_t> out;
  // Text after the first '}' is not looked at, and "{}" gives an empty list without a failure.
  const std::size_t close = value.find('}');
  if (value.empty() || value[0] != '{' || close == std::string_view::npos) {
    ADD_FAILURE() << "not a {...} list: " << value.substr(0, 40);
    return out;
  }
  const std::string body(value.substr(1, close - 1));
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t used = 0;
    out.push_back(static_cast<uint16_t>(std::stoul(body.substr(pos), &used)));
    pos += used;
    while (pos < body.size() && (body[pos] == ',' || body[pos] == ' ')) ++pos;
  }
  return out;
}

void KatFile::ignore(std::string_view name) { next(name); }

// Sees unread fields only, so it turns false once the last field of that name has been taken.
bool KatFile::has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (!f.read && f.name == name) return true;
  }
  return false;
}

std::size_t KatFile::unread() const {
  std::size_t n = 0;
  for (const auto& f : fields_) n += f.read ? 0 : 1;
  return n;
}

}  // namespace testsupport
