// The entry of the desktop shell module, the only symbol it exports.
#include <cstring>
#include <type_traits>

#include "desktop/webkitgtk/shell_module.h"

extern "C" __attribute__((visibility("default"))) desktop::Shell* kavrinDecNewShell(
    const char* version) {
  static_assert(std::is_same_v<decltype(&kavrinDecNewShell), desktop::ShellModuleEntry>);
  if (version == nullptr || std::strcmp(version, KAVRIN_VERSION) != 0) return nullptr;
  return desktop::newPlatformShell().release();
}
