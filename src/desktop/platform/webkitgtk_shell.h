// The Linux web-view shell: a GTK 3 window hosting a WebKitGTK view.
#pragma once

#include <span>

#include "desktop/shell.h"

namespace desktop {

// The script that gives the page its bindings object, compiled in.
std::span<const Asset> webkitGtkBindingsScript();

}  // namespace desktop
