// DesktopBridge: the page's only way into the program. It decrypts through
// the vault, answers with the display bytes as a byte array or the one sentence
// that explains a failure, zeroes every array it receives or makes, tells the
// page when the vault's timer wiped a plaintext, sets the window theme, copies
// the held plaintext to the clipboard as a secret, and keeps the window out of
// screen captures while a plaintext is shown.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "decapp/vault.h"
#include "desktop/shell.h"
#include "errs/error.h"
#include "zorerid/secret_bytes.h"

namespace desktop {

// The answer to the page's Decrypt.
struct DecryptResult {
  uint64_t SessionID = 0;
  zorerid::SecretBytes Plain;  // the display bytes
  bool IsBinary = false;
  int64_t TTLMs = 0;
};

// The page's answer: {"sessionId":…,"isBinary":…,"ttlMs":…} as JSON, and the
// display bytes as the member "plainBytes" (a Uint8Array on the page's side).
inline constexpr std::string_view kPlainBytesMember = "plainBytes";
PageReply toReply(DecryptResult&& r);

inline constexpr std::string_view kExpiredEvent = "vault:expired";

// A failure as the page receives it. The page words a failure of a kind it
// knows in its own language: for those the text is the kind's name, its
// argument (the cool-down's seconds, else empty) and the explained sentence,
// joined by U+001F, for example "auth\x1f\x1f<sentence>". Any other failure
// is its sentence alone.
inline constexpr char kRejectionSeparator = '\x1f';
std::string rejectionText(const errs::Error& e);

class DesktopBridge final : public BoundObject {
 public:
  explicit DesktopBridge(decapp::Vault& vault) : vault_(vault) {}
  DesktopBridge(const DesktopBridge&) = delete;
  DesktopBridge& operator=(const DesktopBridge&) = delete;

  // Callable from the page. Decrypt zeroes both arrays before it returns; a
  // failure carries the explained sentence as its message and keeps the
  // vault's kind, with the name the page knows it by (see rejectionText).
  errs::Result<DecryptResult> Decrypt(std::span<uint8_t> ciphertext, std::span<uint8_t> password);
  void WipeNow();
  void SetDarkTheme(bool dark);
  // Puts the plaintext of session, while the vault still holds it, on the
  // clipboard marked as a secret (the page sends the number, never the text).
  errs::Error CopyPlaintext(uint64_t session);

  // Given to the shell by the host.
  void startup(ShellHandlePtr handle);
  void shutdown(ShellHandlePtr handle);

  std::span<const std::string_view> methods() const override;
  bool isLengthy(std::string_view method) const override { return method == "Decrypt"; }
  PageReply call(std::string_view method, std::span<PageArg> args) override;

 private:
  void onExpired(uint64_t session);
  // Keeps the window out of screen captures while a plaintext is shown.
  void showingChanged(bool shown);

  std::atomic<ShellHandlePtr> shell_;  // empty until startup; written once
  decapp::Vault& vault_;
};

}  // namespace desktop
