/*
 * Decodes UTF-8 one rune at a time, from the front or from the back, and trims white space with
 * both decoders. The lead byte fixes the length and the smallest allowed value; the range test
 * comes after the continuation bytes are folded in. The string_view trim runs the byte version and
 * maps its result back as an offset.
 */
#include "zorerid/text.h"

#include <algorithm>

namespace zorerid {
namespace {

constexpr Rune kIllFormed{kReplacementChar, 1, false};

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

Rune decodeRune(std::span<const uint8_t> s) {
  if (s.empty()) return {};
  const uint8_t b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t len;
  char32_t cp;
  char32_t min;
  // 0xC0 and 0xC1 could start only overlong forms, so the range begins at 0xC2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return kIllFormed;
  }
  if (s.size() < len) return kIllFormed;
  for (std::size_t i = 1; i < len; ++i) {
    if (!isContinuation(s[i])) return kIllFormed;
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  // E0 80 80 decodes to 0, below min 0x800, and ED A0 80 to 0xD800, a surrogate; both are refused
  // here.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kIllFormed;
  return {cp, len, true};
}

Rune decodeLastRune(std::span<const uint8_t> s) {
  if (s.empty()) return {};
  // A rune is at most 4 bytes: find the byte that starts the last one.
  const std::size_t lowest = s.size() > 4 ? s.size() - 4 : 0;
  std::size_t start = s.size() - 1;
  while (start > lowest && isContinuation(s[start])) --start;
  const Rune r = decodeRune(s.subspan(start));
  // For 41 80 the walk stops at 41, whose rune ends at 1, not 2, so the stray 80 makes the result
  // ill-formed.
  if (r.valid && start + r.len == s.size()) return r;
  return kIllFormed;
}

bool isUnicodeWhiteSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::span<const uint8_t> trimUnicodeWhiteSpace(std::span<const uint8_t> s) {
  while (!s.empty()) {
    const Rune r = decodeRune(s);
    if (!r.valid || !isUnicodeWhiteSpace(r.cp)) break;
    s = s.subspan(r.len);
  }
  while (!s.empty()) {
    const Rune r = decodeLastRune(s);
    if (!r.valid || !isUnicodeWhiteSpace(r.cp)) break;
    s = s.first(s.size() - r.len);
  }
  return s;
}

std::string_view trimUnicodeWhiteSpace(std::string_view s) {
  const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  const auto t = trimUnicodeWhiteSpace(bytes);
  return s.substr(static_cast<std::size_t>(t.data() - bytes.data()), t.size());
}

}  // namespace zorerid
