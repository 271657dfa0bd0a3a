// Program entry: no arguments open the desktop, any argument the command line.
#include <unistd.h>

#include <string>
#include <vector>

#include "decapp/cli.h"
#include "decapp/platform/console.h"
#include "decapp/streams.h"

namespace {

errs::Error runDesktop() {
#if defined(_WIN32)
  decapp::platform::detachStandaloneConsole();
  return errs::Error::plain(
      "此版本未包含 Windows 桌面界面 (WebView2)，请使用命令行参数 (例如 --cli 或 -f 文件)");
#else
  return errs::Error::plain("桌面界面尚未提供，请使用命令行参数 (例如 --cli 或 -f 文件)");
#endif
}

}  // namespace

int main(int argc, char** argv) {
  decapp::FdReader in(STDIN_FILENO);
  decapp::FdWriter out(STDOUT_FILENO);
  decapp::FdWriter err(STDERR_FILENO);

  std::vector<std::string> args = decapp::platform::commandLineArgs(argc, argv);
  errs::Error e;
  if (args.empty()) {
    e = runDesktop();
  } else {
    e = decapp::RunCLI(decapp::CLIOptions{std::move(args), &in, &out, &err, false,
                                          std::chrono::nanoseconds{0}});
  }
  if (e) {
    (void)decapp::writeText(err, "✗ " + e.message() + "\n");
    return 1;
  }
  return 0;
}
