// The page's three files, compiled into the executable: "/" (index.html),
// "/styles.css" and "/app.js", with their content types.
#pragma once

#include <span>

#include "desktop/shell.h"

namespace desktop {

std::span<const Asset> frontendTree();

}  // namespace desktop
