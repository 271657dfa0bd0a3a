// The page's calls and the program's answers and events as JSON text, for
// web views that carry messages as JSON. A call is
//   {"id":<n>,"call":"<method>","args":[<arg>,...]}
// with each argument true, false or {"b64":"<standard Base64>"}; the answer
// is {"id":<n>,"result":<JSON or null>} or {"id":<n>,"error":"<text>"}; an
// event is {"event":"<name>","data":<JSON>}. Every byte that may hold a
// secret lives in wipeable storage.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell.h"
#include "errs/error.h"
#include "zorerid/secret_bytes.h"

namespace desktop {

// One argument as it left the page: a flag, or Base64 text still encoded.
struct RawPageArg {
  bool isBytes = false;
  bool flag = false;
  zorerid::SecretBytes base64;
};

struct PageCall {
  bool hasId = false;  // without an id a call cannot be answered
  uint64_t id = 0;
  errs::Error error;  // "malformed call", "argument too large"
  std::string method;
  std::vector<RawPageArg> args;
};

inline constexpr std::size_t kMaxPageArgs = 8;
// A larger argument cannot be a ciphertext the vault would take.
inline constexpr std::size_t kMaxPageArgBase64 = 64u << 20;

// Reads one call from the text of a message (UTF-16 as the web view hands it
// over). Only the form above is accepted.
PageCall parsePageCall(std::u16string_view json);

// Decodes the arguments, zeroing each Base64 text as soon as it is decoded.
errs::Result<std::vector<PageArg>> decodePageArgs(std::vector<RawPageArg>& raw);

// The answer to call id: result JSON (empty: null) or the failure's text.
zorerid::SecretBytes answerMessage(uint64_t id, const PageReply& reply,
                                   std::string_view errorText);
zorerid::SecretBytes eventMessage(std::string_view name, std::string_view jsonData);

}  // namespace desktop
