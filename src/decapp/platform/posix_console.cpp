#include <unistd.h>

#include "decapp/platform/console.h"

namespace decapp::platform {

bool isConsole(int handle) { return handle >= 0 && ::isatty(handle) == 1; }

}  // namespace decapp::platform
