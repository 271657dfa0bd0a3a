#include "decapp/terminal_input.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "decapp/errors.h"
#include "decapp/platform/console.h"
#include "decapp/platform/files.h"
#include "securemem/wipe.h"
#include "zorerid/errors.h"
#include "zorerid/text.h"

namespace decapp {
namespace {

constexpr std::string_view kPasteBanner =
    "=== Kavrin · 青岚密卷 (不联网 · 仅内存解密 · 显示 10 秒自动销毁) ===\n"
    "请粘贴加密密文 (以 -----END KAVRIN MESSAGE----- 结束，或单行 Base64 后按两次回车):\n";
constexpr std::string_view kPasswordPrompt = "请输入传递解密密码: ";
constexpr std::array<std::string_view, 2> kEndMarkers{"-----END KAVRIN MESSAGE-----",
                                                      "-----END ZORERID MESSAGE-----"};
// Read failures in a row after which the paste gives up with the last one.
constexpr int kMaxPasteReadFailures = 3;

errs::Error endOfInput() { return errs::Error::plain("EOF"); }

bool holdsEndMarker(std::span<const uint8_t> text) {
  std::string_view s(reinterpret_cast<const char*>(text.data()), text.size());
  return std::any_of(kEndMarkers.begin(), kEndMarkers.end(),
                     [&](std::string_view m) { return s.find(m) != std::string_view::npos; });
}

// Follows a line byte by byte and tells whether it holds only White_Space
// characters; used for a line too long to keep.
class WhiteSpaceScan {
 public:
  void feed(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
      if (!white_) return;
      pending_[plen_++] = b;
      const zorerid::Rune d = zorerid::decodeRune(std::span<const uint8_t>(pending_.data(), plen_));
      if (d.valid) {
        white_ = zorerid::isUnicodeWhiteSpace(d.cp);
        plen_ = 0;
      } else if (!couldContinue()) {
        white_ = false;
      }
    }
  }
  bool allWhite() const { return white_ && plen_ == 0; }
  ~WhiteSpaceScan() { securemem::wipe(pending_); }

