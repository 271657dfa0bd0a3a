// Clearing what a computation leaves behind on the calling thread: the dead
// stack frames below the caller and the vector registers. Called right after
// work that handled secrets, from a frame above that work.
#pragma once

namespace securemem {

// Zeroes the calling thread's stack below the caller's frame (the frames that
// finished calls left there), as far down as the stack has been used.
void scrubStack() noexcept;

// Zeroes every vector register the CPU has (xmm, ymm or zmm, all of them).
void clearVectorRegisters() noexcept;

// Runs both when it goes out of scope, on every way out.
class ScrubOnExit {
 public:
  ScrubOnExit() = default;
  ScrubOnExit(const ScrubOnExit&) = delete;
  ScrubOnExit& operator=(const ScrubOnExit&) = delete;
  ~ScrubOnExit() {
    scrubStack();
    clearVectorRegisters();
  }
};

}  // namespace securemem
