// Test-only: runs the real kavrin-dec binary on a pseudo-terminal, as a user
// at a console would, and collects what it shows.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct ExitStatus {
  bool exited = false;
  int code = -1;  // when exited
  bool signaled = false;
  int signal = 0;  // when signaled
  bool timedOut = false;
};

class PtyProcess {
 public:
  struct Options {
    Options(std::string stdoutFile = {}, std::string stdinFile = {})
        : stdoutFile(std::move(stdoutFile)), stdinFile(std::move(stdinFile)) {}
    // When set, standard output goes to this file instead of the terminal.
    std::string stdoutFile;
    // When set, standard input comes from this file instead of the terminal.
    std::string stdinFile;
    // Typed on the terminal before the binary starts.
    std::string typeAhead;
    // The terminal's width; 0 for the default (wide enough for every line).
    unsigned short columns = 0;
  };
  // Starts the binary with the arguments; the terminal is its controlling
  // terminal, so ^C typed on it interrupts the process.
  static std::unique_ptr<PtyProcess> start(const std::vector<std::string>& args,
                                           const Options& options);
  static std::unique_ptr<PtyProcess> start(const std::vector<std::string>& args) {
    return start(args, Options{});
  }
  ~PtyProcess();

  // Types bytes on the terminal, reading its output meanwhile so that neither
  // side blocks.
  void type(std::string_view bytes);
  // Gives the terminal a new width, as a window being resized does.
  void resize(unsigned short columns);
  // Reads output until it contains needle (searching from offset `from`).
  bool waitFor(std::string_view needle,
               std::chrono::milliseconds timeout = std::chrono::seconds(20), std::size_t from = 0);
  // Waits for the process to end, reading output meanwhile.
  ExitStatus wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Everything the terminal has shown so far (with the terminal's CR LF).
  const std::string& output() const { return out_; }
  // Settings of the terminal as the process left them.
  struct termios settings() const;
  pid_t pid() const { return pid_; }
  // True when another build runs behind a console that redraws what it is
  // sent (the Windows build under Wine), so output() is turned back text.
  static bool consoleRedrawn();

 private:
  PtyProcess() = default;
  // Reads what is available within the timeout; false when nothing came.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;  // kept open so that the settings can be read after exit
  bool reaped_ = false;
  int lastStatus_ = 0;
  std::string out_;
  std::string raw_;  // as received, when another build runs under Wine
};

// What Wine's console sent, with its redrawing turned back into plain text.
std::string plainTerminalText(std::string_view raw);

}  // namespace testsupport
