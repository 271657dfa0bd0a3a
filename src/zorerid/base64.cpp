// Base64 (RFC 4648, sections 4 and 5).
#include "zorerid/base64.h"

#include <array>

#include "securemem/wipe.h"
#include "zorerid/errors.h"

namespace zorerid {
namespace {

constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> makeDecodeTable(char c62, char c63) {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (int i = 0; i < 26; ++i) {
    t['A' + i] = static_cast<uint8_t>(i);
    t['a' + i] = static_cast<uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<uint8_t>(52 + i);
  t[static_cast<uint8_t>(c62)] = 62;
  t[static_cast<uint8_t>(c63)] = 63;
  return t;
}

constexpr std::array<uint8_t, 256> kStdTable = makeDecodeTable('+', '/');
constexpr std::array<uint8_t, 256> kURLTable = makeDecodeTable('-', '_');

// All ones when x >= k, else zero; x and k below 2^31, no branch.
constexpr uint32_t geMask(uint32_t x, uint32_t k) { return 0u - (((k - 1) - x) >> 31); }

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

std::optional<std::size_t> base64Decode(std::span<const uint8_t> text, Base64Variant v,
                                        std::span<uint8_t> out) {
  if (!base64LengthValid(text.size(), v) || out.size() < base64DecodedMaxLen(text.size(), v)) {
    return std::nullopt;
  }
  const std::array<uint8_t, 256>& table =
      v.alphabet == Base64Alphabet::Standard ? kStdTable : kURLTable;

  // Characters that carry data; "=" at the end of a padded text does not.
  std::size_t dataLen = text.size();
  if (v.padded && dataLen >= 4) {
    if (text[dataLen - 1] == '=') --dataLen;
    if (text[dataLen - 1] == '=' && dataLen == text.size() - 1) --dataLen;
  }
  const std::size_t fullEnd = dataLen / 4 * 4;
  const std::size_t tail = dataLen - fullEnd;  // 0, 2 or 3 when valid
  if (tail == 1) return std::nullopt;

  std::size_t o = 0;
  auto fail = [&]() -> std::optional<std::size_t> {
    securemem::wipe(out.first(o));
    return std::nullopt;
  };
  for (std::size_t i = 0; i < fullEnd; i += 4) {
    const uint8_t a = table[text[i]], b = table[text[i + 1]], c = table[text[i + 2]],
                  d = table[text[i + 3]];
    if ((a | b | c | d) & 0x80) return fail();
    const uint32_t w = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
    out[o] = static_cast<uint8_t>(w >> 16);
    out[o + 1] = static_cast<uint8_t>(w >> 8);
    out[o + 2] = static_cast<uint8_t>(w);
    o += 3;
  }
  if (tail != 0) {
    const uint8_t a = table[text[fullEnd]], b = table[text[fullEnd + 1]];
    const uint8_t c = tail == 3 ? table[text[fullEnd + 2]] : 0;
    if ((a | b | c) & 0x80) return fail();
    const uint32_t w = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6;
    out[o++] = static_cast<uint8_t>(w >> 16);
    if (tail == 3) out[o++] = static_cast<uint8_t>(w >> 8);
  }
  return o;
}

std::size_t base64EncodedLen(std::size_t n) { return (n + 2) / 3 * 4; }

void base64Encode(std::span<const uint8_t> in, std::span<uint8_t> out) { encodeInto(in, out); }

void base64Encode(std::span<const uint8_t> in, std::span<char> out) { encodeInto(in, out); }

}  // namespace zorerid
