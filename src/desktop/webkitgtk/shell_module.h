// The desktop shell module: the file the program loads beside its executable
// when it opens its window, the one entry it looks up in it, and the folder
// of the web-process extension the module hands the engine.
#pragma once

#include "desktop/shell.h"

namespace desktop {

inline constexpr const char* kShellModuleFile = KAVRIN_SHELL_MODULE_FILE;
inline constexpr const char* kShellModuleEntry = "kavrinDecNewShell";
// The web-process extension: alone in a folder beside the executable (the
// engine loads every module of that folder).
inline constexpr const char* kWebExtensionFolder = KAVRIN_WEB_EXTENSION_FOLDER;
inline constexpr const char* kWebExtensionFile = KAVRIN_WEB_EXTENSION_FILE;

// A new shell the caller owns, or null when the module was built for another
// version of the program than `version` (their shared types might differ).
using ShellModuleEntry = Shell* (*)(const char* version);

}  // namespace desktop
