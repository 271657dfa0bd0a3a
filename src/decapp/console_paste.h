// Pasted text from a console whose input arrives byte by byte (line mode off),
// so that a line of any length arrives whole: a console in line mode keeps at
// most 4095 bytes of one line. This reader does the rest of what line mode
// did: Ctrl+D on an empty line ends the input, the erase key removes the last
// character not yet handed on, and typed text is echoed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decapp/platform/console.h"
#include "decapp/streams.h"

namespace decapp {

class ConsolePasteReader final : public Reader {
 public:
  // Line editing reaches back at most this far; longer lines are handed on in
  // pieces of this size.
  static constexpr std::size_t kLineEditLimit = 4096;

  ConsolePasteReader(int handle, Writer& echo, platform::ConsoleKeys keys)
      : handle_(handle), echo_(echo), keys_(keys) {}
  ~ConsolePasteReader() override;

  zorerid::ReadResult read(std::span<uint8_t> buf) override;

 private:
  // Applies one input byte to the line being edited; returns false when it
  // ends the input.
  bool apply(uint8_t b);
  void eraseLast();
  void handOn() { ready_ = len_; }
  void flushEcho();

  int handle_;
  Writer& echo_;
  platform::ConsoleKeys keys_;
  // line_[start_, ready_) may be handed on; line_[ready_, len_) is still editable.
  std::array<uint8_t, kLineEditLimit> line_{};
  std::size_t start_ = 0;
  std::size_t ready_ = 0;
  std::size_t len_ = 0;
  bool lineStarted_ = false;  // a full piece of the current line has been handed on
  std::array<uint8_t, 4096> raw_{};
  std::size_t rawPos_ = 0;
  std::size_t rawLen_ = 0;
  std::array<uint8_t, 3 * 4096> echoBuf_{};
  std::size_t echoLen_ = 0;
};

}  // namespace decapp
