// What passes between the Windows shell and its page: requests for the
// page's files (answered as the page host decides, with its headers), calls
// (JSON web messages, json_channel.h, handed to the page host) and the
// answers and events sent back, every copy that may hold a secret in
// wipeable storage. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "desktop/page_host.h"
#include "desktop/webview2/com.h"

namespace desktop::webview2 {

void serve(const wv2::Com<ICoreWebView2Environment>& env, const PageHost& host,
           ICoreWebView2WebResourceRequestedEventArgs* args);
void receiveCall(PageHost& host, ICoreWebView2WebMessageReceivedEventArgs* args);
void sendAnswer(const wv2::Com<ICoreWebView2>& view, const PageHost& host, ReplyTo& to,
                PageReply& reply);
void sendEvent(const wv2::Com<ICoreWebView2>& view, std::string_view name,
               const std::string& jsonData);

}  // namespace desktop::webview2
