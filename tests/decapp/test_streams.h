// Test-only streams for running the command line in-process.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decapp/streams.h"

namespace decapp::testutil {

// Reads from fixed text, at most `piece` bytes per read; can fail instead of ending.
class TextReader final : public Reader {
 public:
  explicit TextReader(std::string text, std::size_t piece = SIZE_MAX)
      : text_(std::move(text)), piece_(piece) {}
  zorerid::ReadResult read(std::span<uint8_t> buf) override {
    ++reads_;
    zorerid::ReadResult r;
    const std::size_t n = std::min({buf.size(), text_.size() - pos_, piece_});
    std::memcpy(buf.data(), text_.data() + pos_, n);
    pos_ += n;
    r.n = n;
    if (pos_ == text_.size() && n == 0) {
      if (failAtEnd_) {
        r.err = errs::Error::plain("read: input/output error");
      } else {
        r.eof = true;
      }
    }
    return r;
  }
  void failAtEnd() { failAtEnd_ = true; }
  int reads() const { return reads_; }

 private:
  std::string text_;
  std::size_t piece_;
  std::size_t pos_ = 0;
  int reads_ = 0;
  bool failAtEnd_ = false;
};

// Records every write; may fail from the k-th write on or report short counts.
class RecordingWriter final : public Writer {
 public:
  WriteResult write(std::span<const uint8_t> bytes) override {
    sizes.push_back(bytes.size());
    if (failFrom >= 0 && static_cast<int>(sizes.size()) > failFrom) {
      return {0, errs::Error::plain("write: broken pipe")};
    }
    std::size_t n = shortBy > 0 && bytes.size() >= shortBy ? bytes.size() - shortBy : bytes.size();
    out.append(reinterpret_cast<const char*>(bytes.data()), n);
    return {n, {}};
  }
  std::string out;
  std::vector<std::size_t> sizes;
  int failFrom = -1;        // writes with this index and later fail
  std::size_t shortBy = 0;  // report this many bytes fewer than given
};

}  // namespace decapp::testutil
