/*
 * Decodes UTF-8 strictly, tests characters against sorted range tables and trims White_Space from
 * both ends of a byte span. trimWhiteSpace walks the span with decodeRune and treats bytes that do
 * not decode as content, so they are kept.
 */
#include "decapp/unicode_text.h"

#include <array>
#include <utility>

namespace decapp {
namespace {

struct Range {
  char32_t lo;
  char32_t hi;
};

template <std::size_t N>
bool inRanges(const std::array<Range, N>& ranges, char32_t r) {
  for (const Range& x : ranges) {
    // The ranges are sorted, so once r lies below one it lies below all later ones.
    if (r < x.lo) return false;
    if (r <= x.hi) return true;
  }
  return false;
}

// Sorted; Unicode 15 White_Space.
constexpr std::array<Range, 10> kWhiteSpace{{
    {0x0009, 0x000D},
    {0x0020, 0x0020},
    {0x0085, 0x0085},
    {0x00A0, 0x00A0},
    {0x1680, 0x1680},
    {0x2000, 0x200A},
    {0x2028, 0x2029},
    {0x202F, 0x202F},
    {0x205F, 0x205F},
    {0x3000, 0x3000},
}};

// Sorted; Unicode 15 general category Cf.
constexpr std::array<Range, 21> kFormat{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

}  // namespace

DecodedRune decodeRune(std::span<const uint8_t> s) {
  // s must not be empty.
  const uint8_t c = s[0];
  if (c < 0x80) return {c, 1, true};
  std::size_t len = 0;
  char32_t r = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, r = c & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (s.size() < len) return {};
  for (std::size_t k = 1; k < len; ++k) {
    if ((s[k] & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: E3 80 80 goes 0x3, 0xC0, 0x3000.
    r = (r << 6) | (s[k] & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the last code point: C0 80 decodes to 0,
  // below its min of 0x80.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {};
  return {r, len, true};
}

bool isWhiteSpace(char32_t r) { return inRanges(kWhiteSpace, r); }

bool isFormatChar(char32_t r) { return inRanges(kFormat, r); }

std::span<const uint8_t> trimWhiteSpace(std::span<const uint8_t> s) {
  // One forward pass: every White_Space character is a valid sequence whose
  // lead byte cannot be taken as part of an earlier sequence.
  std::size_t first = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    DecodedRune d = decodeRune(s.subspan(i));
    if (!d.valid || !isWhiteSpace(d.rune)) {
      // s.size() stands for no content found yet; i is always below it here.
      if (first == s.size()) first = i;
      // Moves past each character that is not white, so inner white space stays: " a b " gives
      // first 1 and end 4, the three bytes "a b".
      end = i + d.len;
    }
    i += d.len;
  }
  if (first == s.size()) return s.subspan(s.size());
  return s.subspan(first, end - first);
}

}  // namespace decapp
