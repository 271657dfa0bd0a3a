/*
 * Runs one window session from start to finish. It checks the page's assets, sweeps stale data
 * folders and creates a new one, then builds the vault and the bridge around it. The shell
 * receives settings whose callbacks point at that bridge, and control stays in shell.run() for the
 * session. Failures before that point return early as errors, while the shell's own result is kept
 * until the cleanup is done.
 */
#include "desktop/host.h"

#include <chrono>
#include <memory>
#include <utility>

#include "decapp/platform/process.h"
#include "decapp/vault.h"
#include "desktop/bridge.h"
#include "desktop/data_folder.h"
#include "desktop/frontend.h"
#include "zorerid/limits.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeToLive = 10s;

// The same policy as the document's own meta element, sent as a header too.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

// Wipes the vault and then removes the folder on every way out.
class WipeThenRemove {
 public:
  WipeThenRemove(decapp::Vault& vault, DataFolder& folder) : vault_(vault), folder_(folder) {}
  WipeThenRemove(const WipeThenRemove&) = delete;
  WipeThenRemove& operator=(const WipeThenRemove&) = delete;
  ~WipeThenRemove() {
    vault_.WipeAll();
    // The folder's destructor calls remove() again later, so it must tolerate a second call.
    folder_.remove();
  }

 private:
  decapp::Vault& vault_;
  DataFolder& folder_;
};

}  // namespace

void detachStandaloneConsole() { decapp::platform::detachStandaloneConsole(); }

ShellSettings windowSettings() {
  ShellSettings s;
  s.title = "Kavrin · 青岚密卷 — Offline Post-Quantum Decryptor (RAM Only · 10s Auto-Wipe)";
  s.width = 820;
  s.height = 700;
  s.minWidth = 580;
  s.minHeight = 560;
  s.background = Rgba{4, 8, 20, 255};
  s.contentSecurityPolicy = kContentSecurityPolicy;
  s.contextMenu = false;
  s.fraudulentWebsiteDetection = false;
  s.zoomByKeyboardOrWheel = false;
  s.initialTheme = WindowTheme::Dark;
  s.bindingName = "kavrin";
  s.errorFormatter = [](const errs::Error& e) { return !e.ok() ? rejectionText(e) : std::string(); };
  return s;
}

errs::Error runDesktop(Shell& shell, const HostOptions& options) {
  detachStandaloneConsole();

  const std::span<const Asset> assets = options.assets.empty() ? frontendTree() : options.assets;
  // The root page has to be the first asset; finding it later in the span is not enough.
  if (assets.empty() || assets.front().path != "/") return errs::Error::plain("内嵌页面缺失");

  sweepStaleDataFolders(options.tempRoot);
  auto folder = DataFolder::create(options.tempRoot);
  if (!folder) return folder.error();

  // Declared in this order so that the vault (and its timer thread) goes
  // before the bridge its expiry callbacks point at.
  auto bridge = std::unique_ptr<DesktopBridge>();
  // Zero or a negative override falls back to 10 seconds; 50ms would be used as given.
  const std::chrono::nanoseconds ttl =
      options.testingOnlyTimeToLive > 0ns ? options.testingOnlyTimeToLive : kTimeToLive;
  auto vault = decapp::NewVault(ttl, zorerid::DefaultLimits());
  bridge = std::make_unique<DesktopBridge>(*vault);
  errs::Error err;
  {
    // Ends with this block, before vault.reset(), so WipeAll() still reaches a live vault even if
    // run() throws.
    WipeThenRemove guard(*vault, *folder);
    ShellSettings s = windowSettings();
    s.assets = assets;
    s.dataFolder = folder->path();
    s.bound = bridge.get();
    // These callbacks hold a bare pointer, so the bridge must outlive every use the shell makes of
    // them.
    s.onStartup = [b = bridge.get()](ShellHandlePtr h) { b->startup(std::move(h)); };
    s.onShutdown = [b = bridge.get()](ShellHandlePtr h) { b->shutdown(std::move(h)); };
    s.wipe = [b = bridge.get()] { b->WipeNow(); };
    err = shell.run(s);
  }
  vault.reset();
  return err;
}

}  // namespace desktop
