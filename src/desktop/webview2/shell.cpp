// The Windows shell: the SDK's loader, the thread's COM apartment, and one
// page window run in it (page_window.h).
#include "desktop/shell.h"

#include <windows.h>

#include <memory>

#include "decapp/platform/windows_text.h"
#include "desktop/webview2/environment.h"
#include "desktop/webview2/page_window.h"

namespace desktop {
namespace {

class WebView2Shell final : public Shell {
 public:
  errs::Error run(const ShellSettings& settings) override {
    if (settings.bound == nullptr) return errs::Error::plain("桌面界面缺少桥接对象");
    auto loader = webview2::loadLoader();
    if (!loader) return loader.error();
    const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(co)) return decapp::platform::windowsError("无法初始化 COM", static_cast<DWORD>(co));
    errs::Error result;
    {
      webview2::PageWindow window(settings, *loader);
      result = window.exec();
    }
    CoUninitialize();
    return result;
  }
};

}  // namespace

std::unique_ptr<Shell> newPlatformShell() { return std::make_unique<WebView2Shell>(); }

}  // namespace desktop
