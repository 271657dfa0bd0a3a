// The paste and password readers over any byte stream, as the command line
// uses them: a paste then a password line from one buffered reader, a password
// line alone, or bytes typed into a console through its line editing. Each
// hands back bytes within its ceiling or an error value.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decapp/buffered_reader.h"
#include "decapp/console_paste.h"
#include "decapp/errors.h"
#include "decapp/terminal_input.h"
#include "fuzz_support.h"

namespace {

using fuzzsupport::require;

// Ends in a read failure instead of the end of input, when asked to.
class EndingSource final : public zorerid::ByteSource {
 public:
  EndingSource(zorerid::ByteSource& inner, bool failAtEnd) : inner_(inner), fail_(failAtEnd) {}
  zorerid::ReadResult read(std::span<uint8_t> buf) override {
    zorerid::ReadResult r = inner_.read(buf);
    if (r.eof && fail_) {
      r.eof = false;
      r.err = errs::Error::plain("read: input/output error");
    }
    return r;
  }

 private:
  zorerid::ByteSource& inner_;
  bool fail_;
};

class NullWriter final : public decapp::Writer {
 public:
  decapp::WriteResult write(std::span<const uint8_t> bytes) override { return {bytes.size(), {}}; }
};

void checkPaste(const errs::Result<zorerid::SecretBytes>& paste) {
  if (paste) {
    require(!paste->empty() && paste->size() <= decapp::kPasteCeiling, "paste size out of range");
  } else {
    require(!paste.error().message().empty(), "paste failure without a message");
  }
}

void lineReaders(std::span<const uint8_t> input, uint8_t config) {
  fuzzsupport::PieceSource pieces(input, static_cast<uint8_t>(config >> 3));
  EndingSource src(pieces, config & 4);
  decapp::BufferedReader in(src, decapp::kStdinBufferSize);
  NullWriter out;
  if (!(config & 2)) {
    auto paste = decapp::readInteractiveCiphertext(in, out);
    checkPaste(paste);
    if (!paste) return;
  }
  auto pw = decapp::readPassword(in, out, false, 0);
  if (pw) {
    require(pw->size() <= decapp::kPasswordCapacity, "password beyond its ceiling");
    require(pw->empty() || pw->span().back() != '\n', "password keeps its line end");
  } else {
    require(!pw.error().message().empty(), "password failure without a message");
  }
}

// Typed bytes through the console's line editing: what is handed on never
// holds an editing key and is never more than was typed.
void consoleEditing(std::span<const uint8_t> input) {
  const int fd = memfd_create("fuzz-console", 0);
  require(fd >= 0, "memfd_create");
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  require(write(fd, input.data(), input.size()) == static_cast<ssize_t>(input.size()),
          "memfd write");
  require(lseek(fd, 0, SEEK_SET) == 0, "memfd seek");

  NullWriter echo;
  const decapp::platform::ConsoleKeys keys;
  decapp::ConsolePasteReader console(fd, echo, keys);
  std::array<uint8_t, 1000> buf{};
  std::size_t total = 0;
  for (;;) {
    const zorerid::ReadResult r = console.read(buf);
    require(r.n <= buf.size(), "read count beyond the buffer");
    for (std::size_t i = 0; i < r.n; ++i) {
      require(buf[i] != keys.endOfInput && buf[i] != keys.erase && buf[i] != 0x08,
              "an editing key handed on");
    }
    total += r.n;
    require(total <= input.size(), "more handed on than typed");
    if (r.eof || r.err) break;
    require(r.n > 0, "a read that hands on nothing without ending");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Byte 0: bit 0 picks the console's line editing, else bit 1 a password
  // line alone (the paste's 8 MiB room makes it the slow case); bit 2 makes
  // the input end in a read failure and bits 3-7 shape the reads.
  const std::span<const uint8_t> input(data + 1, size - 1);
  if (data[0] & 1) {
    consoleEditing(input);
  } else {
    lineReaders(input, data[0]);
  }
  return 0;
}
