/*
 * Answers the page's calls: call picks the method by name, checks its arguments and runs it,
 * mostly against the vault. Decrypt's errors leave as a sentence with the page's name for the kind
 * attached, which rejectionText flattens into one text; its success becomes a DecryptResult and
 * then a reply with the bytes beside the JSON. The shell handle is shared state: until startup
 * stores it, window and event steps do nothing and copying fails. Expiry arrives on the vault's
 * timer thread, so the handle is loaded atomically at each use.
 */
#include "desktop/bridge.h"

#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "decapp/errors.h"
#include "decapp/explain.h"
#include "securemem/wipe.h"
#include "zorerid/errors.h"

namespace desktop {
namespace {

// Each name has its branch in call; one added here alone would be answered with "unknown method".
constexpr std::array<std::string_view, 4> kMethods{"Decrypt", "WipeNow", "SetDarkTheme",
                                                   "CopyPlaintext"};

// Zeroes the page's arrays on every way out of Decrypt: password, then ciphertext.
class ZeroOnExit {
 public:
  ZeroOnExit(std::span<uint8_t> ciphertext, std::span<uint8_t> password)
      : ciphertext_(ciphertext), password_(password) {}
  ZeroOnExit(const ZeroOnExit&) = delete;
  ZeroOnExit& operator=(const ZeroOnExit&) = delete;
  ~ZeroOnExit() {
    securemem::wipe(password_.data(), password_.size());
    securemem::wipe(ciphertext_.data(), ciphertext_.size());
  }

