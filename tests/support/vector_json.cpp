/*
 * Parses JSON text by recursive descent into a tree of VectorJson nodes and keeps track of which
 * object fields a test has looked at. A syntax error records a test failure, and false then
 * travels up through the nested calls to parse. Lookups set flags held beside each object's
 * fields, and the destructor of VectorJsonFile walks the tree to report the flags still unset.
 * Lookups must therefore happen while the file object is alive.
 */
#include "support/vector_json.h"

#include <gtest/gtest.h>

#include "support/test_data.h"

namespace testsupport {

// Holds one cursor, pos_, over a view of the text, which must outlive the parser. object, array
// and string are entered with the cursor on their opening character and, on success, leave it just
// past the closing one. On failure the output may be half filled.
class VectorJsonParser {
 public:
  explicit VectorJsonParser(std::string_view text) : s_(text) {}

  bool parseDocument(VectorJson& out) {
    if (!value(out)) return false;
    space();
    return pos_ == s_.size() || fail("trailing data");
  }

 private:
  bool fail(const char* what) {
    ADD_FAILURE() << "JSON: " << what << " at offset " << pos_;
    return false;
  }
  void space() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\n' || s_[pos_] == '\r' || s_[pos_] == '\t')) {
      ++pos_;
    }
  }
  bool literal(std::string_view word) {
    // substr clips at the end of the text, so a cut-off word such as "tru" compares unequal and
    // fails normally.
    if (s_.substr(pos_, word.size()) != word) return fail("bad literal");
    pos_ += word.size();
    return true;
  }

  bool value(VectorJson& out) {
    space();
    if (pos_ >= s_.size()) return fail("unexpected end");
    const char c = s_[pos_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out.kind_ = VectorJson::Kind::kString;
      return string(out.text_);
    }
    if (c == 't' || c == 'f') {
      out.kind_ = VectorJson::Kind::kBool;
      out.text_ = c == 't' ? "true" : "false";
      return literal(out.text_);
    }
    // Callers pass a newly built node, whose kind is already kNull, so only the cursor has to
    // move.
    if (c == 'n') return literal("null");
    const std::size_t start = pos_;
    // Only the character set is checked here. The text is kept as written, and integer() converts
    // it on demand.
    while (pos_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[pos_]) != s_.npos) {
      ++pos_;
    }
    if (pos_ == start) return fail("unexpected character");
    out.kind_ = VectorJson::Kind::kNumber;
    out.text_ = std::string(s_.substr(start, pos_ - start));
    return true;
  }

  bool object(VectorJson& out) {
    out.kind_ = VectorJson::Kind::kObject;
    ++pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
    for (;;) {
      space();
      std::string key;
      if (pos_ >= s_.size() || s_[pos_] != '"' || !string(key)) return fail("expected key");
      space();
      if (pos_ >= s_.size() || s_[pos_++] != ':') return fail("expected ':'");
      // The field is added first so that its value is parsed in place. The reference stays valid
      // because the nested call grows only the child's own vectors. Duplicate names are both kept:
      // lookups find the first, so the second is reported as unread unless a parent is ignored.
      out.fields_.emplace_back(std::move(key), VectorJson());
      if (!value(out.fields_.back().second)) return false;
      space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        // A comma must be followed by another key, so {"a":1,} fails with "expected key".
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') break;
      return fail("expected ',' or '}'");
    }
    ++pos_;
    // read_ runs parallel to fields_, and lookups index it without a check, so it is sized once
    // the last field is in. An empty object returns earlier with both vectors empty.
    out.read_.assign(out.fields_.size(), false);
    return true;
  }

  bool array(VectorJson& out) {
    out.kind_ = VectorJson::Kind::kArray;
    ++pos_;
    space();
    if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
    for (;;) {
      out.items_.emplace_back();
      if (!value(out.items_.back())) return false;
      space();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') break;
      return fail("expected ',' or ']'");
    }
    ++pos_;
    return true;
  }

  // Appends one code point as one to four bytes, six bits in each continuation byte. For 0x20ac
  // the three-byte branch gives 0xe0 | 2, 0x80 | 2 and 0x80 | 0x2c, that is e2 82 ac.
  void utf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }

  bool hex4(uint32_t& cp) {
    if (pos_ + 4 > s_.size()) return fail("short \\u escape");
    cp = static_cast<uint32_t>(std::stoul(std::string(s_.substr(pos_, 4)), nullptr, 16));
    pos_ += 4;
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return fail("bad escape");
      // Taking the escaped character here keeps an escaped quote from reaching the loop condition,
      // where it would end the string.
      c = s_[pos_++];
      switch (c) {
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
          uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xd800 && cp < 0xdc00 && s_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            uint32_t low;
            if (!hex4(low)) return false;
            cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
          }
          utf8(cp, out);
          break;
        }
        default:
          out += c;  // \" \\ \/
      }
    }
    if (pos_ >= s_.size()) return fail("unterminated string");
    ++pos_;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

