// WriteSafeTerminalText over any bytes: what reaches the terminal is valid
// UTF-8 with no control character but LF and TAB and none of the invisible
// characters that reorder or hide text, in writes of at most 4096 bytes; a
// failing writer stops it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "decapp/display.h"
#include "fuzz_support.h"
#include "zorerid/text.h"

namespace {

inline constexpr errs::ErrorKind kWriterBroken{"fuzz writer broken"};

class CheckingWriter final : public decapp::Writer {
 public:
  explicit CheckingWriter(int failAt) : failAt_(failAt) {}
  decapp::WriteResult write(std::span<const uint8_t> bytes) override {
    using fuzzsupport::require;
    require(!failed_, "a write after a failed one");
    require(bytes.size() <= 4096, "a write of more than 4096 bytes");
    if (writes_++ == failAt_) {
      failed_ = true;
      return {0, errs::Error::of(kWriterBroken)};
    }
    out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {bytes.size(), {}};
  }
  const std::string& out() const { return out_; }

 private:
  int failAt_;
  int writes_ = 0;
  bool failed_ = false;
  std::string out_;
};

bool hidden(char32_t c) {
  return c == 0xAD || c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0xE0001 ||
         (c >= 0xE0020 && c <= 0xE007F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using fuzzsupport::require;
  if (size == 0) return 0;
  // Byte 0 picks the write that fails (none for values past the input's reach).
  CheckingWriter out(data[0] < 8 ? data[0] : -1);
  const errs::Error e =
      decapp::WriteSafeTerminalText(out, std::span<const uint8_t>(data + 1, size - 1));
  if (!e.ok()) require(e.is(kWriterBroken), "a failure the writer did not report");

  std::span<const uint8_t> s(reinterpret_cast<const uint8_t*>(out.out().data()), out.out().size());
  while (!s.empty()) {
    const zorerid::Rune r = zorerid::decodeRune(s);
    require(r.valid, "ill-formed UTF-8 reached the terminal");
    require(r.cp == '\n' || r.cp == '\t' || (r.cp >= 0x20 && r.cp != 0x7F), "a C0 control or DEL");
    require(r.cp < 0x80 || r.cp > 0x9F, "a C1 control");
    require(!hidden(r.cp), "an invisible format character");
    s = s.subspan(r.len);
  }
  return 0;
}
