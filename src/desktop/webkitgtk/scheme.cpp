/*
 * Answers the web view's requests under the page's scheme from the files a PageHost holds.
 * registerPageScheme ties serve to a context; for each request serve reduces the address to a
 * path, lets the host choose the file, and sends back either a not-found error or a 200 response
 * with the host's headers.
 */
#include "desktop/webkitgtk/scheme.h"

#include <optional>
#include <string>
#include <string_view>

#include "desktop/webkitgtk/gobject_ptr.h"
#include "desktop/webkitgtk/wire.h"

namespace desktop::webkitgtk {
namespace {

using wire::kHost;

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& host = *static_cast<const PageHost*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  g_autoptr(GUri) uri =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  std::optional<std::string_view> path;
  if (uri != nullptr && g_strcmp0(g_uri_get_host(uri), kHost) == 0 && g_uri_get_port(uri) == -1 &&
      g_uri_get_query(uri) == nullptr && g_uri_get_userinfo(uri) == nullptr)
    path = g_uri_get_path(uri);
  const FileAnswer answer = host.serve(method != nullptr ? method : "", path);
  const Asset* found = answer.file;
  if (found == nullptr) {
    g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    return;
  }
  // The bytes are not copied, so the asset must stay in place while WebKit reads the stream, which
  // can be after serve has returned.
  g_autoptr(GBytes) body = g_bytes_new_static(found->body.data(), found->body.size());
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(found->body.size()));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // Once headers are given, the content type is taken from them alone.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string type(found->contentType);
  for (const Header& h : host.headersFor(*found)) {
    const std::string name(h.name);
    soup_message_headers_append(headers, name.c_str(), h.value.c_str());
  }
  // The response takes over headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void registerPageScheme(WebKitWebContext* context, const PageHost& host) {
  // The cast only fits the untyped user data; serve reads the host as const again.
  webkit_web_context_register_uri_scheme(context, wire::kScheme, &serve,
                                         const_cast<PageHost*>(&host), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, wire::kScheme);
}

}  // namespace desktop::webkitgtk
