/*
 * Parses JSON test data into a tree and reports, as test failures, both bad input and fields that
 * no test looked at. Json::parse runs a recursive-descent JsonParser over the text; the accessors
 * then check types, and looking up an object member marks it as read. JsonFile ties the two
 * together: it loads a file on construction and, on destruction, fails the test for members still
 * unmarked. Parse and type errors go through gtest without throwing, so callers still get a value
 * and carry on.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <charconv>

#include "support/test_data.h"

namespace testsupport {

class JsonParser {
 public:
  explicit JsonParser(std::string_view s) : s_(s) {}

  Json document() {
    Json v = value();
    space();
    if (ok_ && pos_ != s_.size()) error("trailing text");
    // A partly built tree is dropped after an error, so its members don't turn up later as unread.
    return ok_ ? v : Json{};
  }

 private:
  // Only the first error is reported; clearing ok_ then stops the loops in value() and string(),
  // so one mistake doesn't set off a chain of failures.
  void error(const char* what) {
    if (ok_) ADD_FAILURE() << "JSON: " << what << " at offset " << pos_;
    ok_ = false;
  }
  void space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool eat(char c) {
    space();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // pos_ moves only on a full match, so value() can try one word after another from the same
  // place.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Json value() {
    Json v;
    space();
    if (!ok_ || pos_ >= s_.size()) {
      error("unexpected end");
      return v;
    }
    const char c = s_[pos_];
    if (c == '{') {
      v.type_ = Json::Type::Object;
      ++pos_;
      if (eat('}')) return v;
      do {
        space();
        std::string key = string();
        if (!eat(':')) error("expected ':'");
        v.members_.emplace_back(std::move(key), value());
      } while (ok_ && eat(','));
      if (!eat('}')) error("expected '}'");
      // read_ runs parallel to members_, with one flag at the same index. The early return for {}
      // leaves both empty, which keeps them in step.
      v.read_.assign(v.members_.size(), false);
    } else if (c == '[') {
      v.type_ = Json::Type::Array;
      ++pos_;
      if (eat(']')) return v;
      do {
        v.items_.push_back(value());
      } while (ok_ && eat(','));
      if (!eat(']')) error("expected ']'");
    } else if (c == '"') {
      v.type_ = Json::Type::String;
      v.text_ = string();
    } else if (literal("true") || literal("false")) {
      v.type_ = Json::Type::Bool;
      // c still holds the word's first letter, although pos_ is already past the word.
      v.bool_ = c == 't';
    } else if (literal("null")) {
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      v.type_ = Json::Type::Number;
      const std::size_t start = pos_;
      while (pos_ < s_.size() &&
             std::string_view("+-.eE0123456789").find(s_[pos_]) != std::string_view::npos) {
        ++pos_;
      }
      // The digits stay text until an accessor names the type, so 18446744073709551615 keeps its
      // exact value, which a double would lose.
      v.text_ = std::string(s_.substr(start, pos_ - start));
    } else {
      error("unexpected character");
    }
    return v;
  }

  unsigned hex4() {
    unsigned v = 0;
    if (pos_ + 4 > s_.size()) {
      error("short \\u escape");
      return 0;
    }
    auto [p, ec] = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, v, 16);
    // from_chars stops at the first character that is not a hex digit, so 12G4 ends after two and
    // fails the check on p.
    if (ec != std::errc() || p != s_.data() + pos_ + 4) error("bad \\u escape");
    pos_ += 4;
    return v;
  }

  // Beyond ASCII, the lead byte takes the high bits and the bytes after it take six bits each.
  // U+00E9 uses the second branch: 0xE9 >> 6 is 3, giving C3, and the low six bits, 0x29, give A9.
  static void appendUTF8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string string() {
    std::string out;
    if (pos_ >= s_.size() || s_[pos_] != '"') {
      error("expected string");
      return out;
    }
    ++pos_;
    while (ok_) {
      if (pos_ >= s_.size()) {
        error("unterminated string");
        break;
      }
      const char c = s_[pos_++];
      if (c == '"') break;
      if (c != '\\') {
        // Bytes outside escapes are copied as they are, so UTF-8 in the input passes through
        // unchanged.
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) {
        error("unterminated escape");
        break;
      }
      const char e = s_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && literal("\\u")) {
            const char32_t low = hex4();
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          appendUTF8(out, cp);
          break;
        }
        default:
          error("bad escape");
      }
    }
    return out;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

Json Json::parse(std::string_view text) { return JsonParser(text).document(); }

// Does not mark the member as read, so a field that a test only probes for is still listed by
// unread().
bool Json::has(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return true;
  }
  return false;
}

const Json& Json::operator[](std::string_view key) const {
  static const Json kNull;
  if (type_ != Type::Object) {
    ADD_FAILURE() << "JSON: not an object when looking up \"" << key << "\"";
    return kNull;
  }
  for (std::size_t i = 0; i < members_.size(); ++i) {
    if (members_[i].first == key) {
      // If a key occurs twice, the first is found and the second stays unmarked, so unread() lists
      // it.
      read_[i] = true;
      return members_[i].second;
    }
  }
  ADD_FAILURE() << "JSON: missing member \"" << key << "\"";
  return kNull;
}

// The lookup goes through operator[], so ignoring a member that is not there fails the test.
void Json::ignore(std::string_view key) const { (*this)[key].markAll(); }

void Json::markAll() const {
  read_.assign(members_.size(), true);
  for (const auto& m : members_) m.second.markAll();
  for (const auto& item : items_) item.markAll();
}

const std::vector<Json>& Json::items() const {
  // The parser fills items_ only for arrays, so after a wrong type a caller's loop runs zero
  // times.
  EXPECT_EQ(type_, Type::Array) << "JSON: not an array";
  return items_;
}

const std::string& Json::str() const {
  EXPECT_EQ(type_, Type::String) << "JSON: not a string";
  return text_;
}

std::vector<uint8_t> Json::hex() const { return fromHex(str()); }

bool Json::boolean() const {
  EXPECT_EQ(type_, Type::Bool) << "JSON: not a boolean";
  return bool_;
}

namespace {

// A number's digits read as a whole T; anything else fails the test and gives 0.
template <class T>
T wholeNumber(Json::Type type, const std::string& digits, const char* what) {
  T v = 0;
  const bool isNumber = type == Json::Type::Number;
  EXPECT_TRUE(isNumber) << "JSON: not a number";
  if (!isNumber) return 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text must be consumed: 1.5 and 1e3 both start with a digit that parses, but p stops
  // after it and the test fails.
  EXPECT_TRUE(ec == std::errc() && p == digits.data() + digits.size())
      << "JSON: not " << what << ": " << digits;
  return v;
}

}  // namespace

uint64_t Json::u64() const { return wholeNumber<uint64_t>(type_, text_, "an unsigned integer"); }

int64_t Json::integer() const { return wholeNumber<int64_t>(type_, text_, "an integer"); }

std::vector<std::string> Json::unread(const std::string& path) const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < members_.size(); ++i) {
    const std::string p = path + (path.empty() ? "" : ".") + members_[i].first;
    // An unread member is listed by itself and its contents are skipped; a read one is searched
    // further, giving paths such as cases[0].id. Array elements have no mark of their own, so only
    // members inside them can be listed.
    if (!read_[i]) {
      out.push_back(p);
      continue;
    }
    auto below = members_[i].second.unread(p);
    out.insert(out.end(), below.begin(), below.end());
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto below = items_[i].unread(path + "[" + std::to_string(i) + "]");
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

JsonFile::JsonFile(const std::string& relative) : path_(relative) {
  root_ = Json::parse(readTestText(relative));
}

// The check runs when the object goes out of scope, so a test must have read or ignored the fields
// by then. References taken from the tree end here too.
JsonFile::~JsonFile() {
  for (const auto& p : root_.unread()) {
    ADD_FAILURE() << path_ << ": field " << p << " was never read";
  }
}

}  // namespace testsupport
