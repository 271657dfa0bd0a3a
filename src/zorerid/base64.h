// Base64 of RFC 4648: strict decoders for the standard and URL-safe
// alphabets, padded and unpadded, and a standard padded encoder whose time
// does not depend on the bytes it encodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zorerid {

enum class Base64Alphabet : uint8_t { Standard, URLSafe };

struct Base64Variant {
  Base64Alphabet alphabet;
  bool padded;
};

inline constexpr Base64Variant kBase64Std{Base64Alphabet::Standard, true};
inline constexpr Base64Variant kBase64RawStd{Base64Alphabet::Standard, false};
inline constexpr Base64Variant kBase64URL{Base64Alphabet::URLSafe, true};
inline constexpr Base64Variant kBase64RawURL{Base64Alphabet::URLSafe, false};

// Whether a text of this length can be valid in the variant at all.
bool base64LengthValid(std::size_t textLen, Base64Variant v);

// Room the decoded bytes of a text of this length need (an upper bound).
std::size_t base64DecodedMaxLen(std::size_t textLen, Base64Variant v);

// Decodes text, which holds nothing but the encoding (no white space), into
// out (at least base64DecodedMaxLen bytes). Returns the decoded length, or
// nothing when a character lies outside the alphabet, "=" is misplaced (or
// present in an unpadded variant) or the length is impossible; the bytes it
// had written are then zeroed. Unused bits of the last character may be set.
std::optional<std::size_t> base64Decode(std::span<const uint8_t> text, Base64Variant v,
                                        std::span<uint8_t> out);

// Length of the standard padded encoding of n bytes.
std::size_t base64EncodedLen(std::size_t n);

// Standard alphabet with padding; out holds at least base64EncodedLen(in.size()).
void base64Encode(std::span<const uint8_t> in, std::span<uint8_t> out);
void base64Encode(std::span<const uint8_t> in, std::span<char> out);

}  // namespace zorerid
