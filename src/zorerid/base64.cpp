// Base64 (RFC 4648, sections 4 and 5).
#include "zorerid/base64.h"

#include "securemem/wipe.h"
#include "zorerid/declassify.h"
#include "zorerid/errors.h"

namespace zorerid {
namespace {

// All ones when x >= k, else zero; x and k below 2^31, no branch.
constexpr uint32_t geMask(uint32_t x, uint32_t k) { return 0u - (((k - 1) - x) >> 31); }

// All ones when lo <= x <= hi, else zero; no branch.
constexpr uint32_t rangeMask(uint32_t x, uint32_t lo, uint32_t hi) {
  return geMask(x, lo) & ~geMask(x, hi + 1);
}

constexpr uint32_t kBadSextet = 0x100;

// The 6-bit value of an alphabet character, or kBadSextet for any other
// character, without a table lookup or a branch on the character (it may be
// a password's): every range adds its value under its own mask.
constexpr uint32_t decodeSextet(uint32_t c, uint32_t c62, uint32_t c63) {
  const uint32_t upper = rangeMask(c, 'A', 'Z'), lower = rangeMask(c, 'a', 'z'),
                 digit = rangeMask(c, '0', '9'), is62 = rangeMask(c, c62, c62),
                 is63 = rangeMask(c, c63, c63);
  const uint32_t v = (upper & (c - 'A')) | (lower & (c - 'a' + 26)) | (digit & (c - '0' + 52)) |
                     (is62 & 62) | (is63 & 63);
  return v | (~(upper | lower | digit | is62 | is63) & kBadSextet);
}

// The standard alphabet's character for a 6-bit value, without a table
// lookup indexed by the (secret) value.
constexpr uint8_t encodeSextet(uint32_t x) {
  uint32_t c = x + 'A';
  c += geMask(x, 26) & 6;   // 'a' - 'A' - 26
  c -= geMask(x, 52) & 75;  // from 'a' + 26 down to '0'
  c -= geMask(x, 62) & 15;  // '0' + 10 down to '+'
  c += geMask(x, 63) & 3;   // '+' + 1 up to '/'
  return static_cast<uint8_t>(c);
}

template <class Out>
void encodeInto(std::span<const uint8_t> in, std::span<Out> out) {
  std::size_t o = 0;
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
    out[o++] = static_cast<Out>(encodeSextet(v >> 18));
    out[o++] = static_cast<Out>(encodeSextet((v >> 12) & 63));
    out[o++] = static_cast<Out>(encodeSextet((v >> 6) & 63));
    out[o++] = static_cast<Out>(encodeSextet(v & 63));
  }
  const std::size_t rest = in.size() - i;
  if (rest == 0) return;
  uint32_t v = uint32_t{in[i]} << 16;
  if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
  out[o++] = static_cast<Out>(encodeSextet(v >> 18));
  out[o++] = static_cast<Out>(encodeSextet((v >> 12) & 63));
  out[o++] = static_cast<Out>(rest == 2 ? encodeSextet((v >> 6) & 63) : '=');
  out[o++] = static_cast<Out>('=');
}

}  // namespace

bool base64LengthValid(std::size_t textLen, Base64Variant v) {
  return v.padded ? textLen % 4 == 0 : textLen % 4 != 1;
}

std::size_t base64DecodedMaxLen(std::size_t textLen, Base64Variant v) {
  const std::size_t full = textLen / 4 * 3;
  if (v.padded) return full;
  const std::size_t rem = textLen % 4;
  return full + (rem == 2 ? 1 : rem == 3 ? 2 : 0);
}

// Branch-free over the characters: every character is decoded the same way
// and a bad one only sets a flag, read once at the end. What may be known is
// the length of the text, how much padding ends it (together, the decoded
// length) and whether the text was Base64 at all.
std::optional<std::size_t> base64Decode(std::span<const uint8_t> text, Base64Variant v,
                                        std::span<uint8_t> out) {
  if (!base64LengthValid(text.size(), v) || out.size() < base64DecodedMaxLen(text.size(), v)) {
    return std::nullopt;
  }
  const bool standard = v.alphabet == Base64Alphabet::Standard;
  const uint32_t c62 = standard ? '+' : '-', c63 = standard ? '/' : '_';

  // Characters that carry data; "=" at the end of a padded text does not.
  std::size_t padding = 0;
  if (v.padded && text.size() >= 4) {
    const uint32_t last = rangeMask(text[text.size() - 1], '=', '=');
    const uint32_t secondLast = last & rangeMask(text[text.size() - 2], '=', '=');
    padding = (last & 1) + (secondLast & 1);
    KAVRIN_DECLASSIFY(padding, "the decoded length is public");
  }
  const std::size_t dataLen = text.size() - padding;
  const std::size_t fullEnd = dataLen / 4 * 4;
  const std::size_t tail = dataLen - fullEnd;  // 0, 2 or 3 when valid
  if (tail == 1) return std::nullopt;

  uint32_t bad = 0;
  std::size_t o = 0;
  for (std::size_t i = 0; i < fullEnd; i += 4) {
    const uint32_t a = decodeSextet(text[i], c62, c63), b = decodeSextet(text[i + 1], c62, c63),
                   c = decodeSextet(text[i + 2], c62, c63),
                   d = decodeSextet(text[i + 3], c62, c63);
    bad |= a | b | c | d;
    const uint32_t w = a << 18 | b << 12 | c << 6 | d;
    out[o] = static_cast<uint8_t>(w >> 16);
    out[o + 1] = static_cast<uint8_t>(w >> 8);
    out[o + 2] = static_cast<uint8_t>(w);
    o += 3;
  }
  if (tail != 0) {
    const uint32_t a = decodeSextet(text[fullEnd], c62, c63),
                   b = decodeSextet(text[fullEnd + 1], c62, c63),
                   c = tail == 3 ? decodeSextet(text[fullEnd + 2], c62, c63) : 0;
    bad |= a | b | c;
    const uint32_t w = a << 18 | b << 12 | c << 6;
    out[o++] = static_cast<uint8_t>(w >> 16);
    if (tail == 3) out[o++] = static_cast<uint8_t>(w >> 8);
  }
  bool refused = (bad & kBadSextet) != 0;
  KAVRIN_DECLASSIFY(refused, "a refused text is refused whole");
  if (refused) {
    securemem::wipe(out.first(o));
    return std::nullopt;
  }
  return o;
}

std::size_t base64EncodedLen(std::size_t n) { return (n + 2) / 3 * 4; }

void base64Encode(std::span<const uint8_t> in, std::span<uint8_t> out) { encodeInto(in, out); }

void base64Encode(std::span<const uint8_t> in, std::span<char> out) { encodeInto(in, out); }

}  // namespace zorerid
