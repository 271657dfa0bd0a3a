// What is typed into a console through the paste's line editing (bytes as they
// arrive, Ctrl+D and the erase keys applied here), and a password line on its
// own: the editing hands on no editing key and never more than was typed; the
// password stays within its ceiling without its line end.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decapp/buffered_reader.h"
#include "decapp/console_paste.h"
#include "decapp/terminal_input.h"
#include "fuzz_support.h"

namespace {

using fuzzsupport::require;

class NullWriter final : public decapp::Writer {
 public:
  decapp::WriteResult write(std::span<const uint8_t> bytes) override { return {bytes.size(), {}}; }
};

void consoleEditing(std::span<const uint8_t> typed, const decapp::platform::ConsoleKeys& keys) {
  // The reader reads a handle; an in-memory file stands in for the console.
  const int fd = memfd_create("fuzz-console", 0);
  require(fd >= 0, "memfd_create");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  require(write(fd, typed.data(), typed.size()) == static_cast<ssize_t>(typed.size()),
          "memfd write");
  require(lseek(fd, 0, SEEK_SET) == 0, "memfd seek");

  NullWriter echo;
  decapp::ConsolePasteReader console(fd, echo, keys);
  std::array<uint8_t, 1000> buf{};
  std::size_t total = 0;
  for (;;) {
    const zorerid::ReadResult r = console.read(buf);
    require(r.n <= buf.size(), "read count beyond the buffer");
    for (std::size_t i = 0; i < r.n; ++i) {
      // Backspace and DEL erase whatever the console's erase key is.
      require(buf[i] != keys.endOfInput && buf[i] != keys.erase && buf[i] != 0x08 && buf[i] != 0x7F,
              "an editing key handed on");
    }
    total += r.n;
    require(total <= typed.size(), "more handed on than typed");
    if (r.eof || !r.err.ok()) break;
    require(r.n > 0, "a read that hands on nothing without ending");
  }
}

void passwordLine(std::span<const uint8_t> input, uint8_t config) {
  fuzzsupport::PieceSource src(input, static_cast<uint8_t>(config >> 2), config & 2);
  decapp::BufferedReader in(src, decapp::kStdinBufferSize);
  NullWriter out;
  auto pw = decapp::readPassword(in, out, false, 0);
  if (!pw) {
    require(!pw.error().message().empty(), "password failure without a message");
    return;
  }
  require(pw->size() <= decapp::kPasswordCapacity, "password beyond its ceiling");
  require(pw->empty() || pw->span().back() != '\n', "password keeps its line end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Byte 0: bit 0 picks the console's line editing, else a password line
  // whose input ends in a read failure for bit 1, read in pieces by bits 2-7.
  const std::span<const uint8_t> input(data + 1, size - 1);
  if (data[0] & 1) {
    // With bit 1, the console's own keys (switched off for 0xFF) come first.
    decapp::platform::ConsoleKeys keys;
    if ((data[0] & 2) && input.size() >= 2) {
      keys.endOfInput = input[0] == 0xFF ? -1 : input[0];
      keys.erase = input[1] == 0xFF ? -1 : input[1];
      consoleEditing(input.subspan(2), keys);
    } else {
      consoleEditing(input, keys);
    }
  } else {
    passwordLine(input, data[0]);
  }
  return 0;
}
