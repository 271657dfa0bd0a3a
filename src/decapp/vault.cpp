#include "decapp/vault.h"

#include <algorithm>
#include <string>
#include <utility>

#include "securemem/stack.h"
#include "zorerid/armor.h"
#include "zorerid/base64.h"
#include "zorerid/declassify.h"
#include "zorerid/errors.h"
#include "zorerid/io.h"
#include "zorerid/stream.h"
#include "zorerid/text.h"

namespace decapp {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kDefaultTTL = 10s;
constexpr std::size_t kMaxCiphertext = 8388608;      // 8 MiB
constexpr std::size_t kPlaintextCapacity = 4194304;  // 4 MiB
constexpr std::size_t kPreviewCeiling = 4195328;     // 4 MiB + 1,024
constexpr int64_t kCooldownThreshold = 3;
constexpr std::chrono::nanoseconds kCooldownBase = 500ms;
constexpr int64_t kCooldownMaxDoublings = 4;

// The engine writes into any byte sink; the buffer refuses an overflowing
// chunk whole with ErrBufferLimit, which is how the plaintext ceiling holds.
class BufferSink final : public zorerid::ByteSink {
 public:
  explicit BufferSink(secretbuf::Buffer& buf) : buf_(buf) {}
  Error write(std::span<const uint8_t> bytes) override { return buf_.Write(bytes).err; }