 private:
  // Whether pending_ is the start of a longer UTF-8 sequence.
  bool couldContinue() const {
    const uint8_t lead = pending_[0];
    const std::size_t len = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
    if (len == 0 || plen_ >= len) return false;  // no White_Space needs four bytes
    for (std::size_t k = 1; k < plen_; ++k) {
      if ((pending_[k] & 0xC0) != 0x80) return false;
    }
    return true;
  }
  std::array<uint8_t, 4> pending_{};
  std::size_t plen_ = 0;
  bool white_ = true;
};

struct LongLine {
  bool fits = false;   // the line ended exactly where the room did
  bool blank = false;  // it did not fit but held only white space
  bool eof = false;
  errs::Error err;
};

// The line in `kept` filled all the room that was left. Reads on to tell a
// line that ends right there from one that is longer than the room.
LongLine finishLongLine(BufferedReader& in, std::span<uint8_t> kept) {
  std::array<uint8_t, 256> more{};
  LongLine res;
  LineResult lr = in.readLine(more);
  if (lr.n == 0 && !lr.full) {
    res.fits = true;
    res.eof = lr.eof;
    res.err = std::move(lr.err);
    return res;
  }
  WhiteSpaceScan scan;
  scan.feed(kept);
  securemem::wipe(kept);
  for (;;) {
    scan.feed(std::span<const uint8_t>(more.data(), lr.n));
    securemem::wipe(more);
    if (!lr.full || !scan.allWhite()) break;
    lr = in.readLine(more);
  }
  res.blank = scan.allWhite();
  res.eof = lr.eof;
  res.err = std::move(lr.err);
  return res;
}

// Removes the last character (all bytes of a UTF-8 sequence) of pw[0, n);
// returns how many bytes went.
std::size_t eraseLastCharacter(zorerid::SecretBytes& pw, std::size_t& n) {
  std::size_t removed = 0;
  while (n > 0) {
    const uint8_t b = pw.data()[--n];
    pw.data()[n] = 0;
    ++removed;
    if ((b & 0xC0) != 0x80) break;
  }
  return removed;
}

// Reads the password from the console without echo, bypassing the buffered
// reader. The console hands bytes over as they arrive, since its line mode
// would cut the line at its own limit (4095 bytes on Linux), and still turns
// Ctrl+C into a signal. The editing its line mode did is done here: Enter ends
// the password, the erase key removes the last character and the kill key
// everything typed, the end-of-input key on an empty line ends the input;
// a backspace or delete byte that arrives removes the last byte.
// The prompt is shown only once echo is off, so that nothing typed at it
// (a password manager's typing, a paste) ever shows.
errs::Result<zorerid::SecretBytes> readConsolePassword(int handle, Writer& out) {
  auto dup = platform::duplicateHandle(handle);
  if (!dup) {
    (void)writeText(out, kPasswordPrompt);
    return errs::fail(dup.error());
  }
  struct Closer {
    int fd;
    ~Closer() { platform::closeHandle(fd); }
  } closer{*dup};
  auto guard = platform::ConsoleModeGuard::enter(*dup);
  (void)writeText(out, kPasswordPrompt);
  if (!guard) return errs::fail(guard.error());
  const platform::ConsoleKeys keys = (*guard)->keys();

  zorerid::SecretBytes pw(kPasswordCapacity);
  std::size_t n = 0;
  std::size_t typedSinceEnd = 0;  // bytes since the start or the last end-of-input key
  bool tooLong = false;           // then the rest of the line is read and dropped
  uint8_t b = 0;
  struct ByteWiper {
    uint8_t& b;
    ~ByteWiper() { securemem::wipe(&b, 1); }
  } wipeByte{b};
  for (;;) {
    zorerid::ReadResult r = platform::readHandle(*dup, std::span<uint8_t>(&b, 1));
    if (!r.err.ok()) return errs::fail(std::move(r.err));
    if (r.n == 0) {
      if (n > 0 || tooLong) break;
      return errs::fail(endOfInput());
    }
    if (b == platform::kConsoleLineEnd) break;
    if (b == platform::kConsoleLineEndIgnored || tooLong) continue;
    if (b == keys.endOfInput) {
      if (typedSinceEnd == 0) {
        if (n > 0) break;
        return errs::fail(endOfInput());
      }
      typedSinceEnd = 0;
    } else if (b == keys.kill) {
      securemem::wipe(std::span<uint8_t>(pw.data(), n));
      n = typedSinceEnd = 0;
    } else if (b == keys.erase) {
      typedSinceEnd -= std::min(typedSinceEnd, eraseLastCharacter(pw, n));
    } else if (b == 0x08 || b == 0x7F) {
      if (n > 0) pw.data()[--n] = 0;
      if (typedSinceEnd > 0) --typedSinceEnd;
    } else if (n == pw.capacity()) {
      tooLong = true;
    } else {
      pw.data()[n++] = b;
      ++typedSinceEnd;
    }
  }
  if (tooLong) return errs::fail(errs::Error::of(ErrPasswordTooLong));
  pw.truncate(n);
  return pw;
}

bool isLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }

errs::Result<zorerid::SecretBytes> readLinePassword(BufferedReader& in) {
  zorerid::SecretBytes line(kPasswordLineCapacity);
  LineResult lr = in.readLine(line.storage());
  const std::size_t kept = lr.n;
  // A line that fills the room may still be a password of the longest length
  // whose line end has more CRs before its LF; any other byte beyond the room
  // makes it too long (and ends the reading: the line may never end).
  bool tooLong = false;
  while (lr.full && !tooLong) {
    std::array<uint8_t, 64> more{};
    lr = in.readLine(more);
    tooLong =
        !std::all_of(more.begin(), more.begin() + static_cast<std::ptrdiff_t>(lr.n), isLineEnd);
    securemem::wipe(more);
  }
  if (tooLong) return errs::fail(errs::Error::of(ErrPasswordTooLong));
  if (!lr.err.ok()) return errs::fail(std::move(lr.err));
  if (lr.eof && kept == 0) return errs::fail(endOfInput());
  std::size_t n = kept;
  while (n > 0 && isLineEnd(line.data()[n - 1])) --n;
  if (n > kPasswordCapacity) return errs::fail(errs::Error::of(ErrPasswordTooLong));
  line.truncate(n);  // zeroes the line end and the unused room
  return line;
}

}  // namespace

