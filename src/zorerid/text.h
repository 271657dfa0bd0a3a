// UTF-8 decoding and Unicode white space, as the text forms of a container
// and the front ends need them: a rune decoder that turns every ill-formed
// sequence into U+FFFD, and trimming of White_Space characters at both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorerid {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Rune {
  char32_t cp = 0;      // U+FFFD for an ill-formed sequence
  std::size_t len = 0;  // bytes used; 1 for an ill-formed sequence, 0 only for empty input
  bool valid = false;   // false for an ill-formed sequence (and for empty input)
};

// The first rune of s (RFC 3629: no overlong forms, surrogates or values
// above U+10FFFF).
Rune decodeRune(std::span<const uint8_t> s);
// The last rune of s.
Rune decodeLastRune(std::span<const uint8_t> s);

// The Unicode White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeWhiteSpace(char32_t c);

// s without the White_Space runes at its start and end; ill-formed UTF-8 is
// not white space and stops the trimming.
std::span<const uint8_t> trimUnicodeWhiteSpace(std::span<const uint8_t> s);
std::string_view trimUnicodeWhiteSpace(std::string_view s);

}  // namespace zorerid
