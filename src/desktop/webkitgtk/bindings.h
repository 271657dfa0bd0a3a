// The Linux shell's bindings script, compiled in (bindings.js).
#pragma once

#include <span>

#include "desktop/shell.h"

namespace desktop {

// The script that gives the page its bindings object, compiled in.
std::span<const Asset> webkitGtkBindingsScript();

}  // namespace desktop
