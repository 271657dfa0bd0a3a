/*
 * Carries bytes between the stream classes and platform handles or a string, passing counts and
 * errors through; writeText turns a partial write into an error.
 */
#include "decapp/streams.h"

#include "decapp/platform/console.h"

namespace decapp {

errs::Error writeText(Writer& w, std::string_view text) {
  WriteResult r = w.write({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  // Checked before the count, so a write that failed partway reports its own cause, not "short
  // write".
  if (!r.err.ok()) return r.err;
  if (r.n != text.size()) return errs::Error::plain("short write");
  return {};
}

WriteResult FdWriter::write(std::span<const uint8_t> bytes) {
  platform::HandleWrite w = platform::writeHandle(fd_, bytes);
  return {w.n, std::move(w.err)};
}

zorerid::ReadResult FdReader::read(std::span<uint8_t> buf) { return platform::readHandle(fd_, buf); }

WriteResult StringWriter::write(std::span<const uint8_t> bytes) {
  out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return {bytes.size(), {}};
}

}  // namespace decapp
