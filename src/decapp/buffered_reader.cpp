/*
 * Serves plain and line reads from one buffer whose unread bytes lie between r_ and w_. fill()
 * adds bytes at w_ and take() removes them at r_. Both kinds of read share the pending end or
 * failure, so whichever call uses up the bytes before it reports it, once.
 */
#include "decapp/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "securemem/wipe.h"
#include "zorerid/errors.h"

namespace decapp {
namespace {

// A source that keeps returning nothing, without ending or failing, is not
// read forever.
constexpr int kMaxEmptyReads = 100;

}  // namespace

BufferedReader::BufferedReader(zorerid::ByteSource& src, std::size_t size)
    : src_(src), buf_(size == 0 ? kStdinBufferSize : size) {}

void BufferedReader::fill() {
  // Rewinding frees the whole capacity; with w_ left at the end, the source would be offered an
  // empty span.
  if (r_ == w_) r_ = w_ = 0;
  if (r_ > 0) {
    std::memmove(buf_.data(), buf_.data() + r_, w_ - r_);
    // The move leaves stale copies behind. With r_ 3 and w_ 10, seven bytes move to the front and
    // offsets 7 to 9 are wiped.
    securemem::wipe(std::span<uint8_t>(buf_.data() + (w_ - r_), r_));
    w_ -= r_;
    r_ = 0;
  }
  for (int i = 0; i < kMaxEmptyReads; ++i) {
    zorerid::ReadResult rr = src_.read(std::span<uint8_t>(buf_.data() + w_, buf_.capacity() - w_));
    w_ += rr.n;
    if (!rr.err.ok()) pendingErr_ = std::move(rr.err);
    if (rr.eof) pendingEof_ = true;
    if (rr.n > 0 || hasPending()) return;
  }
  pendingErr_ = errs::Error::plain("multiple Read calls return no data or error");
}

void BufferedReader::take(uint8_t* dst, std::size_t n) {
  std::memcpy(dst, buf_.data() + r_, n);
  securemem::wipe(std::span<uint8_t>(buf_.data() + r_, n));
  r_ += n;
}

zorerid::ReadResult BufferedReader::read(std::span<uint8_t> buf) {
  zorerid::ReadResult res;
  if (buf.empty()) return res;
  if (r_ == w_ && !hasPending()) {
    // Skips the copy for large reads, but only with nothing buffered or pending, which would
    // otherwise be overtaken.
    if (buf.size() >= buf_.capacity()) return src_.read(buf);
    fill();
  }
  std::size_t n = std::min(buf.size(), w_ - r_);
  take(buf.data(), n);
  res.n = n;
  if (r_ == w_) {
    res.eof = std::exchange(pendingEof_, false);
    res.err = std::exchange(pendingErr_, errs::Error{});
  }
  return res;
}

LineResult BufferedReader::readLine(std::span<uint8_t> dst) {
  LineResult res;
  for (;;) {
    if (r_ < w_) {
      const uint8_t* start = buf_.data() + r_;
      std::size_t avail = w_ - r_;
      const void* lf = std::memchr(start, '\n', avail);
      std::size_t upto =
          lf ? static_cast<std::size_t>(static_cast<const uint8_t*>(lf) - start) + 1 : avail;
      // With "ab\n" buffered and room for 2, upto is 3 and n is 2, so the LF waits for the next
      // call.
      std::size_t n = std::min(upto, dst.size() - res.n);
      take(dst.data() + res.n, n);
      res.n += n;
      if (lf && n == upto) {
        res.ended = true;
        return res;
      }
    }
    // Checked after the LF, so a line that fits exactly counts as ended. An empty dst returns here
    // without touching the source.
    if (res.n == dst.size()) {
      res.full = true;
      return res;
    }
    if (hasPending()) {
      res.eof = std::exchange(pendingEof_, false);
      res.err = std::exchange(pendingErr_, errs::Error{});
      return res;
    }
    fill();
  }
}

}  // namespace decapp
