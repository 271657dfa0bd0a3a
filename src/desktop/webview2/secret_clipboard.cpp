#include "desktop/webview2/secret_clipboard.h"

#include <climits>

#include "securemem/wipe.h"

namespace desktop::webview2 {
namespace {

// A moveable global block for the clipboard, freed (zeroed first) unless the
// clipboard took it.
class ClipboardBlock {
 public:
  explicit ClipboardBlock(SIZE_T bytes) : h_(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes)) {}
  ClipboardBlock(const ClipboardBlock&) = delete;
  ClipboardBlock& operator=(const ClipboardBlock&) = delete;
  ~ClipboardBlock() {
    if (h_ == nullptr) return;
    if (void* p = GlobalLock(h_)) {
      securemem::wipe(p, GlobalSize(h_));
      GlobalUnlock(h_);
    }
    GlobalFree(h_);
  }
  HGLOBAL get() const { return h_; }
  // Hands the block to the clipboard under format.
  bool giveTo(UINT format) {
    if (h_ == nullptr || format == 0 || SetClipboardData(format, h_) == nullptr) return false;
    h_ = nullptr;
    return true;
  }

 private:
  HGLOBAL h_;
};

// A DWORD 0 under a registered format's name.
bool putNo(const wchar_t* name) {
  ClipboardBlock block(sizeof(DWORD));
  return block.get() != nullptr && block.giveTo(RegisterClipboardFormatW(name));
}

}  // namespace

bool copySecretText(HWND owner, std::span<const uint8_t> text) {
  if (text.size() > INT_MAX) return false;
  const auto* utf8 = reinterpret_cast<const char*>(text.data());
  const int n = text.empty() ? 0
                             : MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(text.size()),
                                                   nullptr, 0);
  if (!text.empty() && n <= 0) return false;
  ClipboardBlock unicode((static_cast<SIZE_T>(n) + 1) * sizeof(wchar_t));
  if (unicode.get() == nullptr) return false;
  auto* wide = static_cast<wchar_t*>(GlobalLock(unicode.get()));
  if (wide == nullptr) return false;
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8, static_cast<int>(text.size()), wide, n);
  GlobalUnlock(unicode.get());

  if (!OpenClipboard(owner)) return false;
  bool ok = EmptyClipboard() != FALSE;
  // The marks first, so no clipboard viewer sees the text without them.
  ok = ok && putNo(kExcludeFromMonitoringFormat);
  ok = ok && putNo(kHistoryFormat);
  ok = ok && putNo(kCloudFormat);
  ok = ok && unicode.giveTo(CF_UNICODETEXT);
  if (!ok) EmptyClipboard();
  CloseClipboard();
  return ok;
}

}  // namespace desktop::webview2
