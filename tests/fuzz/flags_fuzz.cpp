// The command line's flag parsing over any argument list (NUL separates the
// arguments): with a redirected output the run ends after the flags with the
// version line, the usage, a flag error or the refusal of the output, and
// never reads its input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decapp/cli.h"
#include "decapp/display.h"
#include "decapp/errors.h"
#include "decapp/flags.h"
#include "fuzz_support.h"

namespace {

class UntouchableReader final : public decapp::Reader {
 public:
  zorerid::ReadResult read(std::span<uint8_t>) override {
    fuzzsupport::fail("input read before the output was accepted");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using fuzzsupport::require;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t nul = std::min(text.find('\0', at), text.size());
    args.emplace_back(text.substr(at, nul - at));
    at = nul + 1;
  }

  UntouchableReader in;
  decapp::StringWriter out;
  decapp::StringWriter err;
  const errs::Error e = decapp::RunCLI(
      decapp::CLIOptions{.Args = args, .Stdin = &in, .Stdout = &out, .Stderr = &err});
  if (e.ok()) {
    require(out.str().empty() || out.str() == decapp::versionLine(), "unexpected output");
    return 0;
  }
  require(out.str().empty(), "output beside a failure");
  if (e.is(decapp::ErrTerminalOnly)) return 0;
  // A flag error: its message first (names in it escaped), then the usage.
  require(err.str().starts_with(decapp::safeErrorText(e.message()) + "\n" +
                                decapp::usageBanner()),
          "flag error without its message and usage");
  return 0;
}
