/*
 * Quotes text as a JSON string in one pass, copying bytes from 0x20 up unchanged except quotes and
 * backslashes.
 */
#include "desktop/json_text.h"

namespace desktop {

std::string jsonStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace desktop
