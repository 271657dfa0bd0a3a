/*
 * Carries the traffic between the web view and the page host. A file request is reduced to a
 * method and a path, or no path when the address or origin is not the page's, and the host's
 * verdict becomes the response. A message is parsed into a PageCall and given to the host, with
 * its arguments decoded only when the host asks. Answers and events go back as UTF-8 JSON turned
 * into UTF-16, and a CallId takes the call's number from receiveCall to sendAnswer.
 */
#include "desktop/webview2/page_messages.h"

#include <windows.h>
// after windows.h
#include <shlwapi.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "decapp/platform/windows_text.h"
#include "desktop/webview2/environment.h"
#include "desktop/webview2/json_channel.h"
#include "desktop/webview2/origin.h"

namespace desktop::webview2 {
namespace {

using wv2::Com;
using wv2::CoString;

// UTF-8 bytes as UTF-16 text in wipeable storage, NUL-terminated.
zorerid::SecretBytes wideSecret(std::span<const uint8_t> utf8) {
  // MultiByteToWideChar fails on a length of zero, so empty text is handled apart; an empty result
  // then means only a failed conversion, which postJson tests for.
  if (utf8.empty()) return zorerid::SecretBytes(sizeof(wchar_t));
  const int len = static_cast<int>(utf8.size());
  const auto* src = reinterpret_cast<const char*>(utf8.data());
  // The first call only measures. With an explicit length the count leaves out the terminator,
  // hence the one added below: three ASCII bytes give n = 3 and 8 bytes of storage.
  const int n = MultiByteToWideChar(CP_UTF8, 0, src, len, nullptr, 0);
  if (n <= 0) return {};
  zorerid::SecretBytes out((static_cast<std::size_t>(n) + 1) * sizeof(wchar_t));
  MultiByteToWideChar(CP_UTF8, 0, src, len, reinterpret_cast<wchar_t*>(out.data()), n);
  return out;
}


// Headers as the runtime takes them: "Name: value" lines joined by CRLF.
template <std::size_t N>
std::wstring headerText(const std::array<Header, N>& headers) {
  std::wstring text;
  for (const Header& h : headers) {
    // The separator goes before each header but the first, so the text does not end in CRLF.
    if (!text.empty()) text += L"\r\n";
    text += wide(h.name) + L": " + wide(h.value);
  }
  return text;
}

// A call's number, which its answer carries back.
struct CallId final : ReplyTo {
  explicit CallId(uint64_t id) : id(id) {}
  uint64_t id;
};

void postJson(const Com<ICoreWebView2>& view, const zorerid::SecretBytes& utf8) {
  zorerid::SecretBytes text = wideSecret(utf8.span());
  if (text.empty()) return;
  view->PostWebMessageAsJson(reinterpret_cast<const wchar_t*>(text.data()));
}

}  // namespace

void serve(const Com<ICoreWebView2Environment>& env, const PageHost& host,
           ICoreWebView2WebResourceRequestedEventArgs* args) {
  Com<ICoreWebView2WebResourceRequest> request;
  args->get_Request(request.put());
  // This refusal stands when the runtime hands over no request.
  FileAnswer found{403, nullptr};
  if (request) {
    CoString uri, method;
    request->get_Uri(uri.put());
    request->get_Method(method.put());
    Com<ICoreWebView2HttpRequestHeaders> headers;
    request->get_Headers(headers.put());
    BOOL hasOrigin = FALSE;
    CoString origin;
    if (headers && SUCCEEDED(headers->Contains(L"Origin", &hasOrigin)) && hasOrigin)
      headers->GetHeader(L"Origin", origin.put());
    // A request without an Origin header passes; one that names another origin is refused, even
    // for an address of the page.
    const bool ourOrigin = !hasOrigin || origin.view() == kOrigin;
    // kavrin://app/<path>: no user, port or query; GET only. A fragment (the
    // address a renewed page carries) is the page's own and selects nothing.
    std::wstring_view u = uri.view();
    // Without a '#', find gives npos and substr keeps the whole address.
    u = u.substr(0, u.find(L'#'));
    std::string path;
    const bool ours =
        u.starts_with(kPageUrl) && ourOrigin && u.find(L'?') == std::wstring_view::npos;
    if (ours) path = "/" + decapp::platform::toUtf8(std::wstring(u.substr(kPageUrl.size())).c_str());
    found = host.serve(decapp::platform::toUtf8(std::wstring(method.view()).c_str()),
                        ours ? std::optional<std::string_view>(path) : std::nullopt);
  }
  Com<ICoreWebView2WebResourceResponse> response;
  if (const Asset* file = found.file) {
    // SHCreateMemStream copies the bytes, so the response does not depend on the asset's own
    // storage.
    Com<IStream> body(SHCreateMemStream(file->body.data(), static_cast<UINT>(file->body.size())));
    env->CreateWebResourceResponse(body.get(), 200, L"OK",
                                    headerText(host.headersFor(*file)).c_str(), response.put());
  } else {
    env->CreateWebResourceResponse(nullptr, found.status,
                                    found.status == 403 ? L"Forbidden" : L"Not Found",
                                    headerText(PageHost::refusalHeaders()).c_str(), response.put());
  }
  if (response) args->put_Response(response.get());
}

void receiveCall(PageHost& host, ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  args->get_Source(source.put());
  // Only the page itself, in the top document, at its own origin.
  if (!source.view().starts_with(kPageUrl)) return;
  CoString json;
  if (FAILED(args->get_WebMessageAsJson(json.put()))) return;
  // wchar_t is 16 bits wide on Windows, which allows the cast. The view borrows json's buffer, so
  // parsing has to come before the reset.
  const std::wstring_view text = json.view();
  PageCall call = parsePageCall(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
  json.reset();  // zeroed: it may hold the password
  if (!call.hasId) return;
  auto to = std::make_unique<CallId>(call.id);
  // A malformed call that still has an id is answered with its error.
  if (!call.error.ok()) return host.refuse(*to, call.error.message());
  // Copied out first, because the next line moves the call away.
  const std::string method = call.method;
  // Shared ownership lets the closure be copied without copying the arguments. It is good for one
  // run: decoding zeroes the Base64 texts.
  auto shared = std::make_shared<PageCall>(std::move(call));
  host.call(std::move(to), method, [shared] { return decodePageArgs(shared->args); });
}

void sendAnswer(const Com<ICoreWebView2>& view, const PageHost& host, ReplyTo& to,
                PageReply& reply) {
  std::string text;
  if (!reply.error.ok()) text = host.errorText(reply.error);
  // The cast is unchecked and relies on the host giving back the object receiveCall made.
  postJson(view, answerMessage(static_cast<CallId&>(to).id, reply, text));
}

void sendEvent(const Com<ICoreWebView2>& view, std::string_view name,
               const std::string& jsonData) {
  postJson(view, eventMessage(name, jsonData));
}

}  // namespace desktop::webview2
