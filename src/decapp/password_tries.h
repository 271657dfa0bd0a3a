// Decrypting a prepared ciphertext with passwords asked for one at a time: a
// user at a console who mistyped gets another try.
#pragma once

#include <functional>

#include "decapp/streams.h"
#include "decapp/vault.h"
#include "errs/error.h"
#include "zorerid/secret_bytes.h"

namespace decapp {

// Passwords a user at a console may type for one ciphertext.
inline constexpr int kConsolePasswordTries = 3;

// Shows the prompt and reads one password.
using PasswordSource = std::function<errs::Result<zorerid::SecretBytes>()>;

// Asks `ask` for a password and decrypts `ciphertext` with it in the vault, up
// to `tries` times while the password is wrong. After a wrong one that leaves
// a try, its sentence is shown on `errOut` as a failure line; while the
// vault's cool-down holds the next try back, the cool-down's sentence is shown
// and the next password is asked for once it has passed. Each password is
// wiped before the next is asked for. Returns the decryption, or the failure
// of the last try or of reading a password, as the vault or the reader gave it.
errs::Result<DecryptOutput> decryptWithPasswordTries(Vault& vault,
                                                     const PreparedCiphertext& ciphertext,
                                                     const PasswordSource& ask, int tries,
                                                     Writer& errOut);

}  // namespace decapp
