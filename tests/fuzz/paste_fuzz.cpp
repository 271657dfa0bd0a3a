// The paste reader and then the password line over one byte stream, as the
// command line reads a redirected input: a paste within its 8 MiB ceiling or
// an error value, then a password within its ceiling without its line end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decapp/buffered_reader.h"
#include "decapp/terminal_input.h"
#include "fuzz_support.h"

namespace {

class NullWriter final : public decapp::Writer {
 public:
  decapp::WriteResult write(std::span<const uint8_t> bytes) override { return {bytes.size(), {}}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using fuzzsupport::require;
  if (size == 0) return 0;
  // Byte 0: bit 0 makes the input end in a read failure; bits 1-7 shape the reads.
  fuzzsupport::PieceSource src(std::span<const uint8_t>(data + 1, size - 1),
                               static_cast<uint8_t>(data[0] >> 1), data[0] & 1);
  decapp::BufferedReader in(src, decapp::kStdinBufferSize);
  NullWriter out;

  auto paste = decapp::readInteractiveCiphertext(in, out);
  if (!paste) {
    require(!paste.error().message().empty(), "paste failure without a message");
    return 0;
  }
  require(!paste->empty() && paste->size() <= decapp::kPasteCeiling, "paste size out of range");
  require(paste->size() < size, "a paste longer than the input");

  auto pw = decapp::readPassword(in, out, false, 0);
  if (!pw) {
    require(!pw.error().message().empty(), "password failure without a message");
    return 0;
  }
  require(pw->size() <= decapp::kPasswordCapacity, "password beyond its ceiling");
  require(pw->empty() || pw->span().back() != '\n', "password keeps its line end");
  return 0;
}
