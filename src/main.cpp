// Program entry: no arguments open the desktop, any argument the command line.
#include <unistd.h>

#include <string>
#include <vector>

#include "decapp/cli.h"
#include "decapp/streams.h"
#include "desktop/host.h"

int main(int argc, char** argv) {
  decapp::FdReader in(STDIN_FILENO);
  decapp::FdWriter out(STDOUT_FILENO);
  decapp::FdWriter err(STDERR_FILENO);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  errs::Error e;
  if (args.empty()) {
    e = desktop::runDesktop();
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
