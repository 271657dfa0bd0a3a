// Test doubles for the engine's byte source, byte sink and wipe observer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorerid/io.h"
#include "zorerid/wipe_observer.h"

namespace testsupport {

// Records every write separately (sizes and bytes); can refuse the write
// numbered failOn (1-based) with `failure`.
class RecordingSink final : public zorerid::ByteSink {
 public:
  RecordingSink() = default;
  RecordingSink(int failOn, zorerid::Error failure)
      : failOn_(failOn), failure_(std::move(failure)) {}

  zorerid::Error write(std::span<const uint8_t> bytes) override {
    ++calls;
    if (calls == failOn_) return failure_;
    writes.push_back(bytes.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
    return {};
  }

  int calls = 0;
  std::vector<std::size_t> writes;
  std::vector<uint8_t> data;

 private:
  int failOn_ = 0;
  zorerid::Error failure_;
};

// Serves bytes at most `step` at a time; after `failAfter` bytes it fails
// with `failure` instead of ending (when failAfter is set). Counts reads.
class ScriptedSource final : public zorerid::ByteSource {
 public:
  explicit ScriptedSource(std::span<const uint8_t> data, std::size_t step = SIZE_MAX)
      : data_(data.begin(), data.end()), step_(step) {}
  ScriptedSource& failAfter(std::size_t n, zorerid::Error failure) {
    failAfter_ = n;
    failure_ = std::move(failure);
    return *this;
  }

  zorerid::ReadResult read(std::span<uint8_t> buf) override {
    ++reads;
    zorerid::ReadResult r;
    std::size_t end = data_.size();
    if (failAfter_ != SIZE_MAX) end = std::min(end, failAfter_);
    if (pos_ == end) {
      if (failAfter_ != SIZE_MAX && pos_ == failAfter_) {
        r.err = failure_;
      } else {
        r.eof = true;
      }
      return r;
    }
    r.n = std::min({buf.size(), step_, end - pos_});
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(pos_), r.n, buf.begin());
    pos_ += r.n;
    return r;
  }

  std::size_t consumed() const { return pos_; }
  int reads = 0;

 private:
  std::vector<uint8_t> data_;
  std::size_t step_;
  std::size_t pos_ = 0;
  std::size_t failAfter_ = SIZE_MAX;
  zorerid::Error failure_;
};

// Records what each zeroed piece of storage held once its owner had zeroed it.
class RecordingObserver final : public zorerid::WipeObserver {
 public:
  struct Event {
    std::string what;
    std::size_t size;
    bool allZero;
  };
  void wiped(std::string_view what, std::span<const uint8_t> bytes) override {
    events.push_back({std::string(what), bytes.size(),
                      std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.what);
    return out;
  }
  bool allZero() const {
    return std::all_of(events.begin(), events.end(), [](const Event& e) { return e.allZero; });
  }
  std::vector<Event> events;
};

}  // namespace testsupport
