// The shell as the Linux program carries it: the WebKitGTK shell lives in a
// module beside the executable and is loaded only when the window opens, so
// the command line needs no desktop library. The module is found through the
// executable's own path (an installed symlink resolved), never through a
// search path or the environment; a missing module or library is one
// sentence for the user. What runs as code from beside the executable (the
// module here, the web-process extension in the web process) is taken only
// from folders no other user can change, and the module is loaded through
// the descriptor that was checked.
#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>

#include "desktop/platform/trusted_folder.h"
#include "desktop/webkitgtk/shell_module.h"

namespace desktop {
namespace {

constexpr const char* kUseTheCommandLine = "，或使用命令行参数 (例如 --cli 或 -f 文件)";

errs::Result<std::string> executableFolder() {
  std::array<char, 4096> exe{};
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size())
    return std::unexpected(errs::Error::plain(std::string("桌面界面无法启动：找不到本程序的位置") +
                                              kUseTheCommandLine));
  std::string path(exe.data(), static_cast<std::size_t>(n));
  // A replaced executable reads "<path> (deleted)"; only the folder is kept.
  path.erase(path.rfind('/'));
  return path;
}

errs::Error cannotLoad(const std::string& why) {
  return errs::Error::plain("桌面界面无法加载 (" + why +
                            ")：请安装 kavrin-dec-desktop 及其所需的 WebKitGTK 系统库" +
                            kUseTheCommandLine);
}

// The module, in the executable's folder (already found to be one only root
// or we can change).
errs::Result<TrustedFd> openModule(const TrustedFd& dir, const std::string& folder) {
  const std::string path = folder + "/" + kShellModuleFile;
  auto module = openTrustedFile(dir, folder, kShellModuleFile);
  if (!module && module.error().is(ErrTrustedFileMissing))
    return std::unexpected(errs::Error::plain("桌面界面未安装 (缺少 " + path +
                                              ")：请安装 kavrin-dec-desktop" + kUseTheCommandLine));
  if (!module) return std::unexpected(cannotLoad(module.error().message()));
  return module;
}

errs::Result<std::unique_ptr<Shell>> loadShell() {
  auto folder = executableFolder();
  if (!folder) return std::unexpected(folder.error());
  auto dir = openTrustedFolder(*folder);
  if (!dir) return std::unexpected(cannotLoad(dir.error().message()));
  auto module = openModule(*dir, *folder);
  if (!module) return std::unexpected(module.error());
  const std::string path = *folder + "/" + kShellModuleFile;
  // Kept loaded for the rest of the process: the shell's objects live in it.
  const std::string loaded = module->procPath();
  void* handle = ::dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::string text = why != nullptr ? why : path;
    // The loader names the descriptor; the user knows the file.
    if (text.starts_with(loaded)) text.replace(0, loaded.size(), path);
    return std::unexpected(cannotLoad(text));
  }
  // The web process's folder beside it, checked in the same way before the
  // shell can start a web process (a missing library is reported first).
  if (errs::Error e =
          checkTrustedSingleFileFolder(*dir, *folder, kWebExtensionFolder, kWebExtensionFile);
      !e.ok())
    return std::unexpected(cannotLoad(e.message()));
  auto entry = reinterpret_cast<ShellModuleEntry>(::dlsym(handle, kShellModuleEntry));
  Shell* shell = entry != nullptr ? entry(KAVRIN_VERSION) : nullptr;
  if (shell == nullptr)
    return std::unexpected(errs::Error::plain("桌面界面模块 " + path +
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
