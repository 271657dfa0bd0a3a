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

bool hasColon(Bytes line) {
  return std::find(line.begin(), line.end(), uint8_t{':'}) != line.end();
}

// The label of a line "-----BEGIN <label>-----" (blanks, tabs and CR may
// follow); nothing when the line is not of that form.
std::optional<std::string_view> beginLabel(Bytes lineText) {
  const std::string_view line = view(trimLineEnd(lineText));
  if (line.size() < kBegin.size() + kDashes.size() || !line.starts_with(kBegin) ||
      !line.ends_with(kDashes)) {
    return std::nullopt;
  }
  const std::string_view label =
      line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
  if (label.find(kDashes) != std::string_view::npos) return std::nullopt;
  return label;
}

// The label of a line "-----END <label>-----" (blanks, tabs and CR may
// follow); nothing when the line is not of that form, e.g. "-----END" alone.
std::optional<std::string_view> endLabel(Bytes lineText) {
  const std::string_view line = view(trimLineEnd(lineText));
  if (line.size() < kEnd.size() + kDashes.size() || !line.starts_with(kEnd) ||
      !line.ends_with(kDashes)) {
    return std::nullopt;
  }
  return line.substr(kEnd.size(), line.size() - kEnd.size() - kDashes.size());
}

// Where the lines of one run sit in the text: the BEGIN line that opened it,
// the header lines that followed, and the body up to an END line.
struct Run {
  std::size_t begin = 0;      // offset of the opening BEGIN line
  std::size_t bodyStart = 0;  // offset of the first line after the header lines
};

// Settles every block opened in run once its END line is known: the first
// BEGIN line of the run whose label equals the END line's label wins, provided
// the body decodes as standard padded Base64. All blocks of a run share the
// body, so it is decoded at most once.
std::optional<ArmorBlock> settleRun(Bytes text, const Run& run, Line endLine,
                                    WipeObserver* observer) {
  const std::optional<std::string_view> label = endLabel(endLine.text);
  if (!label) return std::nullopt;
  std::optional<std::string_view> winner;
  bool hasHeaders = false;
  for (Bytes cursor = text.subspan(run.begin, run.bodyStart - run.begin); !cursor.empty();) {
    const Line l = splitLine(cursor);
    cursor = l.next;
    if (!startsWith(l.text, kBegin)) continue;
    const std::optional<std::string_view> opened = beginLabel(l.text);
    if (opened && *opened == *label) {
      winner = opened;
      hasHeaders = !cursor.empty();  // more lines of the run follow it
      break;
    }
  }
  if (!winner) return std::nullopt;

  const auto bodyEnd = static_cast<std::size_t>(endLine.text.data() - text.data());
  SecretBytes stripped = stripLineSpace(text.subspan(run.bodyStart, bodyEnd - run.bodyStart));
  WipeGuard strippedGuard(stripped.storage(), kArmorBodyName, observer);
  SecretBytes content(base64DecodedMaxLen(stripped.size(), kBase64Std));
  WipeGuard contentGuard(content.storage(), kArmorContentName, observer);
  const auto n = base64Decode(stripped.span(), kBase64Std, content.span());
  if (!n) return std::nullopt;
  content.truncate(*n);
  contentGuard.release();
  return ArmorBlock{*winner, hasHeaders, std::move(content), endLine.next};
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
  // One pass over the lines. A line that starts with "-----BEGIN " opens a
  // run; the "name: value" lines right after it are header lines, and one of
  // them may itself be a BEGIN line, which opens a block sharing the run's
  // end. The body runs from the first other line to the first line that
  // starts with "-----END ", where the run is settled. A BEGIN line inside a
  // body cannot be Base64, so it dooms every block of the run and opens a new
  // run instead: no line is looked at more than twice.
  enum class State { Seeking, Headers, Body };
  State state = State::Seeking;
  Run run;
  for (Bytes cursor = text; !cursor.empty();) {
    const Line l = splitLine(cursor);
    const auto at = static_cast<std::size_t>(l.text.data() - text.data());
    cursor = l.next;
    if (state == State::Headers && hasColon(l.text)) continue;
    if (startsWith(l.text, kBegin)) {
      run = Run{at, at};
      state = State::Headers;
      continue;
    }
    if (state == State::Seeking) continue;
    if (state == State::Headers) {
      run.bodyStart = at;
      state = State::Body;
    }
    if (!startsWith(l.text, kEnd)) continue;
    if (auto block = settleRun(text, run, l, observer)) return block;
    state = State::Seeking;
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
