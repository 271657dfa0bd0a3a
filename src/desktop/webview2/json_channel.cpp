#include "desktop/webview2/json_channel.h"

#include <array>
#include <charconv>
#include <cstring>

#include "desktop/json_text.h"
#include "zorerid/base64.h"
#include "zorerid/declassify.h"

namespace desktop {
namespace {

errs::Error malformed() { return errs::Error::plain("malformed call"); }

// A cursor over the message; every method returns false on text that does
// not have the expected form.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  void space() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t' ||
                                   text_[pos_] == u'\n' || text_[pos_] == u'\r'))
      ++pos_;
  }
  bool take(char16_t c) {
    space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool word(std::u16string_view w) {
    space();
    if (text_.substr(pos_, w.size()) != w) return false;
    pos_ += w.size();
    return true;
  }
  bool atEnd() {
    space();
    return pos_ == text_.size();
  }
  // A non-negative integer no larger than JavaScript counts exactly.
  bool integer(uint64_t& out) {
    space();
    const std::size_t start = pos_;
    out = 0;
    while (pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9') {
      out = out * 10 + (text_[pos_] - u'0');
      if (out > (uint64_t{1} << 53)) return false;
      ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == u'.' || text_[pos_] == u'e' || text_[pos_] == u'E'))
      return false;
    return pos_ > start && (pos_ - start == 1 || text_[start] != u'0');
  }
  // A string of printable ASCII without escapes but "\/", the only forms a
  // method name or Base64 text takes, copied into out. The text may be a
  // password's Base64, so nothing here branches on its characters or indexes
  // memory by them: all that is learnt is where the string ends and how many
  // "\/" it holds (JSON.stringify, which the page's messages come from, writes
  // none), and whether it is refused.
  template <class Out>
  bool asciiString(Out& out, std::size_t limit) {
    if (!take(u'"')) return false;
    const std::size_t start = pos_;
    // No escape makes a quote: the first one ends the string.
    std::size_t end = start;
    for (; end < text_.size(); ++end) {
      bool quote = rangeMask(text_[end], u'"', u'"') != 0;
      KAVRIN_DECLASSIFY(quote, "where a string ends shows in the message's length");
      if (quote) break;
    }
    if (end >= text_.size()) return false;

    uint32_t bad = 0;
    uint32_t escape = 0;  // all ones after a backslash, which must be followed by "/"
    std::size_t escapes = 0;
    for (std::size_t j = start; j < end; ++j) {
      const uint32_t c = text_[j];
      bad |= ~rangeMask(c, 0x20, 0x7e) | (escape & ~rangeMask(c, '/', '/'));
      escape = ~escape & rangeMask(c, '\\', '\\');
      escapes += escape & 1;
    }
    bad |= escape;
    KAVRIN_DECLASSIFY(escapes, "no JSON writer the page uses escapes a slash");
    bool refused = bad != 0;
    KAVRIN_DECLASSIFY(refused, "a refused message is refused whole");
    const std::size_t n = end - start - escapes;
    if (n > limit) {
      tooLong_ = true;
      return false;
    }
    if (refused) return false;
    out = Out(n);
    if (escapes == 0) {
      for (std::size_t j = 0; j < n; ++j) out.data()[j] = static_cast<char>(text_[start + j]);
    } else {
      unescapeSlashes(start, end, escapes, out.data());
    }
    pos_ = end + 1;
    return true;
  }

  bool tooLong() const { return tooLong_; }

 private:
  // All ones when lo <= c <= hi, without a branch.
  static uint32_t rangeMask(uint32_t c, uint32_t lo, uint32_t hi) {
    const uint32_t atLeastLo = 0u - ((lo - 1 - c) >> 31);
    const uint32_t aboveHi = 0u - ((hi - c) >> 31);
    return atLeastLo & ~aboveHi;
  }

  // Copies text_[start, end) into out without the backslash of each "\/", in
  // the same steps whatever the positions of the escapes: every character
  // moves left by the number of backslashes before it, one bit of that
  // distance per pass (low bits first, so no two characters ever meet).
  void unescapeSlashes(std::size_t start, std::size_t end, std::size_t escapes, char* out) {
    const std::size_t len = end - start;
    zorerid::SecretBytes ch(len), live(len), shiftBytes(len * sizeof(uint32_t));
    auto* shift = reinterpret_cast<uint32_t*>(shiftBytes.data());
    uint32_t escape = 0, removed = 0;
    for (std::size_t j = 0; j < len; ++j) {
      const uint32_t c = text_[start + j];
      escape = ~escape & rangeMask(c, '\\', '\\');
      ch.data()[j] = static_cast<uint8_t>(c);
      live.data()[j] = static_cast<uint8_t>(~escape);
      shift[j] = removed;
      removed += escape & 1;
    }
    for (std::size_t bit = 1, b = 0; bit <= escapes; bit <<= 1, ++b) {
      for (std::size_t p = bit; p < len; ++p) {
        const uint32_t m = (0u - (live.data()[p] & 1u)) & (0u - ((shift[p] >> b) & 1));
        const std::size_t q = p - bit;
        ch.data()[q] = static_cast<uint8_t>(ch.data()[q] ^ (m & (ch.data()[p] ^ ch.data()[q])));
        shift[q] ^= m & (shift[p] ^ shift[q]);
        live.data()[q] = static_cast<uint8_t>(live.data()[q] | m);
        live.data()[p] = static_cast<uint8_t>(live.data()[p] & ~m);
      }
    }
    for (std::size_t k = 0; k < len - escapes; ++k) out[k] = static_cast<char>(ch.data()[k]);
  }

  std::u16string_view text_;
  bool tooLong_ = false;
  std::size_t pos_ = 0;
};

