// windows.h first: the other system headers depend on it.
#include <windows.h>

#include <shellapi.h>

#include "decapp/platform/process.h"
#include "decapp/platform/windows_text.h"
#include "securemem/stack.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace decapp::platform {

// No crash dialog or error report, whose dump would carry the process's
// memory off; libraries loaded later come from the system folder only, never
// from the folder the program was started from (often Downloads).
void hardenProcess() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  PROCESS_MITIGATION_IMAGE_LOAD_POLICY images{};
  images.NoRemoteImages = 1;
  images.PreferSystem32Images = 1;
  (void)SetProcessMitigationPolicy(ProcessImageLoadPolicy, &images, sizeof images);
}

// Windows lets no thread be started on a stack the caller provides, so the
// work runs here and the stack it used is wiped behind it.
errs::Error runOnSecretStack(const std::function<errs::Error()>& work) {
  errs::Error e = work();
  securemem::scrubStack();
  securemem::clearVectorRegisters();
  return e;
}

std::vector<std::string> commandLineArgs(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return args;
}

void detachStandaloneConsole() {
  DWORD ids[2] = {0, 0};
  if (GetConsoleProcessList(ids, 2) == 1) FreeConsole();
}

}  // namespace decapp::platform
