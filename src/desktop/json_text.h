// JSON text the program writes itself: a string literal for any UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

std::string jsonStringLiteral(std::string_view text);

}  // namespace desktop