struct SmallString {  // the shape asciiString writes into
  explicit SmallString(std::size_t n = 0) : text(n, '\0') {}
  char* data() { return text.data(); }
  std::string text;
};

struct SecretText {
  explicit SecretText(std::size_t n = 0) : bytes(n) {}
  char* data() { return reinterpret_cast<char*>(bytes.data()); }
  zorerid::SecretBytes bytes;
};

}  // namespace

namespace {

// Reads "args":[...] after its key; false on a malformed list.
bool readArgs(Reader& r, PageCall& call) {
  if (!r.take(u'[')) return false;
  if (r.take(u']')) return true;
  do {
    if (call.args.size() == kMaxPageArgs) return false;
    RawPageArg& arg = call.args.emplace_back();
    if (r.word(u"true")) {
      arg.flag = true;
    } else if (r.word(u"false")) {
      arg.flag = false;
    } else {
      SmallString key;
      SecretText text;
      if (!r.take(u'{') || !r.asciiString(key, 16) || key.text != "b64" || !r.take(u':') ||
          !r.asciiString(text, kMaxPageArgBase64) || !r.take(u'}'))
        return false;
      arg.isBytes = true;
      arg.base64 = std::move(text.bytes);
    }
  } while (r.take(u','));
  return r.take(u']');
}

}  // namespace

PageCall parsePageCall(std::u16string_view json) {
  PageCall call;
  Reader r(json);
  bool seenCall = false, seenArgs = false;
  bool ok = r.take(u'{');
  while (ok) {
    SmallString key;
    ok = r.asciiString(key, 16) && r.take(u':');
    if (!ok) break;
    if (key.text == "id" && !call.hasId) {
      ok = r.integer(call.id);
      call.hasId = ok;
    } else if (key.text == "call" && !seenCall) {
      SmallString method;
      ok = r.asciiString(method, 64);
      call.method = std::move(method.text);
      seenCall = true;
    } else if (key.text == "args" && !seenArgs) {
      ok = readArgs(r, call);
      seenArgs = true;
    } else {
      ok = false;
    }
    if (ok && !r.take(u',')) break;
  }
  if (!ok || !call.hasId || !seenCall || !seenArgs || !r.take(u'}') || !r.atEnd()) {
    call.error = r.tooLong() ? errs::Error::plain("argument too large") : malformed();
    call.args.clear();  // zeroes what was copied
  }
  return call;
}

errs::Result<std::vector<PageArg>> decodePageArgs(std::vector<RawPageArg>& raw) {
  std::vector<PageArg> args;
  args.reserve(raw.size());
  for (RawPageArg& r : raw) {
    if (!r.isBytes) {
      args.emplace_back(r.flag);
      continue;
    }
    zorerid::SecretBytes bytes(zorerid::base64DecodedMaxLen(r.base64.size(), zorerid::kBase64Std));
    auto n = zorerid::base64Decode(r.base64.span(), zorerid::kBase64Std, bytes.storage());
    r.base64.reset();
    if (!n) return errs::fail(malformed());
    bytes.truncate(*n);
    args.emplace_back(std::move(bytes));
  }
  return args;
}

namespace {

zorerid::SecretBytes concat(std::string_view head, std::span<const uint8_t> middle,
                            std::string_view tail) {
  zorerid::SecretBytes out(head.size() + middle.size() + tail.size());
  uint8_t* p = out.data();
  std::memcpy(p, head.data(), head.size());
  if (!middle.empty()) std::memcpy(p + head.size(), middle.data(), middle.size());
  std::memcpy(p + head.size() + middle.size(), tail.data(), tail.size());
  return out;
}

std::span<const uint8_t> bytesOf(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

zorerid::SecretBytes answerMessage(uint64_t id, const PageReply& reply,
                                   std::string_view errorText) {
  std::array<char, 24> digits{};
  auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), id);
  (void)ec;
  const std::string head = "{\"id\":" + std::string(digits.data(), end);
  if (!reply.error.ok())
    return concat(head + ",\"error\":", bytesOf(jsonStringLiteral(errorText)), "}");
  if (reply.json.empty()) return concat(head + ",\"result\":null}", {}, "");
  if (reply.bytesMember.empty()) return concat(head + ",\"result\":" + reply.json + "}", {}, "");
  // The byte member joins the result object as {"b64":"..."}; the bindings
  // turn it back into a byte array. Base64 needs no escaping in JSON.
  std::string_view object = reply.json;
  if (object.size() < 2 || object.back() != '}') return concat(head + ",\"result\":null}", {}, "");
  object.remove_suffix(1);
  const bool empty = object == "{";
  zorerid::SecretBytes encoded(zorerid::base64EncodedLen(reply.bytes.size()));
  zorerid::base64Encode(reply.bytes.span(), encoded.span());
  return concat(head + ",\"result\":" + std::string(object) + (empty ? "" : ",") +
                    jsonStringLiteral(reply.bytesMember) + ":{\"b64\":\"",
                encoded.span(), "\"}}}");
}

zorerid::SecretBytes eventMessage(std::string_view name, std::string_view jsonData) {
  return concat("{\"event\":" + jsonStringLiteral(name) + ",\"data\":", bytesOf(jsonData), "}");
}

}  // namespace desktop
