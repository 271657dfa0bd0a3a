// The timed console display: shows a decrypted result with every control and
// invisible format character made visible, counts the seconds down on one
// line, and on time-out or an interrupt wipes the result from memory and from
// the screen and its scroll-back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "decapp/streams.h"
#include "errs/error.h"
#include "zorerid/secret_bytes.h"

namespace decapp {

class Vault;

// Writes bytes in their safe form, in writes of at most 4096 bytes: control
// characters and format characters (Cf) become quoted escapes, each invalid
// UTF-8 byte becomes U+FFFD, CR LF becomes LF. Returns the first write failure.
errs::Error WriteSafeTerminalText(Writer& out, std::span<const uint8_t> bytes);

// The text with what WriteSafeTerminalText would escape escaped the same way,
// and line feeds and tabs too: a name or path inside a one-line message can
// then neither act on the console nor break or forge lines.
std::string safeErrorText(std::string_view text);
// The line shown for a failure: "✗ ", the message made safe, a line break.
std::string errorLine(std::string_view message);

// Shows plaintext for ttl, then runs the clean-up: wipeAll(), zero plaintext,
// erase the screen and scroll-back, final line. Ctrl+C, Ctrl+\, Ctrl+Z, a
// hang-up or a terminate request ends the wait early. Returns the write error
// of the header or plaintext.
errs::Error displayAndAutoClear(Writer& out, const std::function<void()>& wipeAll,
                                zorerid::SecretBytes& plaintext, std::chrono::nanoseconds ttl);
errs::Error displayAndAutoClear(Writer& out, Vault& vault, zorerid::SecretBytes& plaintext,
                                std::chrono::nanoseconds ttl);

// The countdown's redraw period for a time-to-live.
std::chrono::nanoseconds tickerPeriod(std::chrono::nanoseconds ttl);
// Whole seconds shown for the time left, rounded up.
int64_t secondsLeft(std::chrono::nanoseconds remaining);

}  // namespace decapp
