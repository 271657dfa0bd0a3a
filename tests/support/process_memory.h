// Test-only: holds a child process at the moment it exits and searches its
// writable memory for byte strings, so a test can show that secrets were
// wiped before the process ended. Linux: ptrace and /proc/<pid>/mem.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

struct MemoryHit {
  std::string needle;  // which of the searched strings
  uintptr_t address = 0;
  std::string mapping;  // the line of /proc/<pid>/maps that holds it
};

// Every place in the writable mappings of pid where one of the needles occurs.
// The process must be stopped (or the caller accepts a moving picture).
std::vector<MemoryHit> findInWritableMemory(pid_t pid, const std::vector<std::string>& needles);

// The same bytes as UTF-16LE code units (each byte widened), for text that a
// program might have converted.
std::string widenedLE(const std::string& ascii);

// Attaches to a running child (its main thread) so that it stops right before
// it exits, while all of its memory is still there.
class ExitTracer {
 public:
  static std::unique_ptr<ExitTracer> seize(pid_t pid);
  ~ExitTracer();
  ExitTracer(const ExitTracer&) = delete;
  ExitTracer& operator=(const ExitTracer&) = delete;

  // Lets the process run, handing it the signals it receives, until it stops
  // at its exit. False on time-out or when it ended some other way.
  bool runToExit(std::chrono::milliseconds timeout);
  // Lets the process finish exiting; its parent then reaps it as usual.
  void detach();

 private:
  explicit ExitTracer(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool attached_ = true;
};

}  // namespace testsupport
