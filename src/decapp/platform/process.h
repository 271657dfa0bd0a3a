// Protections of a process that holds secrets: set from the first line of
// main, before any secret exists, and a thread whose stack is secret memory
// for the work that handles them.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// The program's arguments after its name, as UTF-8 (Windows hands them over
// as UTF-16, whatever the console's code page).
std::vector<std::string> commandLineArgs(int argc, char** argv);

// Closes the console window that the system made for this process alone (as
// when it is started from the file manager); a console shared with the
// terminal that started it stays. Nothing to do on POSIX.
void detachStandaloneConsole();

}  // namespace decapp::platform
