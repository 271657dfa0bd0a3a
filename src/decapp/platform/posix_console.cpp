/*
 * Implements the console facilities on termios, signals and plain descriptor calls. Entering the
 * guard saves the terminal settings in file-scope state, installs signal handlers and then
 * switches the mode; destroying it undoes these in reverse. The handlers read the same state to
 * restore the terminal before a signal ends or stops the process, so it has to be filled in before
 * they are installed. Reads and writes go directly to the descriptor and retry when interrupted.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "decapp/platform/console.h"

namespace decapp::platform {
namespace {

// The state a signal handler needs to give the terminal back. Signal handlers
// can reach nothing else, hence file-scope; only one guard exists at a time.
volatile sig_atomic_t gActive = 0;
int gFd = -1;
struct termios gSaved {};
struct termios gApplied {};

constexpr std::array<int, 4> kEndSignals{SIGINT, SIGTERM, SIGQUIT, SIGHUP};
std::array<struct sigaction, kEndSignals.size()> gPrevEnd{};
std::array<bool, kEndSignals.size()> gEndInstalled{};
struct sigaction gPrevStop {};
bool gStopInstalled = false;

void setDefault(int sig, struct sigaction* old) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, old);
}

extern "C" void onEndSignal(int sig) {
  // The handler can interrupt code that is about to read errno, so the value is put back before
  // returning.
  const int savedErrno = errno;
  if (gActive) ::tcsetattr(gFd, TCSANOW, &gSaved);
  // Blocked while this handler runs: the default action follows its return.
  setDefault(sig, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

extern "C" void onStop(int) {
  const int savedErrno = errno;
  if (gActive) ::tcsetattr(gFd, TCSANOW, &gSaved);
  struct sigaction mine {};
  // Keeps this handler's own registration in mine, so it can be reinstalled once the process
  // continues.
  setDefault(SIGTSTP, &mine);
  ::raise(SIGTSTP);
  // SIGTSTP is blocked while its handler runs, so the raised signal stays pending until it is
  // unblocked here.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);  // the process stops here
  ::sigaction(SIGTSTP, &mine, nullptr);
  // Whoever had the terminal meanwhile may have changed its settings, so the guard's mode is set
  // again.
  if (gActive) ::tcsetattr(gFd, TCSANOW, &gApplied);
  errno = savedErrno;
}

// Installs handler for sig unless the signal was being ignored.
bool install(int sig, void (*handler)(int), struct sigaction* prev) {
  struct sigaction act {};
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  // Blocking the other handled signals keeps one handler from interrupting another halfway through
  // changing the terminal.
  for (int s : kEndSignals) sigaddset(&act.sa_mask, s);
  sigaddset(&act.sa_mask, SIGTSTP);
  act.sa_flags = SA_RESTART;
  // The current action is queried first, so an ignored signal, as under nohup, stays ignored; prev
  // is what restoreHandlers puts back.
  if (::sigaction(sig, nullptr, prev) != 0 || prev->sa_handler == SIG_IGN) return false;
  return ::sigaction(sig, &act, nullptr) == 0;
}

void installHandlers() {
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    gEndInstalled[i] = install(kEndSignals[i], onEndSignal, &gPrevEnd[i]);
  }
  gStopInstalled = install(SIGTSTP, onStop, &gPrevStop);
}

void restoreHandlers() {
  // Only handlers that were really installed are undone; the flags are then cleared so that a
  // second call does nothing.
  if (gStopInstalled) ::sigaction(SIGTSTP, &gPrevStop, nullptr);
  for (std::size_t i = 0; i < kEndSignals.size(); ++i) {
    if (gEndInstalled[i]) ::sigaction(kEndSignals[i], &gPrevEnd[i], nullptr);
  }
  gStopInstalled = false;
  gEndInstalled.fill(false);
}

// A disabled key becomes -1, which no input byte can equal.
int keyOf(cc_t c) { return c == _POSIX_VDISABLE ? -1 : c; }

errs::Error systemError(const char* op, int err) {
  return errs::Error::plain(std::string(op) + ": " + std::strerror(err));
}

}  // namespace

bool isConsole(int handle) { return handle >= 0 && ::isatty(handle) == 1; }

int consoleColumns(int handle) {
  struct winsize ws {};
  if (handle < 0 || ::ioctl(handle, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

errs::Result<int> duplicateHandle(int handle) {
  // Takes the lowest free descriptor and marks it close-on-exec, so a program started later does
  // not inherit it.
  int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return errs::fail(systemError("dup", errno));
  return fd;
}

void closeHandle(int handle) {
  if (handle >= 0) ::close(handle);
}

zorerid::ReadResult readHandle(int handle, std::span<uint8_t> buf, std::string_view what) {
  zorerid::ReadResult r;
  // A read of zero bytes returns 0 and would be mistaken for the end of the input below.
  if (buf.empty()) return r;
  for (;;) {
    ssize_t k = ::read(handle, buf.data(), buf.size());
    if (k < 0) {
      if (errno == EINTR) continue;
      r.err = errs::Error::plain(std::string(what) + ": " + std::strerror(errno));
      return r;
    }
    if (k == 0) r.eof = true;
    r.n = static_cast<std::size_t>(k);
    return r;
  }
}

HandleWrite writeHandle(int handle, std::span<const uint8_t> bytes) {
  HandleWrite r;
  // A write may accept only part of the bytes, so the loop continues from r.n; on failure r.n
  // still tells how many went out.
  while (r.n < bytes.size()) {
    ssize_t k = ::write(handle, bytes.data() + r.n, bytes.size() - r.n);
    if (k < 0) {
      if (errno == EINTR) continue;
      r.err = errs::Error::plain(std::string("write: ") + std::strerror(errno));
      return r;
    }
    r.n += static_cast<std::size_t>(k);
  }
  return r;
}

errs::Result<std::unique_ptr<ConsoleModeGuard>> ConsoleModeGuard::enter(int handle) {
  if (gActive) return errs::fail(errs::Error::plain("console mode is already changed"));
  struct termios saved {};
  if (::tcgetattr(handle, &saved) != 0) return errs::fail(systemError("tcgetattr", errno));
  struct termios applied = saved;
  applied.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
  applied.c_lflag |= ISIG;
  // With line mode off, a read returns as soon as one byte is there and waits without a time limit
  // until then.
  applied.c_cc[VMIN] = 1;
  applied.c_cc[VTIME] = 0;
  ConsoleKeys keys{keyOf(saved.c_cc[VEOF]), keyOf(saved.c_cc[VERASE]), keyOf(saved.c_cc[VKILL])};

  // gActive is set last, so a handler that sees it set finds the descriptor and both settings
  // already filled in.
  gFd = handle;
  gSaved = saved;
  gApplied = applied;
  gActive = 1;
  installHandlers();
  // What was typed before, under echo and line mode, is discarded, as the
  // classic no-echo password readers do.
  if (::tcsetattr(handle, TCSAFLUSH, &applied) != 0) {
    // Saved first because the sigaction calls in restoreHandlers may overwrite errno.
    const int err = errno;
    gActive = 0;
    restoreHandlers();
    return errs::fail(systemError("tcsetattr", err));
  }
  return std::unique_ptr<ConsoleModeGuard>(new ConsoleModeGuard(keys));
}

ConsoleModeGuard::~ConsoleModeGuard() {
  ::tcsetattr(gFd, TCSANOW, &gSaved);
  // Cleared after the terminal is restored and before the handlers go, so a signal arriving in
  // between leaves the settings alone.
  gActive = 0;
  restoreHandlers();
  gFd = -1;
}

// Terminals interpret the sequences as they are.
TerminalSequencesGuard::TerminalSequencesGuard(std::optional<int>) {}
TerminalSequencesGuard::~TerminalSequencesGuard() = default;

bool eraseConsoleBuffer(int) { return false; }

}  // namespace decapp::platform
