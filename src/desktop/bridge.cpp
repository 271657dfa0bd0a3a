#include "desktop/bridge.h"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "decapp/explain.h"
#include "zorerid/base64.h"

namespace desktop {
namespace {

constexpr std::array<std::string_view, 3> kMethods{"Decrypt", "WipeNow", "SetDarkTheme"};

// Zeroes the page's arrays on every way out of Decrypt: password, then ciphertext.
class ZeroOnExit {
 public:
  ZeroOnExit(std::span<uint8_t> ciphertext, std::span<uint8_t> password)
      : ciphertext_(ciphertext), password_(password) {}
  ZeroOnExit(const ZeroOnExit&) = delete;
  ZeroOnExit& operator=(const ZeroOnExit&) = delete;
  ~ZeroOnExit() {
    errs::secureZero(password_.data(), password_.size());
    errs::secureZero(ciphertext_.data(), ciphertext_.size());
  }

 private:
  std::span<uint8_t> ciphertext_;
  std::span<uint8_t> password_;
};

class JsonWriter {
 public:
  explicit JsonWriter(std::span<uint8_t> out) : out_(out) {}
  void text(std::string_view s) {
    std::memcpy(out_.data() + n_, s.data(), s.size());
    n_ += s.size();
  }
  void bytes(std::span<const uint8_t> b) {
    if (!b.empty()) std::memcpy(out_.data() + n_, b.data(), b.size());
    n_ += b.size();
  }
  std::size_t size() const { return n_; }

 private:
  std::span<uint8_t> out_;
  std::size_t n_ = 0;
};

template <class Int>
std::string decimal(Int v) {
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;
  return std::string(buf.data(), end);
}

PageReply failure(std::string text) { return PageReply{errs::Error::plain(std::move(text)), {}}; }

}  // namespace

zorerid::SecretBytes toJson(const DecryptResult& r) {
  const std::string head = "{\"sessionId\":" + decimal(r.SessionID) + ",\"plainBase64\":\"";
  const std::string tail = std::string("\",\"isBinary\":") + (r.IsBinary ? "true" : "false") +
                           ",\"ttlMs\":" + decimal(r.TTLMs) + "}";
  // Base64 needs no escaping inside a JSON string.
  zorerid::SecretBytes out(head.size() + r.PlainBase64.size() + tail.size());
  JsonWriter w(out.span());
  w.text(head);
  w.bytes(r.PlainBase64.span());
  w.text(tail);
  return out;
}

errs::Result<DecryptResult> DesktopBridge::Decrypt(std::span<uint8_t> ciphertext,
                                                   std::span<uint8_t> password) {
  ZeroOnExit zeroInputs(ciphertext, password);
  // The display copy is declared after the guard, so it is zeroed first.
  auto out = vault_.Decrypt(ciphertext, password, [this](uint64_t s) { onExpired(s); });
  if (!out) return errs::fail(errs::Error::plain(decapp::ExplainError(out.error())));

  DecryptResult r;
  r.SessionID = out->session;
  r.PlainBase64 = zorerid::SecretBytes(zorerid::base64EncodedLen(out->display.size()));
  zorerid::base64Encode(out->display.span(), r.PlainBase64.span());
  r.IsBinary = out->isBinary;
  r.TTLMs = out->ttlMs;
  out->display.wipe();
  return r;
}

void DesktopBridge::WipeNow() { vault_.WipeAll(); }

void DesktopBridge::SetDarkTheme(bool dark) {
  if (ShellHandlePtr h = ctx_.load())
    h->setWindowTheme(dark ? WindowTheme::Dark : WindowTheme::Light);
}

void DesktopBridge::startup(ShellHandlePtr handle) { ctx_.store(std::move(handle)); }

void DesktopBridge::shutdown(ShellHandlePtr) { vault_.WipeAll(); }

void DesktopBridge::onExpired(uint64_t session) {
  // The handle is looked at now, not when the plaintext was stored.
  if (ShellHandlePtr h = ctx_.load()) h->emitEvent(kExpiredEvent, decimal(session));
}

std::span<const std::string_view> DesktopBridge::methods() const { return kMethods; }

PageReply DesktopBridge::call(std::string_view method, std::span<PageArg> args) {
  if (method == "Decrypt") {
    if (args.size() != 2) return failure("Decrypt: expected two byte arrays");
    auto* ciphertext = std::get_if<zorerid::SecretBytes>(&args[0]);
    auto* password = std::get_if<zorerid::SecretBytes>(&args[1]);
    if (ciphertext == nullptr || password == nullptr)
      return failure("Decrypt: expected two byte arrays");
    auto r = Decrypt(ciphertext->span(), password->span());
    if (!r) return PageReply{std::move(r.error()), {}};
    return PageReply{{}, toJson(*r)};
  }
  if (method == "WipeNow") {
    WipeNow();
    return {};
  }
  if (method == "SetDarkTheme") {
    const bool* dark = args.size() == 1 ? std::get_if<bool>(&args[0]) : nullptr;
    if (dark == nullptr) return failure("SetDarkTheme: expected a boolean");
    SetDarkTheme(*dark);
    return {};
  }
  return failure("unknown method");
}

}  // namespace desktop
