// A command-line flag set with the conventions of the Go standard library's
// flag package: one or two leading dashes, "=value" or the next argument for
// text flags, booleans only in the joined form, parsing stops at the first
// non-flag or after "--"; -h/--help asks for the usage.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "decapp/streams.h"
#include "errs/error.h"

namespace decapp {

// Returned by parse when the user asked for help; the usage has been printed.
inline constexpr errs::ErrorKind ErrHelp{"flag: help requested"};

class FlagSet {
 public:
  FlagSet(std::string name, Writer& out) : name_(std::move(name)), out_(out) {}

  void boolFlag(const std::string& name, bool* target, std::string usage);
  void stringFlag(const std::string& name, std::string* target, std::string usage);
  void setUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Parses args (without the program name). On a failure the message and the
  // usage are written to the output and the message is returned as an error.
  errs::Error parse(const std::vector<std::string>& args);

  // Writes the flag listing in name order, as the Go flag package does.
  void printDefaults() const;

  // Where a text flag's value sat in the parsed args: the argument's index
  // and the offset of the value in it (after "=" in the joined form).
  struct ValuePosition {
    std::size_t arg = 0;
    std::size_t offset = 0;
  };
  // Every value the last parse gave the flag, in order.
  std::vector<ValuePosition> valuePositions(const std::string& name) const;

 private:
  struct Flag {
    bool isBool = false;
    bool* boolTarget = nullptr;
    std::string* textTarget = nullptr;
    std::string usage;
    std::vector<ValuePosition> positions;
  };
  errs::Error failf(std::string message);

  std::string name_;
  Writer& out_;
  std::map<std::string, Flag> flags_;  // ordered by name for the listing
  std::function<void()> usage_;
};

// Double-quoted text with Go-style escapes, as %q prints it.
std::string goQuote(std::string_view s);

}  // namespace decapp
