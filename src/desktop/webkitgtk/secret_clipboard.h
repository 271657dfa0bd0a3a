// The clipboard as the copy button writes it: the text under the usual text
// targets beside "x-kde-passwordManagerHint" = "secret", which clipboard
// managers take as "keep no copy", and never handed to a clipboard manager
// at exit. The window's copy of the text is wiped once the clipboard lets it
// go (another program took the clipboard over, or the window released it).
#pragma once

#include <cstdint>
#include <span>

namespace desktop::webkitgtk {

// On the UI thread. False when the clipboard refused.
bool copySecretText(std::span<const uint8_t> text);
// Gives the clipboard up if it still holds our text, wiping our copy; the
// text leaves with the program.
void releaseSecretClipboard();

}  // namespace desktop::webkitgtk
