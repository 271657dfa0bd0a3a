// The shell of a system without a supported web view: it cannot open a window.
#include "desktop/shell.h"

namespace desktop {
namespace {

class UnavailableShell final : public Shell {
 public:
  errs::Error run(const ShellSettings&) override {
    return errs::Error::plain(
        "桌面界面在此系统上尚不可用，请使用命令行参数 (例如 --cli 或 -f 文件)");
  }
};

}  // namespace

std::unique_ptr<Shell> newPlatformShell() { return std::make_unique<UnavailableShell>(); }

}  // namespace desktop
