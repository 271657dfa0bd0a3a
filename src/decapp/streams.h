// The byte streams the command line talks through: abstract, so that tests can
// run it in-process, and able to say whether they are an operating-system file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errs/error.h"
#include "zorerid/io.h"

namespace decapp {

struct WriteResult {
  std::size_t n = 0;
  errs::Error err;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult write(std::span<const uint8_t> bytes) = 0;
  // The OS handle when the stream is an operating-system file.
  virtual std::optional<int> osHandle() const { return std::nullopt; }
};

class Reader : public zorerid::ByteSource {
 public:
  virtual std::optional<int> osHandle() const { return std::nullopt; }
};

// Writes the text and reports the first failure; a short count is a failure.
errs::Error writeText(Writer& w, std::string_view text);

class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult write(std::span<const uint8_t> bytes) override;
  std::optional<int> osHandle() const override { return fd_; }

 private:
  int fd_;
};

class FdReader final : public Reader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  zorerid::ReadResult read(std::span<uint8_t> buf) override;
  std::optional<int> osHandle() const override { return fd_; }

 private:
  int fd_;
};

// Collects everything written; for tests and in-process runs.
class StringWriter final : public Writer {
 public:
  WriteResult write(std::span<const uint8_t> bytes) override;
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

}  // namespace decapp
