// Textual encodings of a container: RFC 7468 blocks and RFC 4648 Base64.
#include "zorerid/armor.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "zorerid/base64.h"
#include "zorerid/text.h"

namespace zorerid {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr std::size_t kMinContainer = 19;  // the common header prefix

using Bytes = std::span<const uint8_t>;

std::string_view view(Bytes b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

bool startsWith(Bytes b, std::string_view prefix) { return view(b).starts_with(prefix); }

bool isPQC1(Bytes b) { return b.size() >= 4 && std::memcmp(b.data(), "PQC1", 4) == 0; }

// The white space RFC 7468 lets surround and break the body.
bool isLineSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Line {
  Bytes text;  // without the line break
  Bytes next;  // what follows the line break (empty at the end)
};

Line splitLine(Bytes b) {
  const auto nl = std::find(b.begin(), b.end(), uint8_t{'\n'});
  if (nl == b.end()) return {b, b.subspan(b.size())};
  const auto at = static_cast<std::size_t>(nl - b.begin());
  return {b.first(at), b.subspan(at + 1)};
}

Bytes trimLineEnd(Bytes b) {
  while (!b.empty() && (b.back() == ' ' || b.back() == '\t' || b.back() == '\r')) {
    b = b.first(b.size() - 1);
  }
  return b;
}

// Copies b without line white space into a new array.
SecretBytes stripLineSpace(Bytes b) {
  SecretBytes out(b.size());
  std::size_t n = 0;
  for (uint8_t c : b) {
    if (!isLineSpace(c)) out.data()[n++] = c;
  }
  out.truncate(n);
  return out;
}

// Decodes the block whose BEGIN line starts text, if it is well formed.
std::optional<ArmorBlock> decodeBlockAt(Bytes text, WipeObserver* observer) {
  const Line begin = splitLine(text);
  const std::string_view beginLine = view(trimLineEnd(begin.text));
  if (beginLine.size() < kBegin.size() + kDashes.size() || !beginLine.ends_with(kDashes)) {
    return std::nullopt;
  }
  const std::string_view label =
      beginLine.substr(kBegin.size(), beginLine.size() - kBegin.size() - kDashes.size());
  if (label.find(kDashes) != std::string_view::npos) return std::nullopt;

  // Header lines ("name: value") come first; a blank line may close them.
  bool hasHeaders = false;
  Bytes body = begin.next;
  for (Line l = splitLine(body); !body.empty() && view(l.text).find(':') != std::string_view::npos;
       l = splitLine(body)) {
    hasHeaders = true;
    body = l.next;
  }
  if (hasHeaders) {
    const Line blank = splitLine(body);
    if (trimLineEnd(blank.text).empty()) body = blank.next;
  }

  // The body runs up to the first line that starts with "-----END ".
  for (Bytes cursor = body; !cursor.empty();) {
    const Line l = splitLine(cursor);
    cursor = l.next;
    if (!startsWith(l.text, kEnd)) continue;
    const std::string_view endLabel = view(trimLineEnd(l.text)).substr(kEnd.size());
    if (!endLabel.ends_with(kDashes) ||
        endLabel.substr(0, endLabel.size() - kDashes.size()) != label) {
      return std::nullopt;
    }
    const auto bodyLen = static_cast<std::size_t>(l.text.data() - body.data());
    SecretBytes stripped = stripLineSpace(body.first(bodyLen));
    WipeGuard strippedGuard(stripped.storage(), kArmorBodyName, observer);
    SecretBytes content(base64DecodedMaxLen(stripped.size(), kBase64Std));
    WipeGuard contentGuard(content.storage(), kArmorContentName, observer);
    const auto n = base64Decode(stripped.span(), kBase64Std, content.span());
    if (!n) return std::nullopt;
    content.truncate(*n);
    contentGuard.release();
    return ArmorBlock{label, hasHeaders, std::move(content), l.next};
  }
  return std::nullopt;
}

// Zeroes a decode array that is not handed out and reports it.
void discard(SecretBytes& b, std::string_view what, WipeObserver* observer) {
  b.wipe();
  if (observer != nullptr) observer->wiped(what, b.storage());
}

Result<SecretBytes> decodeArmored(Bytes trimmed, WipeObserver* observer) {
  std::optional<ArmorBlock> block = decodeArmorBlock(trimmed, observer);
  if (!block) return errs::fail(Error::wrap(ErrInvalidContainer, "invalid armored message"));
  const bool labelOK = block->label == kArmorLabelKavrin || block->label == kArmorLabelZorerid;
  if (!labelOK || block->hasHeaders || !trimUnicodeWhiteSpace(block->rest).empty()) {
    discard(block->content, kArmorContentName, observer);
    return errs::fail(Error::wrap(ErrInvalidContainer, "invalid armored message"));
  }
  if (block->content.size() < kMinContainer || !isPQC1(block->content.span())) {
    discard(block->content, kArmorContentName, observer);
    return errs::fail(Error::wrap(ErrInvalidContainer, "armored payload is not PQC1"));
  }
  return std::move(block->content);
}

Result<SecretBytes> decodeBase64(Bytes trimmed, WipeObserver* observer) {
  // Only tab, LF, CR and space are dropped: any other white space inside the
  // text is left to make every variant fail.
  SecretBytes scratch(trimmed.size());
  WipeGuard scratchGuard(scratch.storage(), kBase64ScratchName, observer);
  std::size_t n = 0;
  for (uint8_t c : trimmed) {
    if (!isLineSpace(c)) scratch.data()[n++] = c;
  }
  const Bytes text = scratch.span().first(n);

  for (const Base64Variant v : {kBase64Std, kBase64RawStd, kBase64URL, kBase64RawURL}) {
    if (!base64LengthValid(text.size(), v)) continue;
    SecretBytes decoded(base64DecodedMaxLen(text.size(), v));
    WipeGuard decodedGuard(decoded.storage(), kRejectedDecodeName, observer);
    const auto len = base64Decode(text, v, decoded.span());
    if (len && *len >= kMinContainer && isPQC1(decoded.span().first(*len))) {
      decoded.truncate(*len);
      decodedGuard.release();
      return decoded;
    }
  }
  return errs::fail(Error::wrap(ErrInvalidContainer, "unrecognized ciphertext encoding"));
}

}  // namespace

std::optional<ArmorBlock> decodeArmorBlock(std::span<const uint8_t> text, WipeObserver* observer) {
  // Candidate BEGIN lines start the text or follow a line feed.
  for (std::size_t pos = 0; pos < text.size();) {
    const Bytes at = text.subspan(pos);
    if (startsWith(at, kBegin)) {
      if (auto block = decodeBlockAt(at, observer)) return block;
    }
    const auto nl = std::find(at.begin(), at.end(), uint8_t{'\n'});
    if (nl == at.end()) break;
    pos += static_cast<std::size_t>(nl - at.begin()) + 1;
  }
  return std::nullopt;
}

Result<SecretBytes> DecodeCiphertext(std::span<const uint8_t> input) {
  return DecodeCiphertext(input, nullptr);
}

Result<SecretBytes> DecodeCiphertext(std::span<const uint8_t> input, WipeObserver* observer) {
  if (input.empty()) return errs::fail(Error::wrap(ErrInvalidContainer, "empty ciphertext"));
  if (isPQC1(input)) return SecretBytes::copyOf(input);
  const Bytes trimmed = trimUnicodeWhiteSpace(input);
  if (trimmed.empty()) return errs::fail(Error::wrap(ErrInvalidContainer, "empty ciphertext"));
  if (startsWith(trimmed, kBegin)) return decodeArmored(trimmed, observer);
  return decodeBase64(trimmed, observer);
}

}  // namespace zorerid
