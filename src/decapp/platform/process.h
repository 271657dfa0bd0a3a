// Protections of a process that holds secrets: set from the first line of
// main, before any secret exists, and a thread whose stack is secret memory
// for the work that handles them.
#pragma once

#include <functional>

#include "errs/error.h"

namespace decapp::platform {

// No core dumps, and no tracing or memory reading by other processes of the
// same user.
void hardenProcess();

// Runs work on a thread of its own whose stack is secret memory (locked,
// left out of core dumps and children) and wipes that whole stack once the
// thread has ended: whatever the work left in dead frames, spilled registers
// or signal frames does not outlive it. If no such thread can be made, the
// work runs on the calling thread. Returns what the work returned.
errs::Error runOnSecretStack(const std::function<errs::Error()>& work);

}  // namespace decapp::platform
