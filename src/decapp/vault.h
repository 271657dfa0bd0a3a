// The vault: the one road from a ciphertext to something a user may see. It
// runs one decryption at a time, enforces the 8 MiB ciphertext and 4 MiB
// plaintext ceilings, keeps at most one result (text, or a Base64 preview of
// binary data) under a session number for a fixed time-to-live, wipes it on
// expiry, on request or when the next decryption starts, and refuses to
// decrypt during a growing cool-down after repeated wrong passwords.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "decapp/errors.h"
#include "decapp/timer.h"
#include "secretbuf/buffer.h"
#include "zorerid/limits.h"
#include "zorerid/secret_bytes.h"

namespace decapp {

struct DecryptOutput {
  uint64_t session = 0;
  zorerid::SecretBytes display;  // the caller's copy of the display form; wiped on destruction
  bool isBinary = false;
  int64_t ttlMs = 0;
};

// Container bytes decoded from a ciphertext's text form, whose header the
// engine accepts under the vault's limits: what is left to test needs the
// password. Made by Vault::Prepare; wiped over their capacity when destroyed.
class PreparedCiphertext {
 public:
  PreparedCiphertext(PreparedCiphertext&&) noexcept = default;
  PreparedCiphertext& operator=(PreparedCiphertext&&) noexcept = default;

 private:
  friend class Vault;
  explicit PreparedCiphertext(zorerid::SecretBytes container) : container_(std::move(container)) {}
  zorerid::SecretBytes container_;
};

// The refusal during a cool-down, with the time left in seconds and one
// decimal (rounded half to even), whatever the locale.
std::string cooldownMessage(std::chrono::nanoseconds remaining);

// Called on the vault's timer thread, with no vault lock held, when the
// vault's own timer wiped the session. It may call into the vault but must
// not destroy it (the destructor joins that thread).
using ExpiryCallback = std::function<void(uint64_t session)>;

class Vault {
 public:
  using Clock = std::chrono::steady_clock;

  Vault(std::chrono::nanoseconds ttl, zorerid::Limits limits);  // ttl <= 0 -> 10 s
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  virtual ~Vault();  // stops the timer service, wipes

  // Borrows ciphertext and password; neither is changed nor zeroed.
  Result<DecryptOutput> Decrypt(std::span<const uint8_t> ciphertext,
                                std::span<const uint8_t> password,
                                ExpiryCallback onExpire = nullptr);
  // The tests of a ciphertext that need no password, with the errors Decrypt
  // gives for them: empty or over 8 MiB, not decodable, a header the engine
  // refuses under the vault's limits. Decodes it once; stores, wipes and
  // counts nothing.
  Result<PreparedCiphertext> Prepare(std::span<const uint8_t> ciphertext) const;
  // Decrypt for a prepared ciphertext: the same steps, without decoding again.
  Result<DecryptOutput> Decrypt(const PreparedCiphertext& ciphertext,
                                std::span<const uint8_t> password,
                                ExpiryCallback onExpire = nullptr);
  // How long the cool-down still holds decryptions back; zero or less when
  // none runs.
  std::chrono::nanoseconds CooldownRemaining();
  // True when session was the stored result and has now been wiped.
  bool WipeSession(uint64_t session);
  // Wipes whatever is stored; never calls an expiry callback.
  void WipeAll();
  bool HasActiveSecret();
  // A copy of session's display bytes (wiped when the copy is destroyed);
  // none when session is not the stored result.
  std::optional<zorerid::SecretBytes> CopySession(uint64_t session);

 protected:
  // The two points a subclass may take over; both run on the caller's thread,
  // never on the timer's. The monotonic clock of the cool-down:
  virtual Clock::time_point now() const;
  // Right before the engine starts on a container, only the operation lock
  // held (a decryption can be held open here):
  virtual void engineStarting() {}

 private:
  void expire(uint64_t session, const ExpiryCallback& onExpire);
  // Under opMu_: wipes the stored result, then refuses during a cool-down, a
  // ciphertext that fails its input tests (when one is given, still as text)
  // and an empty password.
  Error refuseAttempt(const std::span<const uint8_t>* ciphertext,
                      std::span<const uint8_t> password);
  // The steps from the engine on, over decoded container bytes; opMu_ held.
  Result<DecryptOutput> decryptContainer(std::span<const uint8_t> container,
                                         std::span<const uint8_t> password,
                                         ExpiryCallback onExpire);
  // Under mu_.
  void dropActiveLocked();
  void countAuthFailure();
  void resetFailures();

  std::mutex mu_;    // guards everything from seq_ to cooldownTil_
  std::mutex opMu_;  // held for a whole Decrypt; taken before mu_, never after
  const std::chrono::nanoseconds ttl_;
  const zorerid::Limits limits_;
  uint64_t seq_ = 0;
  std::unique_ptr<secretbuf::Buffer> active_;
  TimerService::Id timer_ = 0;  // 0: none armed
  std::optional<Clock::time_point> expires_;
  int64_t failCount_ = 0;
  std::optional<Clock::time_point> cooldownTil_;

  TimerService timers_;
};

std::unique_ptr<Vault> NewVault(std::chrono::nanoseconds ttl, zorerid::Limits limits);

}  // namespace decapp