std::string cleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const platform::PathRoot root = platform::pathRoot(path);
  if (root.literal) return path;
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(path).substr(root.length);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !platform::isPathSeparator(rest[end])) ++end;
    std::string_view elem = rest.substr(0, end);
    rest = rest.substr(std::min(end + 1, rest.size()));
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!root.rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = root.prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += platform::kPathSeparator;
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

errs::Result<zorerid::SecretBytes> readBoundedFile(const std::string& path, int64_t ceiling) {
  if (path.find('\0') != std::string::npos) {
    return errs::fail(errs::Error::plain("无效的文件路径"));
  }
  const std::string clean = cleanPath(path);
  auto entry = platform::lstatPath(clean, path);
  if (!entry) return errs::fail(entry.error());
  if (!entry->isRegular) {
    return errs::fail(errs::Error::plain(path + " 不是安全的普通文件 (拒绝符号链接或设备文件)"));
  }
  auto file = platform::ReadOnlyFile::open(clean, path);
  if (!file) return errs::fail(file.error());
  auto info = file->stat();
  if (!info) return errs::fail(info.error());
  if (!info->isRegular || !platform::sameFile(*entry, *info)) {
    return errs::fail(errs::Error::plain(path + " 不是普通文件"));
  }
  const std::size_t limit = ceiling > 0 ? static_cast<std::size_t>(ceiling) : 0;
  if (info->size > ceiling) return errs::fail(errs::Error::of(ErrCiphertextTooLarge));

  // One byte of room beyond the ceiling shows a file that grew past it.
  zorerid::SecretBytes buf(limit + 1);
  std::size_t n = 0;
  while (n < buf.capacity()) {
    zorerid::ReadResult rr = file->read(buf.storage().subspan(n));
    n += rr.n;
    if (!rr.err.ok()) return errs::fail(std::move(rr.err));
    if (rr.eof) break;
  }
  if (n > limit) return errs::fail(errs::Error::of(ErrCiphertextTooLarge));
  buf.truncate(n);
  return buf;
}

errs::Result<zorerid::SecretBytes> readInteractiveCiphertext(BufferedReader& in, Writer& out) {
  (void)writeText(out, kPasteBanner);
  zorerid::SecretBytes gathered(kPasteCeiling);  // wiped whole on every way out
  std::size_t len = 0;
  int failures = 0;
  for (;;) {
    // The line is read straight into the room after what was gathered, so a
    // content line is appended where it lands and no other copy exists.
    std::span<uint8_t> room = gathered.storage().subspan(len);
    LineResult lr = in.readLine(room);
    std::span<uint8_t> line = room.first(lr.n);
    bool blank;
    if (lr.full) {
      LongLine ll = finishLongLine(in, line);
      if (!ll.fits && !ll.blank) return errs::fail(errs::Error::of(ErrCiphertextTooLarge));
      blank = ll.blank || zorerid::trimUnicodeWhiteSpace(line).empty();
      lr.eof = ll.eof;
      lr.err = std::move(ll.err);
    } else {
      blank = zorerid::trimUnicodeWhiteSpace(line).empty();
    }

    if (!blank) {
      const bool endLine = holdsEndMarker(zorerid::trimUnicodeWhiteSpace(line));
      len += line.size();
      if (endLine || lr.eof) break;
    } else {
      securemem::wipe(line);
      if (len > 0 || lr.eof) break;
    }
    if (!lr.err.ok()) {
      if (++failures >= kMaxPasteReadFailures) return errs::fail(std::move(lr.err));
    } else {
      failures = 0;
    }
  }
  if (len == 0) return errs::fail(errs::Error::of(ErrEmptyCiphertext));
  return zorerid::SecretBytes::copyOf(std::span<const uint8_t>(gathered.data(), len));
}

errs::Result<zorerid::SecretBytes> readPassword(BufferedReader& in, Writer& out,
                                                bool inputIsConsole, int inputHandle) {
  if (!inputIsConsole) {
    (void)writeText(out, kPasswordPrompt);
    return readLinePassword(in);
  }
  auto pw = readConsolePassword(inputHandle, out);
  (void)writeText(out, "\n");  // the typed Enter was not echoed
  return pw;
}

}  // namespace decapp
