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

// Called on the vault's timer thread, with no vault lock held, when the
// vault's own timer wiped the session. It may call into the vault but must
// not destroy it (the destructor joins that thread).
using ExpiryCallback = std::function<void(uint64_t session)>;

// Seams for tests only: the monotonic clock of the cool-down, and a hook run
// on the decrypting thread right before the engine starts (only the
// operation lock held), to hold a decryption open.
struct TestingOnlyVaultHooks {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void()> beforeEngine;
};

class Vault {
 public:
  using Clock = std::chrono::steady_clock;

  Vault(std::chrono::nanoseconds ttl, zorerid::Limits limits);  // ttl <= 0 -> 10 s
  Vault(std::chrono::nanoseconds ttl, zorerid::Limits limits, TestingOnlyVaultHooks hooks);
  Vault(const Vault&) = delete;
  Vault& operator=(const Vault&) = delete;
  ~Vault();  // stops the timer service, wipes

  // Borrows ciphertext and password; neither is changed nor zeroed.
  Result<DecryptOutput> Decrypt(std::span<const uint8_t> ciphertext,
                                std::span<const uint8_t> password,
                                ExpiryCallback onExpire = nullptr);
  // True when session was the stored result and has now been wiped.
  bool WipeSession(uint64_t session);
  // Wipes whatever is stored; never calls an expiry callback.
  void WipeAll();
  bool HasActiveSecret();

 private:
  // The monotonic clock of the cool-down.
  Clock::time_point now() const;
  void expire(uint64_t session, const ExpiryCallback& onExpire);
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

  const TestingOnlyVaultHooks hooks_;
  TimerService timers_;
};

std::unique_ptr<Vault> NewVault(std::chrono::nanoseconds ttl, zorerid::Limits limits);

}  // namespace decapp