 private:
  std::span<uint8_t> ciphertext_;
  std::span<uint8_t> password_;
};

template <class Int>
std::string decimal(Int v) {
  // Room for any 64-bit value, 20 digits or a sign and 19, so to_chars cannot run out and its
  // error code is ignored.
  std::array<char, 24> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  (void)ec;
  return std::string(buf.data(), end);
}

// A session number as the page sends it: its decimal digits, as bytes.
std::optional<uint64_t> sessionOf(std::span<const uint8_t> digits) {
  uint64_t v = 0;
  const char* first = reinterpret_cast<const char*>(digits.data());
  const char* last = first + digits.size();
  if (digits.empty() || digits.size() > kMaxSessionDigits) return std::nullopt;
  auto [end, ec] = std::from_chars(first, last, v);
  // The number must use up the whole input: "12a" stops at the a, a sign or space fails at once,
  // and a value over 64 bits sets the error code. 0 is refused because the vault counts up before
  // it hands out a number, so its first session is 1.
  if (ec != std::errc() || end != last || v == 0) return std::nullopt;
  return v;
}

PageReply failure(std::string text) { return PageReply::failure(errs::Error::plain(std::move(text))); }

// The kinds the page words itself, by the names it knows them by.
struct PageKindName {
  const errs::ErrorKind* kind;
  std::string_view name;
};
constexpr std::array<PageKindName, 10> kPageKinds{{
    {&zorerid::ErrAuthFailed, "auth"},
    {&zorerid::ErrUnsupportedVersion, "version"},
    {&zorerid::ErrInvalidContainer, "container"},
    {&zorerid::ErrModeMismatch, "mode"},
    {&zorerid::ErrResourceLimit, "limit"},
    {&decapp::ErrCooldown, "cooldown"},
    {&decapp::ErrCiphertextTooLarge, "cipherTooLarge"},
    {&decapp::ErrPlaintextTooLarge, "plainTooLarge"},
    {&decapp::ErrEmptyCiphertext, "emptyCipher"},
    {&decapp::ErrEmptyPassword, "emptyPassword"},
}};

// What the page needs of a failure beside its sentence.
struct PageFailure final : errs::Detail {
  PageFailure(std::string_view k, std::string a) : kind(k), arg(std::move(a)) {}
  // Views a literal from kPageKinds, which lasts for the whole run, so no copy is needed.
  std::string_view kind;
  std::string arg;
};

// The explained sentence, keeping the vault's kind and naming it for the page.
errs::Error explained(const errs::Error& err) {
  std::string sentence = decapp::ExplainError(err);
  const errs::ErrorKind* kind = err.kind();
  if (kind == nullptr) return errs::Error::plain(std::move(sentence));
  std::shared_ptr<const PageFailure> detail;
  // The first matching entry wins. A kind without an entry leaves detail null, and rejectionText
  // then gives the sentence alone.
  for (const PageKindName& k : kPageKinds) {
    if (!err.is(*k.kind)) continue;
    // The vault attaches this to its cool-down refusal, for example "0.5" with 500 ms left;
    // without it the argument is empty.
    const auto* wait = err.as<decapp::CooldownWait>();
    detail = std::make_shared<PageFailure>(k.name, wait != nullptr ? wait->seconds : "");
    break;
  }
  return errs::Error::withDetail(*kind, std::move(sentence), std::move(detail));
}

}  // namespace

std::string rejectionText(const errs::Error& e) {
  const auto* page = e.as<PageFailure>();
  if (page == nullptr) return e.message();
  // Both separators are written even when arg is empty, so the sentence is always the third field.
  std::string text(page->kind);
  text += kRejectionSeparator;
  text += page->arg;
  text += kRejectionSeparator;
  return text + e.message();
}

// Numbers and booleans need no JSON escaping, so the text is joined by hand, for example
// {"sessionId":7,"isBinary":false,"ttlMs":10000}. The display bytes stay out of that string and
// are moved across on their own.
PageReply toReply(DecryptResult&& r) {
  PageReply reply;
  reply.json = "{\"sessionId\":" + decimal(r.SessionID) +
               ",\"isBinary\":" + (r.IsBinary ? "true" : "false") +
               ",\"ttlMs\":" + decimal(r.TTLMs) + "}";
  reply.bytesMember = kPlainBytesMember;
  reply.bytes = std::move(r.Plain);
  return reply;
}

errs::Result<DecryptResult> DesktopBridge::Decrypt(std::span<uint8_t> ciphertext,
                                                   std::span<uint8_t> password) {
  ZeroOnExit zeroInputs(ciphertext, password);
  // The display copy is declared after the guard, so it is zeroed first.
  auto out = vault_.Decrypt(ciphertext, password, [this](uint64_t s) { onExpired(s); });
  // Set before the answer is sent: the window leaves screen captures before
  // the page shows the plaintext (the handle's tasks run in order).
  showingChanged(out.has_value());
  // A failed attempt leaves no earlier plaintext behind either: the vault wipes the stored result
  // before its first test, so lifting the capture exclusion above fits this case too.
  if (!out) return errs::fail(explained(out.error()));

  DecryptResult r;
  r.SessionID = out->session;
  r.Plain = std::move(out->display);
  r.IsBinary = out->isBinary;
  r.TTLMs = out->ttlMs;
  return r;
}

void DesktopBridge::WipeNow() {
  // WipeAll calls no expiry callback, so the exclusion has to be lifted here, once the plaintext
  // is gone.
  vault_.WipeAll();
  showingChanged(false);
}

errs::Error DesktopBridge::CopyPlaintext(uint64_t session) {
  // The vault makes this copy under its lock, so an expiry right afterwards cannot change the text
  // being handed over.
  auto text = vault_.CopySession(session);
  if (!text) return errs::Error::plain("CopyPlaintext: that plaintext is no longer held");
  ShellHandlePtr h = shell_.load();
  if (!h) return errs::Error::plain("CopyPlaintext: no window");
  return h->copySecretText(std::move(*text));
}

void DesktopBridge::showingChanged(bool shown) {
  if (ShellHandlePtr h = shell_.load()) h->setCaptureExcluded(shown);
}

void DesktopBridge::SetDarkTheme(bool dark) {
  if (ShellHandlePtr h = shell_.load())
    h->setWindowTheme(dark ? WindowTheme::Dark : WindowTheme::Light);
}

void DesktopBridge::startup(ShellHandlePtr handle) { shell_.store(std::move(handle)); }

// Also cancels the armed expiry timer; the handle passed in is not needed.
void DesktopBridge::shutdown(ShellHandlePtr) { vault_.WipeAll(); }

// Called with no vault lock held, which lets it ask HasActiveSecret, a method that takes the
// vault's lock itself.
void DesktopBridge::onExpired(uint64_t session) {
  // The handle is looked at now, not when the plaintext was stored.
  if (ShellHandlePtr h = shell_.load()) h->emitEvent(kExpiredEvent, decimal(session));
  // A plaintext stored since then keeps the window out of captures.
  showingChanged(vault_.HasActiveSecret());
}

std::span<const std::string_view> DesktopBridge::methods() const { return kMethods; }

PageReply DesktopBridge::call(std::string_view method, std::span<PageArg> args) {
  if (method == "Decrypt") {
    if (args.size() != 2) return failure("Decrypt: expected two byte arrays");
    auto* ciphertext = std::get_if<zorerid::SecretBytes>(&args[0]);
    auto* password = std::get_if<zorerid::SecretBytes>(&args[1]);
    if (ciphertext == nullptr || password == nullptr)
      return failure("Decrypt: expected two byte arrays");
    // The spans point into args, so Decrypt zeroes the caller's own arrays, not copies.
    auto r = Decrypt(ciphertext->span(), password->span());
    if (!r) return PageReply::failure(std::move(r.error()));
    return toReply(std::move(*r));
  }
  if (method == "CopyPlaintext") {
    // The count is tested first, so args[0] is not touched when the list is empty.
    auto* digits = args.size() == 1 ? std::get_if<zorerid::SecretBytes>(&args[0]) : nullptr;
    const auto session = digits != nullptr ? sessionOf(digits->span()) : std::nullopt;
    if (!session) return failure("CopyPlaintext: expected a session number");
    PageReply reply;
    reply.error = CopyPlaintext(*session);
    return reply;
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
