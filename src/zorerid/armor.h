// The text forms of a container: raw bytes, an RFC 7468 armoured block
// ("KAVRIN MESSAGE" or "ZORERID MESSAGE") or bare Base64 in any of four
// variants. DecodeCiphertext turns any of them into raw container bytes in a
// new array, or refuses the input; scratch and rejected arrays are zeroed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "zorerid/errors.h"
#include "zorerid/secret_bytes.h"
#include "zorerid/wipe_observer.h"

namespace zorerid {

inline constexpr std::string_view kArmorLabelKavrin = "KAVRIN MESSAGE";
inline constexpr std::string_view kArmorLabelZorerid = "ZORERID MESSAGE";

// One decoded RFC 7468 block.
struct ArmorBlock {
  std::string_view label;         // points into the input
  bool hasHeaders = false;        // "name: value" lines before the body
  SecretBytes content;            // the body, decoded as standard padded Base64
  std::span<const uint8_t> rest;  // the input after the block's last line
};

// The first well-formed block of text: a line "-----BEGIN <label>-----", an
// optional set of header lines, a Base64 body and a line
// "-----END <label>-----" with the same label. Lines may end in LF or CR LF.
std::optional<ArmorBlock> decodeArmorBlock(std::span<const uint8_t> text,
                                           WipeObserver* observer = nullptr);

// The container bytes held by input, which is never modified. Every error
// wraps ErrInvalidContainer. The result's storage may exceed its length; the
// caller owns and wipes it.
Result<SecretBytes> DecodeCiphertext(std::span<const uint8_t> input);
// The same, reporting every scratch and rejected decode array once zeroed.
Result<SecretBytes> DecodeCiphertext(std::span<const uint8_t> input, WipeObserver* observer);

inline constexpr std::string_view kBase64ScratchName = "base64 scratch";
inline constexpr std::string_view kRejectedDecodeName = "rejected decode array";
inline constexpr std::string_view kArmorBodyName = "armor body";
inline constexpr std::string_view kArmorContentName = "armor content";

}  // namespace zorerid
