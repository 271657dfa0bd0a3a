// Turns an error returned by a decryption into the one sentence a user is shown.
#pragma once

#include <string>

#include "errs/error.h"

namespace decapp {

// Empty text for success; a fixed Chinese sentence for the five container
// kinds; otherwise the error's own text.
std::string ExplainError(const errs::Error& err);

}  // namespace decapp
