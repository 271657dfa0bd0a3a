#include "decapp/console_paste.h"

#include <algorithm>
#include <cstring>

#include "securemem/wipe.h"
#include "zorerid/errors.h"

namespace decapp {
namespace {

constexpr uint8_t kBackspace = 0x08;
constexpr uint8_t kDelete = 0x7F;

bool isContinuationByte(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

ConsolePasteReader::~ConsolePasteReader() {
  securemem::wipe(line_);
  securemem::wipe(raw_);
  securemem::wipe(echoBuf_);
}

void ConsolePasteReader::flushEcho() {
  if (echoLen_ == 0) return;
  // Echo is a courtesy: a failing console shows up in the next prompt's write.
  (void)echo_.write(std::span<const uint8_t>(echoBuf_.data(), echoLen_));
  securemem::wipe(std::span<uint8_t>(echoBuf_.data(), echoLen_));
  echoLen_ = 0;
}

void ConsolePasteReader::eraseLast() {
  if (len_ == ready_) return;
  // One character, all of its UTF-8 bytes.
  while (len_ > ready_) {
    const uint8_t removed = line_[--len_];
    line_[len_] = 0;
    if (!isContinuationByte(removed)) break;
  }
  static constexpr uint8_t kRubOut[] = {'\b', ' ', '\b'};
  std::memcpy(echoBuf_.data() + echoLen_, kRubOut, sizeof kRubOut);
  echoLen_ += sizeof kRubOut;
}

bool ConsolePasteReader::apply(uint8_t b) {
  // Enter arrives as CR from a Windows console.
  if (b == platform::kConsoleLineEnd) b = '\n';
  if (b == keys_.endOfInput) {
    // As in line mode: on an empty line it ends the input, otherwise it hands
    // on what was typed so far without a line end.
    if (len_ == ready_ && !lineStarted_) return false;
    handOn();
    lineStarted_ = false;
    return true;
  }
  if (b == keys_.erase || b == kBackspace || b == kDelete) {
    eraseLast();
    return true;
  }
  if (len_ == line_.size()) {
    // Compact, or hand on a full line piece to make room.
    if (start_ > 0) {
      std::memmove(line_.data(), line_.data() + start_, len_ - start_);
      ready_ -= start_;
      len_ -= start_;
      securemem::wipe(std::span<uint8_t>(line_.data() + len_, start_));
      start_ = 0;
    }
  }
  line_[len_++] = b;
  if (b == '\t' || b == '\n' || b >= 0x20) echoBuf_[echoLen_++] = b;
  if (b == '\n') {
    handOn();
    lineStarted_ = false;
  } else if (len_ == line_.size()) {
    handOn();
    lineStarted_ = true;
  }
  return true;
}

zorerid::ReadResult ConsolePasteReader::read(std::span<uint8_t> buf) {
  zorerid::ReadResult res;
  if (buf.empty()) return res;
  while (ready_ == start_) {
    if (rawPos_ == rawLen_) {
      flushEcho();
      securemem::wipe(raw_);
      rawPos_ = rawLen_ = 0;
      zorerid::ReadResult rr = platform::readHandle(handle_, raw_);
      rawLen_ = rr.n;
      if (rr.n == 0) {
        if (!rr.err.ok() || rr.eof) {
          // What was typed without a line end is still handed on first.
          handOn();
          if (ready_ > start_) break;
          return rr;
        }
        continue;
      }
    }
    // Apply input until something can be handed on (or the line ends).
    while (rawPos_ < rawLen_ && ready_ == start_) {
      if (!apply(raw_[rawPos_++])) {
        flushEcho();
        res.eof = true;
        return res;
      }
    }
    flushEcho();
  }
  const std::size_t n = std::min(buf.size(), ready_ - start_);
  std::memcpy(buf.data(), line_.data() + start_, n);
  securemem::wipe(std::span<uint8_t>(line_.data() + start_, n));
  start_ += n;
  if (start_ == len_) start_ = ready_ = len_ = 0;
  res.n = n;
  return res;
}

}  // namespace decapp
