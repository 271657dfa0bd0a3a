#include "decapp/password_tries.h"

#include <chrono>
#include <thread>

#include "decapp/display.h"
#include "decapp/explain.h"
#include "zorerid/errors.h"

namespace decapp {
namespace {

// Shows the cool-down's sentence, if one runs, and returns once it is over.
// An interrupt meanwhile ends the process as at a prompt: no plaintext exists.
void waitOutCooldown(Vault& vault, Writer& errOut) {
  std::chrono::nanoseconds left = vault.CooldownRemaining();
  if (left <= std::chrono::nanoseconds::zero()) return;
  (void)writeText(errOut, errorLine(cooldownMessage(left)));
  while (left > std::chrono::nanoseconds::zero()) {
    std::this_thread::sleep_for(left);
    left = vault.CooldownRemaining();
  }
}

}  // namespace

errs::Result<DecryptOutput> decryptWithPasswordTries(Vault& vault,
                                                     const PreparedCiphertext& ciphertext,
                                                     const PasswordSource& ask, int tries,
                                                     Writer& errOut) {
  for (int attempt = 1;; ++attempt) {
    errs::Result<DecryptOutput> result = [&]() -> errs::Result<DecryptOutput> {
      // Wiped over its whole capacity when this returns.
      errs::Result<zorerid::SecretBytes> password = ask();
      if (!password) return errs::fail(password.error());
      return vault.Decrypt(ciphertext, password->span(), nullptr);
    }();
    if (result || attempt >= tries || !result.error().is(zorerid::ErrAuthFailed)) return result;
    (void)writeText(errOut, errorLine(ExplainError(result.error())));
    waitOutCooldown(vault, errOut);
  }
}

}  // namespace decapp
