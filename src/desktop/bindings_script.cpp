/*
 * Assembles one JavaScript call as text: the script asset, then in parentheses the binding's name,
 * an array of method names and the origin, all as string literals, with the api asset as the last
 * argument.
 */
#include "desktop/bindings_script.h"

#include "desktop/json_text.h"

namespace desktop {
namespace {

std::string_view text(const Asset& a) {
  return {reinterpret_cast<const char*>(a.body.data()), a.body.size()};
}

}  // namespace

std::string bindingsSource(const Asset& script, const Asset& api, std::string_view name,
                           std::span<const std::string_view> methods, std::string_view origin) {
  std::string source(text(script));
  source += '(';
  source += jsonStringLiteral(name);
  source += ", [";
  // Appended piece by piece: GCC 12 reports a false overflow for "," + string at -O2.
  for (std::size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) source += ',';
    source += jsonStringLiteral(methods[i]);
  }
  source += "], ";
  source += jsonStringLiteral(origin);
  source += ", ";
  // Pasted as code, not quoted, so it must be a single expression.
  source += text(api);
  source += ");\n";
  return source;
}

}  // namespace desktop
