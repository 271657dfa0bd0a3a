/*
 * Parses command-line arguments against registered flags and writes accepted values straight
 * through the caller's pointers. Flags have to be registered before parse runs; it looks each one
 * up by name, notes where text values sat, and sends bad input through failf, which prints the
 * message and then runs the usage callback. The quoting half decodes UTF-8 by hand and supplies
 * the quoted form of a rejected boolean value.
 */
#include "decapp/flags.h"

#include <array>
#include <cstdio>
#include <optional>

#include "decapp/display.h"

namespace decapp {
namespace {

std::string hexEscape(const char* fmt, uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// strconv.ParseBool's accepted spellings.
std::optional<bool> parseBool(const std::string& v) {
  static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::array<std::string_view, 6> kFalse{"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue)
    if (v == t) return true;
  for (auto f : kFalse)
    if (v == f) return false;
  return std::nullopt;
}

// Decodes one UTF-8 sequence at s[i]; returns (code point, length) or (-1, 1).
std::pair<int32_t, std::size_t> decodeRune(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t c = b(0);
  // The lead byte's high bits give the length; a stray continuation byte, or 0xF8 and above, gives
  // 0 and is refused.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {-1, 1};
  if (len == 1) return {c, 1};
  // The mask keeps the lead byte's payload bits: for E4 B8 AD, len is 3, so r goes 0x4, 0x138,
  // 0x4E2D.
  int32_t r = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return {-1, 1};
    r = (r << 6) | (b(k) & 0x3F);
  }
  // Smallest code point allowed per length, which refuses overlong forms: C0 80 decodes to 0,
  // below the 0x80 that two bytes need.
  static constexpr std::array<int32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
  if (r < kMin[len] || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {-1, 1};
  return {r, len};
}

bool isPrintable(int32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0xA0) || r == 0xAD) return false;
  if ((r >= 0x2000 && r <= 0x200F) || (r >= 0x2028 && r <= 0x202F) ||
      (r >= 0x205F && r <= 0x206F) || r == 0x1680 || r == 0x3000 || r == 0xFEFF) {
    return false;
  }
  return !(r >= 0xE000 && r <= 0xF8FF) && !(r >= 0xFFF9 && r <= 0xFFFB);
}

}  // namespace

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    auto [r, len] = decodeRune(s, i);
    if (r < 0) {
      // decodeRune reports length 1 for a bad byte, so only that byte is escaped and decoding
      // resumes at the next one.
      out += hexEscape("\\x%02x", static_cast<uint8_t>(s[i]));
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(s.substr(i, len));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) out += hexEscape("\\x%02x", r);
          else if (r <= 0xFFFF) out += hexEscape("\\u%04x", r);
          else out += hexEscape("\\U%08x", r);
      }
    }
    i += len;
  }
  out += '"';
  return out;
}

// Registering a name again replaces the earlier flag. The target is only pointed to, so it must
// outlive parse.
void FlagSet::boolFlag(const std::string& name, bool* target, std::string usage) {
  flags_[name] = Flag{true, target, nullptr, std::move(usage), {}};
}

void FlagSet::stringFlag(const std::string& name, std::string* target, std::string usage) {
  flags_[name] = Flag{false, nullptr, target, std::move(usage), {}};
}

errs::Error FlagSet::failf(std::string message) {
  // The message quotes what was typed: shown, its control characters are
  // escaped.
  (void)writeText(out_, safeErrorText(message) + "\n");
  if (usage_) usage_();
  return errs::Error::plain(std::move(message));
}

// Targets are written as each flag is accepted, so a failure further along leaves the earlier ones
// changed.
errs::Error FlagSet::parse(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size();) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') return {};
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) return {};  // "--" ends the flags
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failf("bad flag syntax: " + s);
    }
    ++i;
    bool hasValue = false;
    std::string value;
    ValuePosition position{i - 1, 0};
    // Splits at the first "=", so "--out=a=b" gives the name "out" and the value "a=b" at offset 2
    // + 3 + 1 = 6.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
      position.offset = dashes + eq + 1;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // Reached only when the caller has not registered a flag of that name itself.
      if (name == "help" || name == "h") {
        if (usage_) usage_();
        return errs::Error::of(ErrHelp);
      }
      return failf("flag provided but not defined: -" + name);
    }
    Flag& f = it->second;
    if (f.isBool) {
      std::optional<bool> v = hasValue ? parseBool(value) : std::optional<bool>(true);
      if (!v) {
        return failf("invalid boolean value " + goQuote(value) + " for -" + name + ": parse error");
      }
      *f.boolTarget = *v;
    } else {
      // The next argument is taken whatever it looks like, even with a leading dash; i moves past
      // it so that it is not parsed as a flag.
      if (!hasValue && i < args.size()) {
        position = {i, 0};
        value = args[i++];
        hasValue = true;
      }
      if (!hasValue) return failf("flag needs an argument: -" + name);
      *f.textTarget = value;
      f.positions.push_back(position);
    }
  }
  return {};
}

std::vector<FlagSet::ValuePosition> FlagSet::valuePositions(const std::string& name) const {
  const auto it = flags_.find(name);
  return it == flags_.end() ? std::vector<ValuePosition>{} : it->second.positions;
}

void FlagSet::printDefaults() const {
  std::string listing;
  for (const auto& [name, f] : flags_) {
    std::string line = "  -" + name;
    if (!f.isBool) line += " string";
    // A one-letter boolean such as "  -v" is exactly 4 characters and keeps its usage on the same
    // line; longer entries put it on the next.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    listing += line + f.usage + "\n";
  }
  (void)writeText(out_, listing);
}

}  // namespace decapp
