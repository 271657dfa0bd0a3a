// The page's scheme on Linux: kavrin://app serves the page's files (as the
// page host answers a request) and nothing else, as a secure origin.
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/page_host.h"

namespace desktop::webkitgtk {

// host outlives the context.
void registerPageScheme(WebKitWebContext* context, const PageHost& host);

}  // namespace desktop::webkitgtk
