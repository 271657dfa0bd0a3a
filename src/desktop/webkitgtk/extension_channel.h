// The channel between the Linux shell and its web-process extension, the
// page's only way to call the program: calls arrive as user messages whose
// byte arrays come in memory files (read here into wipeable storage, the
// files emptied); answers go back the same way (see wire.h). Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/page_host.h"
#include "errs/error.h"

namespace desktop::webkitgtk {

// Points the context at the extension's folder beside the executable; an
// error when the extension is not there (each web process is made
// non-dumpable by it: without it the page would run in a process any other
// process of the user could read).
errs::Error useWebExtension(WebKitWebContext* context);

// Whether message is a call of the page's.
bool isCall(WebKitUserMessage* message);
// Reads the call and hands it to the host; one not fromOurPage is refused.
void receiveCall(PageHost& host, WebKitUserMessage* message, bool fromOurPage);
// Answers the call to (answers to a closed window are dropped, their bytes wiped).
void sendAnswer(const PageHost& host, ReplyTo& to, PageReply& answer, bool windowOpen);

}  // namespace desktop::webkitgtk
