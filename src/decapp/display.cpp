#include "decapp/display.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "decapp/platform/console.h"
#include "decapp/platform/events.h"
#include "decapp/vault.h"
#include "securemem/wipe.h"
#include "zorerid/errors.h"
#include "zorerid/text.h"

namespace decapp {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr std::size_t kScratchSize = 4096;
// The longest form of one character is 12 bytes ('\U000e0001').
constexpr std::size_t kFlushWhenFree = 16;

constexpr std::string_view kHeader = "\n✓ 完整性验证成功。原数据 (仅驻留内存):\n\n";
constexpr std::string_view kEraseScreen = "\x1b[2J\x1b[3J\x1b[H";
constexpr std::string_view kCleared = "✓ 原数据已从内存与终端屏幕自动清除。\n";
constexpr std::string_view kNotErased =
    "⚠ 原数据已从内存清除，但终端屏幕未能清除：请立即关闭此窗口。\n";

struct Range {
  char32_t lo;
  char32_t hi;
};

// Unicode general category Cf (format characters), sorted.
constexpr std::array<Range, 21> kFormatChars{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool isFormatChar(char32_t r) {
  for (const Range& x : kFormatChars) {
    if (r < x.lo) return false;
    if (r <= x.hi) return true;
  }
  return false;
}

bool mustEscape(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F) || isFormatChar(r); }

// Appends the quoted escape of r; returns the bytes written.
std::size_t appendEscape(uint8_t* dst, char32_t r) {
  static constexpr std::array<std::pair<char32_t, char>, 5> kNamed{
      {{0x07, 'a'}, {0x08, 'b'}, {0x0B, 'v'}, {0x0C, 'f'}, {0x0D, 'r'}}};
  char tmp[16];
  int k = 0;
  for (const auto& [code, letter] : kNamed) {
    if (r == code) k = std::snprintf(tmp, sizeof tmp, "'\\%c'", letter);
  }
  const auto v = static_cast<unsigned>(r);
  if (k == 0) {
    if (r < 0x20 || r == 0x7F) {
      k = std::snprintf(tmp, sizeof tmp, "'\\x%02x'", v);
    } else if (r <= 0xFFFF) {
      k = std::snprintf(tmp, sizeof tmp, "'\\u%04x'", v);
    } else {
      k = std::snprintf(tmp, sizeof tmp, "'\\U%08x'", v);
    }
  }
  std::memcpy(dst, tmp, static_cast<std::size_t>(k));
  securemem::wipe(tmp, sizeof tmp);
  return static_cast<std::size_t>(k);
}

std::size_t appendUtf8(uint8_t* dst, char32_t r) {
  if (r < 0x80) {
    dst[0] = static_cast<uint8_t>(r);
    return 1;
  }
  if (r < 0x800) {
    dst[0] = static_cast<uint8_t>(0xC0 | (r >> 6));
    dst[1] = static_cast<uint8_t>(0x80 | (r & 0x3F));
    return 2;
  }
  if (r < 0x10000) {
    dst[0] = static_cast<uint8_t>(0xE0 | (r >> 12));
    dst[1] = static_cast<uint8_t>(0x80 | ((r >> 6) & 0x3F));
    dst[2] = static_cast<uint8_t>(0x80 | (r & 0x3F));
    return 3;
  }
  dst[0] = static_cast<uint8_t>(0xF0 | (r >> 18));
  dst[1] = static_cast<uint8_t>(0x80 | ((r >> 12) & 0x3F));
  dst[2] = static_cast<uint8_t>(0x80 | ((r >> 6) & 0x3F));
  dst[3] = static_cast<uint8_t>(0x80 | (r & 0x3F));
  return 4;
}

errs::Error writeChunk(Writer& out, std::span<uint8_t> chunk) {
  WriteResult wr = out.write(chunk);
  securemem::wipe(chunk);
  if (!wr.err.ok()) return wr.err;
  if (wr.n != chunk.size()) return errs::Error::plain("short write");
  return {};
}

// The countdown line's forms, longest first: the text around the seconds.
struct CountdownForm {
  std::string_view before;
  std::string_view after;
};
constexpr std::array<CountdownForm, 5> kCountdownForms{{
    {"⏱ 原数据将在 ", " 秒后自动从内存与屏幕销毁 (Ctrl+C 立即清除)...   "},
    {"⏱ ", " 秒后自动销毁 (Ctrl+C 立即清除)"},
    {"⏱ ", " 秒 (Ctrl+C 清除)"},
    {"", " 秒 Ctrl+C"},
    {"", ""},
}};

// Console columns of one of the texts above: every character outside ASCII
// in them is wide (the clock sign is taken as wide too, as many fonts draw it).
std::size_t textColumns(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if (c < 0x80) {
      n += 1;
    } else if ((c & 0xC0) != 0x80) {
      n += 2;
    }
  }
  return n;
}

// The countdown, after a carriage return, in the longest form that takes
// fewer columns than the console has (a line that fills the console wraps on
// some), with blanks over the rest of a longer line shown before (`shown`
// columns, updated). With the width unknown (0), the full form. Empty when not
// even the seconds fit.
std::string countdownLine(int64_t seconds, int columns, std::size_t& shown) {
  char num[24];
  std::snprintf(num, sizeof num, "%2lld", static_cast<long long>(seconds));
  const std::size_t room =
      columns > 0 ? static_cast<std::size_t>(columns) - 1 : std::numeric_limits<std::size_t>::max();
  for (const CountdownForm& form : kCountdownForms) {
    std::string text = std::string(form.before) + num + std::string(form.after);
    const std::size_t width = textColumns(text);
    if (width > room) continue;
    const std::size_t cover = std::min(shown, room);
    if (cover > width) text.append(cover - width, ' ');
    shown = std::max(width, cover);
    return "\r" + text;
  }
  return {};
}

