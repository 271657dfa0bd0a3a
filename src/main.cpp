// Program entry: no arguments open the desktop, any argument the command line.
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "decapp/cli.h"
#include "decapp/display.h"
#include "decapp/platform/process.h"
#include "decapp/streams.h"
#include "desktop/host.h"
#include "zorerid/crypto/openssl_init.h"

int main(int argc, char** argv) {
  decapp::platform::hardenProcess();  // before any secret exists
  decapp::FdReader in(STDIN_FILENO);
  decapp::FdWriter out(STDOUT_FILENO);
  decapp::FdWriter err(STDERR_FILENO);
  if (errs::Error e = zorerid::crypto::initOpenSSL(); !e.ok()) {  // before any other libcrypto call
    (void)decapp::writeText(err, "✗ " + e.message() + "\n");
    return 1;
  }

  const std::span<char*> rawArgs(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args = decapp::platform::commandLineArgs(argc, argv);
  // Both front ends run where the stack they leave behind is wiped.
  errs::Error e = decapp::platform::runOnSecretStack([&]() -> errs::Error {
    if (args.empty()) return desktop::runDesktop();
    return decapp::RunCLI(decapp::CLIOptions{std::move(args), &in, &out, &err, false,
                                             std::chrono::nanoseconds{0}, rawArgs});
  });
  if (!e.ok()) {
    // Names and paths in the message are shown escaped.
    (void)decapp::writeText(err, decapp::errorLine(e.message()));
    return 1;
  }
  return 0;
}
