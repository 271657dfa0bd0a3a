// What the desktop host needs of a web-view shell: one window hosting the
// system web view that serves the embedded page from an origin of its own,
// carries each page call to one bound object on a task of its own, and
// delivers events and window-theme changes from any thread. Nothing here
// names a toolkit; each platform implements newPlatformShell in its own file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "errs/error.h"
#include "zorerid/secret_bytes.h"

namespace desktop {

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

enum class WindowTheme { SystemDefault, Dark, Light };

// One file of the page, served at path ("/" is the document).
struct Asset {
  std::string_view path;
  std::string_view contentType;
  std::span<const uint8_t> body;
};

// One argument of a page call: a boolean, or a byte array the callee owns
// (zeroed over its capacity when it is destroyed).
using PageArg = std::variant<bool, zorerid::SecretBytes>;
// A session number as the page sends it: its decimal digits, at most as many
// as the largest 64-bit number has.
inline constexpr std::size_t kMaxSessionDigits = 20;

// The answer to a page call: a failure (the page's call is rejected with the
// error formatter's text) or the answer as JSON text (empty: no value). The
// JSON holds no secret; secret bytes travel in `bytes`, which the page
// receives as a Uint8Array member named bytesMember of the JSON object (the
// shell wipes every buffer of its own that held them once they are sent).
struct PageReply {
  static PageReply failure(errs::Error e) {
    PageReply reply;
    reply.error = std::move(e);
    return reply;
  }

  errs::Error error;
  std::string json;
  std::string bytesMember;  // empty: no byte member
  zorerid::SecretBytes bytes;
};

// The one object whose methods the page may call.
class BoundObject {
 public:
  virtual ~BoundObject() = default;
  virtual std::span<const std::string_view> methods() const = 0;
  // Whether a call of method may take long (a decryption): such calls wait
  // their turn, a bounded number of them; the others are answered at once.
  virtual bool isLengthy(std::string_view method) const = 0;
  // Runs on a task of its own, possibly beside other calls.
  virtual PageReply call(std::string_view method, std::span<PageArg> args) = 0;
};

// The running shell, as the start-up callback receives it. Callable from any
// thread; once the window has closed every call does nothing.
class ShellHandle {
 public:
  virtual ~ShellHandle() = default;
  // Delivers event name with one datum, given as JSON text, to the page.
  virtual void emitEvent(std::string_view name, std::string jsonData) = 0;
  virtual void setWindowTheme(WindowTheme theme) = 0;
  // Puts text (UTF-8) on the system clipboard, marked as a secret that
  // clipboard managers and clipboard history do not keep; waits until the
  // window has done it. An error when the clipboard refused it or the window
  // is gone.
  virtual errs::Error copySecretText(zorerid::SecretBytes text) = 0;
  // Keeps the window out of screen captures while excluded is true, where
  // the system offers that.
  virtual void setCaptureExcluded(bool excluded) = 0;
};
using ShellHandlePtr = std::shared_ptr<ShellHandle>;

struct ShellSettings {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;  // no maximum
  Rgba background;
  std::span<const Asset> assets;      // the page tree, "/" first
  std::string contentSecurityPolicy;  // also sent with every served file
  bool contextMenu = false;
  bool fraudulentWebsiteDetection = false;
  bool zoomByKeyboardOrWheel = false;
  WindowTheme initialTheme = WindowTheme::SystemDefault;
  std::string dataFolder;   // the web view's private folder for this run
  std::string bindingName;  // the page's name for the bound object
  BoundObject* bound = nullptr;
  // Called once, on a task of its own, while the window is being set up.
  std::function<void(ShellHandlePtr)> onStartup;
  // Called on the thread that ran the shell, after its event loop has ended.
  std::function<void(ShellHandlePtr)> onShutdown;
  // Wipes every plaintext at once: the page's process was lost unasked.
  std::function<void()> wipe;
  // The text a failed call is rejected with.
  std::function<std::string(const errs::Error&)> errorFormatter;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Creates and shows the window and blocks until it has closed. An error
  // when the window could not be opened or the shell failed.
  virtual errs::Error run(const ShellSettings& settings) = 0;
};

// The shell of this platform.
std::unique_ptr<Shell> newPlatformShell();

}  // namespace desktop
