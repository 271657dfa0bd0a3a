#include "decapp/cli.h"

#include <cstring>
#include <memory>
#include <optional>

#include "decapp/buffered_reader.h"
#include "decapp/console_paste.h"
#include "decapp/display.h"
#include "decapp/errors.h"
#include "decapp/explain.h"
#include "decapp/flags.h"
#include "decapp/password_tries.h"
#include "decapp/platform/console.h"
#include "decapp/terminal_input.h"
#include "decapp/vault.h"
#include "securemem/wipe.h"
#include "zorerid/limits.h"
#include "zorerid/secret_bytes.h"

namespace decapp {
namespace {

#if defined(_WIN32)
constexpr const char* kDesktopShells = "Windows: WebView2";
#else
constexpr const char* kDesktopShells = "Linux: WebKitGTK · Windows: WebView2";
#endif

struct Flags {
  bool cli = false;
  std::string c;
  std::string f;
  bool version = false;
};

constexpr std::chrono::seconds kDefaultDisplayTTL{10};

bool isConsoleStream(const std::optional<int>& handle) {
  return handle.has_value() && platform::isConsole(*handle);
}

// Pastes from a console go through byte-by-byte input, so that a long line is
// not cut at the console's line limit; the console's settings come back when
// the paste ends. If the console refuses the change, its line mode is used.
errs::Result<zorerid::SecretBytes> readConsolePaste(int handle, BufferedReader& lineReader,
                                                    Writer& out) {
  auto guard = platform::ConsoleModeGuard::enter(handle);
  if (!guard) return readInteractiveCiphertext(lineReader, out);
  ConsolePasteReader console(handle, out, (*guard)->keys());
  BufferedReader pasted(console, kStdinBufferSize);
  return readInteractiveCiphertext(pasted, out);
}

errs::Result<zorerid::SecretBytes> gatherCiphertext(const Flags& flags, BufferedReader& in,
                                                    Writer& out, bool inputIsConsole,
                                                    int inputHandle) {
  if (!flags.f.empty()) return readBoundedFile(flags.f, kCiphertextFileCeiling);
  if (!flags.c.empty()) {
    return zorerid::SecretBytes::copyOf(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(flags.c.data()), flags.c.size()));
  }
  if (inputIsConsole) return readConsolePaste(inputHandle, in, out);
  return readInteractiveCiphertext(in, out);
}

// Overwrites every -c value, once copied into flags, in the argument strings
// the process was started with and in the parsed copy of them.
void scrubTextArguments(const FlagSet& fs, CLIOptions& opts) {
  for (const FlagSet::ValuePosition& at : fs.valuePositions("c")) {
    if (at.arg >= opts.Args.size()) continue;
    std::string& parsed = opts.Args[at.arg];
    if (at.offset > parsed.size()) continue;
    if (at.arg < opts.RawArgs.size() && opts.RawArgs[at.arg] != nullptr &&
        std::strlen(opts.RawArgs[at.arg]) == parsed.size()) {
      securemem::wipe(opts.RawArgs[at.arg] + at.offset, parsed.size() - at.offset);
    }
    securemem::wipe(parsed.data() + at.offset, parsed.size() - at.offset);
  }
}

}  // namespace

std::string usageBanner() {
  return std::string(
             "Kavrin · 青岚密卷 — 离线解密客户端 (不联网 · 仅内存解密 · 10 秒自动销毁)\n"
             "\n"
             "用法:\n"
             "  kavrin-dec                   启动离线桌面解密界面 (") +
         kDesktopShells +
         ")\n"
         "  kavrin-dec --cli             启动终端交互式解密模式\n"
         "  kavrin-dec -f msg.kvenc      读取密文文件并在终端内存解密显示 10 秒后自动清除\n"
         "  kavrin-dec -c \"<密文>\"       传入密文并在终端内存解密显示 10 秒后自动清除\n"
         "\n"
         "参数:\n";
}

std::string versionLine() {
  return std::string("kavrin-dec v" KAVRIN_VERSION " (Kavrin 青岚密卷 · ") + KAVRIN_WEB_DOMAIN +
         " · offline · MLKEM768-X25519 · AES-256-GCM)\n";
}

errs::Error RunCLI(CLIOptions opts) {
  FlagSet fs("kavrin-dec", *opts.Stderr);
  Flags flags;
  fs.boolFlag("cli", &flags.cli, "启动终端交互式离线解密模式");
  fs.stringFlag("c", &flags.c, "直接传入加密密文字符串 (PEM 装甲或 Base64)");
  fs.stringFlag("f", &flags.f, "从本地密文文件 (.kvenc) 读取密文到内存解密");
  fs.boolFlag("version", &flags.version, "显示版本信息");
  fs.setUsage([&] {
    (void)writeText(*opts.Stderr, usageBanner());
    fs.printDefaults();
  });
  if (errs::Error e = fs.parse(opts.Args); !e.ok()) {
    if (e.is(ErrHelp)) return {};
    return e;
  }
  scrubTextArguments(fs, opts);
  struct WipeText {
    std::string& s;
    ~WipeText() { securemem::wipe(s.data(), s.size()); }
  } wipeC{flags.c};
  if (flags.version) return writeText(*opts.Stdout, versionLine());

  if (!opts.ForceOutTTY && !isConsoleStream(opts.Stdout->osHandle())) {
    return errs::Error::of(ErrTerminalOnly);
  }
  const bool inputIsConsole = isConsoleStream(opts.Stdin->osHandle());
  const int inputHandle = inputIsConsole ? *opts.Stdin->osHandle() : 0;

  // A caller's buffered reader is used as it is (bytes it holds are seen);
  // anything else gets one.
  std::unique_ptr<BufferedReader> ownReader;
  auto* in = dynamic_cast<BufferedReader*>(opts.Stdin);
  if (in == nullptr || in->bufferSize() < kStdinBufferSize) {
    ownReader = std::make_unique<BufferedReader>(*opts.Stdin, kStdinBufferSize);
    in = ownReader.get();
  }

  // Each secret below is zeroed over its whole capacity when it goes out of
  // scope, the last gathered first.
  auto ciphertext = gatherCiphertext(flags, *in, *opts.Stdout, inputIsConsole, inputHandle);
  if (!ciphertext) return ciphertext.error();

  const std::chrono::nanoseconds ttl =
      opts.DisplayTTL.count() > 0 ? opts.DisplayTTL : kDefaultDisplayTTL;
  std::unique_ptr<Vault> vault = NewVault(ttl, zorerid::DefaultLimits());
  struct WipeOnReturn {
    Vault& v;
    ~WipeOnReturn() { v.WipeAll(); }
  } wipeVault{*vault};

  // What can be refused without the password is refused before it is asked
  // for; the decoded container is what the password then opens.
  auto prepared = vault->Prepare(ciphertext->span());
  if (!prepared) return errs::Error::plain(ExplainError(prepared.error()));

  // At a console a mistyped password can be typed again; a piped one is
  // read once. Failures of the reader carry their own texts.
  const PasswordSource ask = [&] {
    return readPassword(*in, *opts.Stdout, inputIsConsole, inputHandle);
  };
  auto result = decryptWithPasswordTries(*vault, *prepared, ask,
                                         inputIsConsole ? kConsolePasswordTries : 1, *opts.Stderr);
  if (!result) return errs::Error::plain(ExplainError(result.error()));
  return displayAndAutoClear(*opts.Stdout, *vault, result->display, ttl);
}

}  // namespace decapp
