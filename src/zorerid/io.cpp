/*
 * Fills a buffer from a source that may return short reads, and serves bytes held in memory as
 * such a source. readFull adds each read's count before testing for error or end, so bytes
 * delivered alongside either still count.
 */
#include "zorerid/io.h"

#include <algorithm>
#include <cstring>

namespace zorerid {

ReadResult readFull(ByteSource& src, std::span<uint8_t> buf) {
  ReadResult total;
  while (total.n < buf.size()) {
    ReadResult r = src.read(buf.subspan(total.n));
    total.n += r.n;
    if (!r.err.ok()) {
      total.err = std::move(r.err);
      return total;
    }
    if (r.eof) {
      total.eof = true;
      return total;
    }
  }
  return total;
}

ReadResult MemorySource::read(std::span<uint8_t> buf) {
  ReadResult r;
  const std::size_t left = data_.size() - pos_;
  if (left == 0) {
    r.eof = true;
    return r;
  }
  r.n = std::min(left, buf.size());
  if (r.n != 0) std::memcpy(buf.data(), data_.data() + pos_, r.n);
  pos_ += r.n;
  return r;
}

}  // namespace zorerid
