// The few Unicode facilities the console needs: UTF-8 decoding that yields one
// replacement per offending byte, the White_Space property and the format
// characters (general category Cf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace decapp {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct DecodedRune {
  char32_t rune = kReplacementChar;
  std::size_t len = 1;
  bool valid = false;
};

// Decodes the UTF-8 sequence at the start of s (s must not be empty). An
// invalid, overlong, surrogate or cut-off sequence gives U+FFFD and consumes
// one byte only (RFC 3629).
DecodedRune decodeRune(std::span<const uint8_t> s);

// The Unicode White_Space property.
bool isWhiteSpace(char32_t r);

// Unicode general category Cf (format characters).
bool isFormatChar(char32_t r);

// The part of s between its leading and trailing White_Space characters.
std::span<const uint8_t> trimWhiteSpace(std::span<const uint8_t> s);

}  // namespace decapp
