// Errors as values: a fixed failure is one shared ErrorKind, recognised by
// identity even after detail has been added; an empty Error means success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace errs {

// One shared value per fixed failure; compared by address, never by text.
struct ErrorKind {
  std::string_view text;
};

// Extra structured data an error may carry (for example the parameters of a
// refused container). Retrieved with Error::as<T>().
class Detail {
 public:
  virtual ~Detail() = default;
};

class Error {
 public:
  Error() = default;  // success

  // The bare kind: message is the kind's text.
  static Error of(const ErrorKind& kind);
  // "kind text: detail", recognised as kind.
  static Error wrap(const ErrorKind& kind, std::string_view detail);
  // A message with no kind.
  static Error plain(std::string message);
  // A message recognised as kind, carrying a structured record.
  static Error withDetail(const ErrorKind& kind, std::string message,
                          std::shared_ptr<const Detail> detail);

  // True on success, as a Result is; there is no conversion to bool, so a
  // test always reads `e.ok()` or `!e.ok()`.
  bool ok() const { return !failed_; }
  bool is(const ErrorKind& kind) const { return kind_ == &kind; }
  const ErrorKind* kind() const { return kind_; }
  const std::string& message() const { return message_; }

  template <class T>
  const T* as() const {
    return dynamic_cast<const T*>(detail_.get());
  }

 private:
  bool failed_ = false;
  const ErrorKind* kind_ = nullptr;
  std::string message_;
  std::shared_ptr<const Detail> detail_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace errs
