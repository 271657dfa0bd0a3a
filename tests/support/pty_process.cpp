#include "support/pty_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testsupport {

std::unique_ptr<PtyProcess> PtyProcess::start(const std::vector<std::string>& args,
                                              const Options& options) {
  std::unique_ptr<PtyProcess> p(new PtyProcess());
  struct winsize ws {};
  ws.ws_row = 40;
  // Wine's console breaks lines at the terminal's width with line ends of its
  // own; wide enough, every shown line arrives whole.
  ws.ws_col = options.columns != 0 ? options.columns : consoleRedrawn() ? 10000 : 120;
  if (::openpty(&p->master_, &p->slave_, nullptr, nullptr, &ws) != 0) {
    ADD_FAILURE() << "openpty failed";
    return nullptr;
  }
  ::fcntl(p->master_, F_SETFD, FD_CLOEXEC);
  const std::string& ahead = options.typeAhead;
  if (!ahead.empty() &&
      ::write(p->master_, ahead.data(), ahead.size()) != static_cast<ssize_t>(ahead.size())) {
    ADD_FAILURE() << "the terminal did not take the type-ahead";
    return nullptr;
  }
  int outFd = -1;
  if (!options.stdoutFile.empty()) {
    outFd = ::open(options.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (outFd < 0) {
      ADD_FAILURE() << "cannot create " << options.stdoutFile;
      return nullptr;
    }
  }
  int inFd = -1;
  if (!options.stdinFile.empty()) {
    inFd = ::open(options.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (inFd < 0) {
      ADD_FAILURE() << "cannot open " << options.stdinFile;
      return nullptr;
    }
  }
  std::vector<std::string> argStore;
  // The same dialogue can be run against another build of the program, such
  // as the Windows one through Wine (a wrapper command that takes the flags).
  const char* other = std::getenv("KAVRIN_DEC_UNDER_TEST");
  argStore.push_back(other != nullptr && *other != '\0' ? other : KAVRIN_DEC_BINARY);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  p->pid_ = ::fork();
  if (p->pid_ == 0) {
    ::setsid();
    ::ioctl(p->slave_, TIOCSCTTY, 0);
    ::dup2(inFd >= 0 ? inFd : p->slave_, 0);
    ::dup2(outFd >= 0 ? outFd : p->slave_, 1);
    ::dup2(p->slave_, 2);
    // As a shell starts a program: default signal handling (a test runner
    // may ignore some), and no core files from the tests' quit signals.
    for (int sig : {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP}) ::signal(sig, SIG_DFL);
    const struct rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (outFd >= 0) ::close(outFd);
  if (inFd >= 0) ::close(inFd);
  if (p->pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return nullptr;
  }
  return p;
}

PtyProcess::~PtyProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
}

bool PtyProcess::pump(std::chrono::milliseconds timeout) {
  struct pollfd pfd {
    master_, POLLIN, 0
  };
  if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buf[8192];
  ssize_t k = ::read(master_, buf, sizeof buf);
  if (k <= 0) return false;
  if (!consoleRedrawn()) {
    out_.append(buf, static_cast<std::size_t>(k));
  } else {
    raw_.append(buf, static_cast<std::size_t>(k));
    out_ = plainTerminalText(raw_);
  }
  return true;
}

bool PtyProcess::consoleRedrawn() { return std::getenv("KAVRIN_DEC_UNDER_TEST") != nullptr; }

// Wine's console redraws what a program writes with sequences of its own:
// the cursor hidden and shown around each write, blanks at a line's end as
// "erase to end of line" plus "cursor forward", CR CR LF for a line end. Turned
// back, the text is what a terminal would have been sent directly.
std::string plainTerminalText(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw.substr(i, 6) == "\x1b[?25l" || raw.substr(i, 6) == "\x1b[?25h") {
      i += 6;
    } else if (raw.substr(i, 3) == "\x1b[K") {
      i += 3;
    } else if (raw.substr(i, 3) == "\r\r\n") {
      out += "\r\n";
      i += 3;
    } else if (raw.substr(i, 2) == "\x1b[") {
      std::size_t j = i + 2;
      while (j < raw.size() && raw[j] >= '0' && raw[j] <= '9') ++j;
      if (j < raw.size() && raw[j] == 'C' && j > i + 2) {
        out.append(std::stoul(std::string(raw.substr(i + 2, j - i - 2))), ' ');
        i = j + 1;
      } else {
        out += raw[i++];
      }
    } else {
      out += raw[i++];
    }
  }
  return out;
}

void PtyProcess::type(std::string_view bytes) {
  std::size_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (done < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    struct pollfd pfd[1] = {{master_, POLLIN | POLLOUT, 0}};
    if (::poll(pfd, 1, 100) <= 0) continue;
    if (pfd[0].revents & POLLIN) pump(std::chrono::milliseconds(0));
    if (pfd[0].revents & POLLOUT) {
      // Small pieces, as a terminal emulator delivers a paste, each ending on
      // a character boundary (Wine's console decodes each read on its own).
      std::size_t n = std::min<std::size_t>(bytes.size() - done, 512);
      while (n > 1 && done + n < bytes.size() && (bytes[done + n] & 0xC0) == 0x80) --n;
      ssize_t k = ::write(master_, bytes.data() + done, n);
      if (k > 0) done += static_cast<std::size_t>(k);
    }
  }
  EXPECT_EQ(done, bytes.size()) << "the terminal did not take all input";
}

void PtyProcess::resize(unsigned short columns) {
  struct winsize ws {};
  ws.ws_row = 40;
  ws.ws_col = columns;
  // The kernel tells the terminal's foreground process with SIGWINCH.
  EXPECT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
}

bool PtyProcess::waitFor(std::string_view needle, std::chrono::milliseconds timeout,
                         std::size_t from) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (out_.size() > from && out_.find(needle, from) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!pump(std::chrono::milliseconds(50)) && reaped_) return false;
    if (!reaped_) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        // Gone: collect what is left, then give up if the text never came.
        while (pump(std::chrono::milliseconds(50))) {
        }
        reaped_ = true;
        lastStatus_ = st;
      }
    }
  }
}

ExitStatus PtyProcess::wait(std::chrono::milliseconds timeout) {
  ExitStatus s;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int st = lastStatus_;
  while (!reaped_) {
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      reaped_ = true;
      lastStatus_ = st;  // for a later call
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      s.timedOut = true;
      return s;
    }
    pump(std::chrono::milliseconds(20));
  }
  while (pump(std::chrono::milliseconds(50))) {
  }
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.signaled = true;
    s.signal = WTERMSIG(st);
  }
  return s;
}

struct termios PtyProcess::settings() const {
  struct termios t {};
  EXPECT_EQ(::tcgetattr(slave_, &t), 0);
  return t;
}

}  // namespace testsupport