// Runs a callable when the scope ends.
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace

errs::Error WriteSafeTerminalText(Writer& out, std::span<const uint8_t> bytes) {
  zorerid::SecretBytes scratch(kScratchSize);  // wiped whole when it goes
  std::size_t used = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    const zorerid::Rune d = zorerid::decodeRune(bytes.subspan(i));
    const char32_t r = d.cp;
    i += d.len;
    uint8_t* dst = scratch.data() + used;
    if (r == '\r' && i < bytes.size() && bytes[i] == '\n') continue;
    if (r == '\n' || r == '\t') {
      *dst = static_cast<uint8_t>(r);
      used += 1;
    } else if (mustEscape(r)) {
      used += appendEscape(dst, r);
    } else {
      used += appendUtf8(dst, r);
    }
    if (kScratchSize - used <= kFlushWhenFree) {
      if (errs::Error e = writeChunk(out, scratch.storage().first(used)); !e.ok()) return e;
      used = 0;
    }
  }
  if (used > 0) return writeChunk(out, scratch.storage().first(used));
  return {};
}

std::string safeErrorText(std::string_view text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::string out;
  out.reserve(text.size());
  std::array<uint8_t, 16> one{};
  for (std::size_t i = 0; i < bytes.size();) {
    const zorerid::Rune d = zorerid::decodeRune(bytes.subspan(i));
    i += d.len;
    const bool escape = mustEscape(d.cp) || d.cp == '\n' || d.cp == '\t';
    const std::size_t n = escape ? appendEscape(one.data(), d.cp) : appendUtf8(one.data(), d.cp);
    out.append(reinterpret_cast<const char*>(one.data()), n);
  }
  return out;
}

std::string errorLine(std::string_view message) { return "✗ " + safeErrorText(message) + "\n"; }

nanoseconds tickerPeriod(nanoseconds ttl) {
  if (ttl >= std::chrono::seconds(1)) return milliseconds(250);
  if (ttl.count() / 2 > 0) return nanoseconds(ttl.count() / 2);
  return milliseconds(1);
}

int64_t secondsLeft(nanoseconds remaining) {
  if (remaining.count() < 0) remaining = nanoseconds(0);
  return (remaining + milliseconds(999)) / std::chrono::seconds(1);
}

errs::Error displayAndAutoClear(Writer& out, const std::function<void()>& wipeAll,
                                zorerid::SecretBytes& plaintext, nanoseconds ttl) {
  // Declared in the order opposite to their stopping: the notification is the
  // last thing to go, after the clean-up, so an interrupt cannot cut it short.
  auto notifier = platform::InterruptNotifier::start();
  if (!notifier) return notifier.error();
  platform::TerminalSequencesGuard sequences(out.osHandle());
  ScopeExit cleanup([&] {
    wipeAll();
    securemem::wipe(plaintext.span());
    // Where the console would print the sequences as text, its own
    // functions erase it; success is claimed only when one of them worked.
    const bool erased = sequences.sequencesWork()
                            ? writeText(out, kEraseScreen).ok()
                            : out.osHandle() && platform::eraseConsoleBuffer(*out.osHandle());
    (void)writeText(out, erased ? kCleared : kNotErased);
  });
  std::unique_ptr<platform::Timer> ticker;
  std::unique_ptr<platform::Timer> timer;

  if (errs::Error e = writeText(out, kHeader); !e.ok()) return e;
  if (errs::Error e = WriteSafeTerminalText(out, plaintext.span()); !e.ok()) return e;
  (void)writeText(out, "\n\n");

  const auto deadline = std::chrono::steady_clock::now() + ttl;
  auto t = platform::Timer::startTicker(tickerPeriod(ttl));
  if (!t) return t.error();
  ticker = std::move(*t);
  t = platform::Timer::startOneShot(ttl);
  if (!t) return t.error();
  timer = std::move(*t);

  std::array<platform::Waitable*, 3> sources{ticker.get(), timer.get(), notifier->get()};
  int64_t left = secondsLeft(deadline - std::chrono::steady_clock::now());
  std::size_t shown = 0;  // columns of the countdown line on the console
  for (;;) {
    // Asked again on every redraw, so that the line follows a resize.
    const int columns = out.osHandle() ? platform::consoleColumns(*out.osHandle()) : 0;
    const std::string line = countdownLine(left, columns, shown);
    if (!line.empty()) (void)writeText(out, line);
    auto which = platform::waitFirst(sources);
    if (!which) return which.error();
    if (*which != 0) break;
    ticker->consume();
    left = secondsLeft(deadline - std::chrono::steady_clock::now());
  }
  return {};
}

errs::Error displayAndAutoClear(Writer& out, Vault& vault, zorerid::SecretBytes& plaintext,
                                nanoseconds ttl) {
  return displayAndAutoClear(
      out, [&vault] { vault.WipeAll(); }, plaintext, ttl);
}

}  // namespace decapp
