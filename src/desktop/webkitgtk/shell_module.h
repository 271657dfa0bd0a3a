// The desktop shell module: the file the program loads beside its executable
// when it opens its window, and the one entry it looks up in it.
#pragma once

#include "desktop/shell.h"

namespace desktop {

inline constexpr const char* kShellModuleFile = KAVRIN_SHELL_MODULE_FILE;
inline constexpr const char* kShellModuleEntry = "kavrinDecNewShell";

// A new shell the caller owns, or null when the module was built for another
// version of the program than `version` (their shared types might differ).
using ShellModuleEntry = Shell* (*)(const char* version);

}  // namespace desktop