 private:
  secretbuf::Buffer& buf_;
};

// Binary: not well-formed UTF-8 (RFC 3629), or a zero byte anywhere. Other
// control characters (escape, bell) are text; the display neutralises them.
// This test branches on the plaintext by its nature (the constant-time check
// reports it apart from its gate).
bool isBinaryData(std::span<const uint8_t> s) {
  if (std::find(s.begin(), s.end(), uint8_t{0}) != s.end()) return true;
  while (!s.empty()) {
    const zorerid::Rune r = zorerid::decodeRune(s);
    if (!r.valid) return true;
    s = s.subspan(r.len);
  }
  return false;
}

bool isBinaryDataMarked(std::span<const uint8_t> s) {
  KAVRIN_PLAINTEXT_CHECKS_BEGIN();
  bool binary = isBinaryData(s);
  KAVRIN_PLAINTEXT_CHECKS_END();
  KAVRIN_DECLASSIFY(binary, "text or preview: the front end shows which");
  return binary;
}

// The header line and the padded standard Base64 of plain, in a buffer of
// exactly that length; ErrPlaintextTooLarge when it would pass the preview
// ceiling. The plaintext buffer is wiped either way.
Result<std::unique_ptr<secretbuf::Buffer>> buildPreview(secretbuf::Buffer& plain) {
  const std::size_t n = plain.size();
  const std::string header = "[二进制原数据 " + std::to_string(n) + " 字节 — Base64 内存预览]\n";
  const std::size_t encodedLen = zorerid::base64EncodedLen(n);
  const std::size_t previewLen = header.size() + encodedLen;
  if (previewLen > kPreviewCeiling) {
    plain.Wipe();
    return errs::fail(Error::of(ErrPlaintextTooLarge));
  }
  auto preview = std::make_unique<secretbuf::Buffer>(previewLen);
  preview->Write({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
  {
    zorerid::SecretBytes scratch(encodedLen);
    zorerid::base64Encode(plain.Bytes(), scratch.span());
    preview->Write(scratch.span());
    scratch.wipe();
  }
  plain.Wipe();
  return preview;
}

// The input tests of a ciphertext, before it is decoded.
Error refuseCiphertextInput(std::span<const uint8_t> ciphertext) {
  // The trimming only decides emptiness; the untrimmed bytes go on.
  if (zorerid::trimUnicodeWhiteSpace(ciphertext).empty()) return Error::of(ErrEmptyCiphertext);
  if (ciphertext.size() > kMaxCiphertext) return Error::of(ErrCiphertextTooLarge);
  return {};
}

}  // namespace

namespace {

// Seconds with one decimal, rounded half to even on the integer nanoseconds so
// that neither floating point nor the locale can change the digits.
std::string cooldownSeconds(std::chrono::nanoseconds remaining) {
  constexpr int64_t kTenth = 100'000'000;
  int64_t tenths = remaining.count() / kTenth;
  const int64_t rest = remaining.count() % kTenth;
  if (rest > kTenth / 2 || (rest == kTenth / 2 && tenths % 2 == 1)) ++tenths;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// The cool-down's refusal: its sentence, and its seconds for a front end that
// words it in another language.
Error cooldownError(std::chrono::nanoseconds remaining) {
  return Error::withDetail(ErrCooldown, cooldownMessage(remaining),
                           std::make_shared<CooldownWait>(cooldownSeconds(remaining)));
}

}  // namespace

std::string cooldownMessage(std::chrono::nanoseconds remaining) {
  return "密码连续错误次数过多，请等待 " + cooldownSeconds(remaining) + " 秒后再试";
}

Vault::Vault(std::chrono::nanoseconds ttl, zorerid::Limits limits)
    : ttl_(ttl > 0ns ? ttl : kDefaultTTL), limits_(limits) {}

Vault::~Vault() {
  // First the timer thread, so that no expiry step runs while the vault goes.
  timers_.stop();
  WipeAll();
}

std::unique_ptr<Vault> NewVault(std::chrono::nanoseconds ttl, zorerid::Limits limits) {
  return std::make_unique<Vault>(ttl, limits);
}

Result<DecryptOutput> Vault::Decrypt(std::span<const uint8_t> ciphertext,
                                     std::span<const uint8_t> password, ExpiryCallback onExpire) {
  std::lock_guard op(opMu_);
  // On every way out, after the engine ran: nothing it left in dead stack
  // frames or vector registers (plaintext, password, keys) stays there.
  securemem::ScrubOnExit scrub;
  if (Error e = refuseAttempt(&ciphertext, password); !e.ok()) return errs::fail(std::move(e));

  // Owns the container bytes; wiped over their capacity on every way out,
  // before opMu_ is released.
  Result<zorerid::SecretBytes> container = zorerid::DecodeCiphertext(ciphertext);
  if (!container) return errs::fail(container.error());
  return decryptContainer(container->span(), password, std::move(onExpire));
}

Result<DecryptOutput> Vault::Decrypt(const PreparedCiphertext& ciphertext,
                                     std::span<const uint8_t> password, ExpiryCallback onExpire) {
  std::lock_guard op(opMu_);
  securemem::ScrubOnExit scrub;
  if (Error e = refuseAttempt(nullptr, password); !e.ok()) return errs::fail(std::move(e));
  return decryptContainer(ciphertext.container_.span(), password, std::move(onExpire));
}

Result<PreparedCiphertext> Vault::Prepare(std::span<const uint8_t> ciphertext) const {
  securemem::ScrubOnExit scrub;
  if (Error e = refuseCiphertextInput(ciphertext); !e.ok()) return errs::fail(std::move(e));
  Result<zorerid::SecretBytes> container = zorerid::DecodeCiphertext(ciphertext);
  if (!container) return errs::fail(container.error());
  if (Error e = zorerid::CheckContainerHeader(container->span(), limits_); !e.ok()) {
    return errs::fail(std::move(e));
  }
  return PreparedCiphertext(std::move(*container));
}

Error Vault::refuseAttempt(const std::span<const uint8_t>* ciphertext,
                           std::span<const uint8_t> password) {
  WipeAll();
  const std::chrono::nanoseconds remaining = CooldownRemaining();
  if (remaining > 0ns) return cooldownError(remaining);
  if (ciphertext != nullptr) {
    if (Error e = refuseCiphertextInput(*ciphertext); !e.ok()) return e;
  }
  if (password.empty()) return Error::of(ErrEmptyPassword);
  return {};
}

std::chrono::nanoseconds Vault::CooldownRemaining() {
  std::lock_guard lock(mu_);
  return cooldownTil_ ? *cooldownTil_ - now() : 0ns;
}

Result<DecryptOutput> Vault::decryptContainer(std::span<const uint8_t> container,
                                              std::span<const uint8_t> password,
                                              ExpiryCallback onExpire) {
  auto plain = std::make_unique<secretbuf::Buffer>(kPlaintextCapacity);
  {
    BufferSink sink(*plain);
    zorerid::MemorySource src(container);
    engineStarting();
    Error err = zorerid::DecryptPassphraseWithLimits(sink, src, password, limits_);
    if (!err.ok()) {
      plain->Wipe();
      if (err.is(zorerid::ErrAuthFailed)) countAuthFailure();
      if (err.is(secretbuf::ErrBufferLimit)) return errs::fail(Error::of(ErrPlaintextTooLarge));
      return errs::fail(std::move(err));
    }
  }
  resetFailures();

  const bool binary = isBinaryDataMarked(plain->Bytes());
  std::unique_ptr<secretbuf::Buffer> result;
  if (binary) {
    auto preview = buildPreview(*plain);
    if (!preview) return errs::fail(preview.error());
    result = std::move(*preview);
  } else {
    result = std::move(plain);
  }

  DecryptOutput out;
  out.display = zorerid::SecretBytes::copyOf(result->Bytes());
  out.isBinary = binary;
  out.ttlMs = std::chrono::duration_cast<std::chrono::milliseconds>(ttl_).count();
  {
    std::lock_guard lock(mu_);
    dropActiveLocked();
    out.session = ++seq_;
    active_ = std::move(result);
    expires_ = Clock::now() + ttl_;
    timer_ =
        timers_.schedule(*expires_, [this, session = out.session, onExpire = std::move(onExpire)] {
          expire(session, onExpire);
        });
  }
  return out;
}

Vault::Clock::time_point Vault::now() const { return Clock::now(); }

void Vault::expire(uint64_t session, const ExpiryCallback& onExpire) {
  if (WipeSession(session) && onExpire) onExpire(session);
}

bool Vault::WipeSession(uint64_t session) {
  std::lock_guard lock(mu_);
  if (session != seq_ || !active_) return false;
  dropActiveLocked();
  return true;
}

void Vault::WipeAll() {
  std::lock_guard lock(mu_);
  dropActiveLocked();
}

bool Vault::HasActiveSecret() {
  std::lock_guard lock(mu_);
  return active_ != nullptr;
}

std::optional<zorerid::SecretBytes> Vault::CopySession(uint64_t session) {
  std::lock_guard lock(mu_);
  if (session != seq_ || !active_) return std::nullopt;
  return zorerid::SecretBytes::copyOf(active_->Bytes());
}

void Vault::dropActiveLocked() {
  // Never waits for a running expiry step: it may be blocked on mu_ right now.
  if (timer_ != 0) {
    timers_.cancel(timer_);
    timer_ = 0;
  }
  if (active_) {
    active_->Wipe();
    active_.reset();
  }
  expires_.reset();
}

void Vault::countAuthFailure() {
  std::lock_guard lock(mu_);
  ++failCount_;
  if (failCount_ >= kCooldownThreshold) {
    const int64_t doublings = std::min(failCount_ - kCooldownThreshold, kCooldownMaxDoublings);
    // Measured from the moment the failure was seen, after the key derivation.
    cooldownTil_ = now() + kCooldownBase * (int64_t{1} << doublings);
  }
}

void Vault::resetFailures() {
  std::lock_guard lock(mu_);
  failCount_ = 0;
  cooldownTil_.reset();
}

}  // namespace decapp
