/*
 * Builds failed Errors; those with a kind keep its address, so the kind must outlive them.
 */
#include "errs/error.h"

namespace errs {

Error Error::of(const ErrorKind& kind) {
  Error e;
  e.failed_ = true;
  e.kind_ = &kind;
  e.message_ = std::string(kind.text);
  return e;
}

Error Error::wrap(const ErrorKind& kind, std::string_view detail) {
  Error e = of(kind);
  e.message_.append(": ").append(detail);
  return e;
}

Error Error::plain(std::string message) {
  Error e;
  e.failed_ = true;
  e.message_ = std::move(message);
  return e;
}

Error Error::withDetail(const ErrorKind& kind, std::string message,
                        std::shared_ptr<const Detail> detail) {
  // of sets failed_ and the kind; its text is then replaced, where wrap would extend it.
  Error e = of(kind);
  e.message_ = std::move(message);
  e.detail_ = std::move(detail);
  return e;
}

}  // namespace errs
