// DesktopBridge: the page's only way into the program. It decrypts through
// the vault, answers with the display bytes as a byte array or the one sentence
// that explains a failure, zeroes every array it receives or makes, tells the
// page when the vault's timer wiped a plaintext, and sets the window theme.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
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

class DesktopBridge final : public BoundObject {
 public:
  explicit DesktopBridge(decapp::Vault& vault) : vault_(vault) {}
  DesktopBridge(const DesktopBridge&) = delete;
  DesktopBridge& operator=(const DesktopBridge&) = delete;

  // Callable from the page. Decrypt zeroes both arrays before it returns; a
  // failure carries only the explained text.
  errs::Result<DecryptResult> Decrypt(std::span<uint8_t> ciphertext, std::span<uint8_t> password);
  void WipeNow();
  void SetDarkTheme(bool dark);

  // Given to the shell by the host.
  void startup(ShellHandlePtr handle);
  void shutdown(ShellHandlePtr handle);

  std::span<const std::string_view> methods() const override;
  bool isLengthy(std::string_view method) const override { return method == "Decrypt"; }
  PageReply call(std::string_view method, std::span<PageArg> args) override;

 private:
  void onExpired(uint64_t session);

  std::atomic<ShellHandlePtr> shell_;  // empty until startup; written once
  decapp::Vault& vault_;
};

}  // namespace desktop