VectorJson VectorJson::parse(std::string_view text) {
  VectorJson out;
  VectorJsonParser p(text);
  // The half-filled tree is dropped because an object that failed midway has fields but no flags
  // yet, and unread() would index past the end of read_.
  if (!p.parseDocument(out)) return VectorJson();
  return out;
}

// Marks just this field, not those below it, so a test must also read or ignore the fields of a
// nested object. A missing name yields a shared null node, which lets a chained lookup go on and
// record further failures instead of crashing.
const VectorJson& VectorJson::operator[](std::string_view key) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].first == key) {
      read_[i] = true;
      return fields_[i].second;
    }
  }
  ADD_FAILURE() << "JSON: no field \"" << key << "\"";
  static const VectorJson kNull;
  return kNull;
}

bool VectorJson::has(std::string_view key) const {
  for (const auto& f : fields_) {
    if (f.first == key) return true;
  }
  return false;
}

// The lookup marks the field itself and fails the test if the name is missing; markAll then covers
// what lies below.
void VectorJson::ignore(std::string_view key) const { (*this)[key].markAll(); }

void VectorJson::markAll() const {
  read_.assign(fields_.size(), true);
  for (const auto& f : fields_) f.second.markAll();
  for (const auto& item : items_) item.markAll();
}

const std::string& VectorJson::str() const {
  EXPECT_EQ(kind_, Kind::kString) << "JSON: not a string";
  return text_;
}

std::vector<uint8_t> VectorJson::hex() const { return fromHex(str()); }

int64_t VectorJson::integer() const {
  EXPECT_EQ(kind_, Kind::kNumber) << "JSON: not a number";
  // The kind is tested again because the expectation does not stop the call, and std::stoll throws
  // on text without a number, such as the empty text of an array.
  return kind_ == Kind::kNumber ? std::stoll(text_) : 0;
}

// Builds each path on the way down: an array adds "[1]", a field adds its name after a dot unless
// the path is still empty. Array elements have no flags of their own; only object fields count.
std::vector<std::string> VectorJson::unread(const std::string& path) const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const std::string p = path + (path.empty() ? "" : ".") + fields_[i].first;
    if (!read_[i]) {
      // An unread field is listed once, without the fields below it, which keeps the report short.
      out.push_back(p);
      continue;
    }
    auto below = fields_[i].second.unread(p);
    out.insert(out.end(), below.begin(), below.end());
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    auto below = items_[i].unread(path + "[" + std::to_string(i) + "]");
    out.insert(out.end(), below.begin(), below.end());
  }
  return out;
}

VectorJsonFile::VectorJsonFile(const std::string& relative) : path_(relative) {
  const auto bytes = readTestFile(relative);
  root_ = VectorJson::parse(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Also runs when a fatal assertion returns early from the test, so fields the test had not reached
// by then are reported too.
VectorJsonFile::~VectorJsonFile() {
  for (const auto& p : root_.unread())
    ADD_FAILURE() << path_ << ": field " << p << " was never read";
}

}  // namespace testsupport
