// The shell as the Linux program carries it: the WebKitGTK shell lives in a
// module beside the executable and is loaded only when the window opens, so
// the command line needs no desktop library. The module is found through the
// executable's own path (an installed symlink resolved), never through a
// search path or the environment; a missing module or library is one
// sentence for the user.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "desktop/webkitgtk/shell_module.h"

namespace desktop {
namespace {

constexpr const char* kUseTheCommandLine = "，或使用命令行参数 (例如 --cli 或 -f 文件)";

errs::Result<std::string> modulePath() {
  std::array<char, 4096> exe{};
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size())
    return std::unexpected(errs::Error::plain(std::string("桌面界面无法启动：找不到本程序的位置") +
                                              kUseTheCommandLine));
  std::string path(exe.data(), static_cast<std::size_t>(n));
  // A replaced executable reads "<path> (deleted)"; only the folder is kept.
  path.erase(path.rfind('/') + 1);
  return path + kShellModuleFile;
}

errs::Result<std::unique_ptr<Shell>> loadShell() {
  auto path = modulePath();
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0)
    return std::unexpected(errs::Error::plain("桌面界面未安装 (缺少 " + *path +
                                              ")：请安装 kavrin-dec-desktop" + kUseTheCommandLine));
  // Kept loaded for the rest of the process: the shell's objects live in it.
  void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return std::unexpected(errs::Error::plain(
        "桌面界面无法加载 (" + std::string(why != nullptr ? why : *path) +
        ")：请安装 kavrin-dec-desktop 及其所需的 WebKitGTK 系统库" + kUseTheCommandLine));
  }
  auto entry = reinterpret_cast<ShellModuleEntry>(::dlsym(module, kShellModuleEntry));
  Shell* shell = entry != nullptr ? entry(KAVRIN_VERSION) : nullptr;
  if (shell == nullptr)
    return std::unexpected(errs::Error::plain("桌面界面模块 " + *path +
                                              " 与本程序 (v" KAVRIN_VERSION ") 不符：请重新安装 "
                                              "kavrin-dec-desktop" + kUseTheCommandLine));
  return std::unique_ptr<Shell>(shell);
}

class ModuleShell final : public Shell {
 public:
  errs::Error run(const ShellSettings& settings) override {
    auto shell = loadShell();
    if (!shell) return shell.error();
    return (*shell)->run(settings);
  }
};

}  // namespace

std::unique_ptr<Shell> newPlatformShell() { return std::make_unique<ModuleShell>(); }

}  // namespace desktop
