/*
 * Reads another process's memory through /proc and uses ptrace to hold that process at its exit.
 * For a still picture, call seize, then runToExit until it returns true, then
 * findInWritableMemory, and only then detach. The attached_ flag records whether a detach is still
 * owed, so that the destructor lets go of a process that is still held.
 */
#include "support/process_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

constexpr uintptr_t kShadowSize = uintptr_t{1} << 40;

struct Mapping {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  std::string line;
};

// Uses the first two columns of each maps line: "1000-3000 rw-p ..." gives begin 0x1000 and end
// 0x3000, the end being the first address past the mapping.
std::vector<Mapping> writableMappings(pid_t pid) {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream in(line);
    std::string range, perms;
    in >> range >> perms;
    if (perms.size() < 2 || perms[1] != 'w') continue;
    const std::size_t dash = range.find('-');
    Mapping m;
    m.begin = std::stoull(range.substr(0, dash), nullptr, 16);
    m.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    // AddressSanitizer's shadow: terabytes reserved, never a program's data.
    if (m.end - m.begin >= kShadowSize) continue;
    m.line = line;
    out.push_back(m);
  }
  return out;
}

}  // namespace

std::vector<MemoryHit> findInWritableMemory(pid_t pid, const std::vector<std::string>& needles) {
  std::vector<MemoryHit> hits;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open the memory of " << pid;
    return hits;
  }
  std::size_t longest = 0;
  for (const auto& n : needles) longest = std::max(longest, n.size());
  constexpr std::size_t kWindow = std::size_t{1} << 20;
  std::vector<char> buf(kWindow + longest);
  for (const Mapping& m : writableMappings(pid)) {
    // Windows overlap by the longest needle, so a match across two reads is
    // seen; a match is counted in the window where it starts.
    for (uintptr_t at = m.begin; at < m.end; at += kWindow) {
      const std::size_t want = std::min<uintptr_t>(kWindow + longest, m.end - at);
      // In /proc/<pid>/mem the file offset is the address itself.
      const ssize_t got = ::pread(fd, buf.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;  // [vvar] and the like cannot be read
      const std::string_view view(buf.data(), static_cast<std::size_t>(got));
      for (const auto& n : needles) {
        // A match at kWindow or later is left to the next window, which sees it kWindow lower, so
        // it is not counted twice. Stepping by pos + 1 also finds overlapping matches: "aa" occurs
        // twice in "aaa".
        for (std::size_t pos = view.find(n); pos != std::string_view::npos && pos < kWindow;
             pos = view.find(n, pos + 1)) {
          hits.push_back({n, at + pos, m.line});
        }
      }
    }
  }
  ::close(fd);
  return hits;
}

// Holds for ASCII only, where a byte equals its code unit: "ab" becomes 61 00 62 00.
std::string widenedLE(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

std::unique_ptr<ExitTracer> ExitTracer::seize(pid_t pid) {
  // PTRACE_SEIZE does not stop the process, and passing the option in the same call leaves no gap
  // in which it could exit without the exit stop.
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT)) != 0) {
    ADD_FAILURE() << "PTRACE_SEIZE " << pid << ": " << std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<ExitTracer>(new ExitTracer(pid));
}

ExitTracer::~ExitTracer() {
  if (attached_) detach();
}

bool ExitTracer::runToExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int st = 0;
    // WNOHANG returns 0 while nothing has changed, so the loop gets back to its deadline check.
    const pid_t r = ::waitpid(pid_, &st, WNOHANG | __WALL);
    if (r == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    if (r != pid_ || !WIFSTOPPED(st)) {
      // There is nothing left to detach from, so the destructor must not try.
      attached_ = false;
      ADD_FAILURE() << "the process ended without an exit stop (status " << st << ")";
      return false;
    }
    // The exit stop carries its event above the signal: SIGTRAP is 5 and PTRACE_EVENT_EXIT is 6,
    // so st >> 8 is 0x605, while a plain SIGTERM stop gives 0x0f. The process stays stopped after
    // the return until it is detached.
    if (st >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) return true;
    // A signal on its way to the process: pass it on.
    const int sig = WSTOPSIG(st);
    ::ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
  }
  // A time-out leaves the process attached, so a later call can go on waiting.
  return false;
}

void ExitTracer::detach() {
  attached_ = false;
  ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
}

}  // namespace testsupport
