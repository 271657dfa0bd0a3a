// The command-line front end: flags, the console test, gathering the
// ciphertext and password, one vault, the timed display.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include "decapp/streams.h"
#include "errs/error.h"

namespace decapp {

struct CLIOptions {
  std::vector<std::string> Args;  // after the program name
  Reader* Stdin = nullptr;
  Writer* Stdout = nullptr;
  Writer* Stderr = nullptr;
  bool ForceOutTTY = false;
  std::chrono::nanoseconds DisplayTTL{0};  // <= 0 means 10 seconds
  // The process's own argument strings, matching Args, when the caller has
  // them: a -c text is overwritten there once copied, so that other local
  // users cannot read it in the process list.
  std::span<char*> RawArgs{};
};

inline constexpr int64_t kCiphertextFileCeiling = 8388608;

// No error after success, a help request or the version line.
errs::Error RunCLI(CLIOptions opts);

// The usage banner shown for -h and after a flag error.
std::string usageBanner();
std::string versionLine();

}  // namespace decapp
