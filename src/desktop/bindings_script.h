// The script a shell injects into the page before any page script runs: the
// shell's own bindings script (a function of the binding's name, the method
// names, the page's origin and the shared part, bindings_api.js) called with
// those.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "desktop/shell.h"

namespace desktop {

std::string bindingsSource(const Asset& script, const Asset& api, std::string_view name,
                           std::span<const std::string_view> methods, std::string_view origin);

}  // namespace desktop
