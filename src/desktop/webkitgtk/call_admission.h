// Which page calls the Linux shell reads, decided from the call's shape and
// the sizes of its files before a byte of them is read: a known method with
// exactly its arguments, as many files as byte arrays, each file named once
// and within its method's cap. A page whose process is not ours to trust can
// then make the program hold no more than one call's worth of bytes and
// descriptors. Knows no toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace desktop::webkitgtk {

// The largest password a call may carry.
inline constexpr std::size_t kMaxPasswordBytes = 64u << 10;

// One argument as it came: a boolean, or the index of its file in the
// message's list.
struct WireArg {
  bool isFile = false;
  bool flag = false;
  int file = -1;
};

// An admitted argument: the boolean, or which file to read and how many of
// its bytes.
struct ArgPlan {
  bool isFile = false;
  bool flag = false;
  int file = -1;
  std::size_t readBytes = 0;
};

// The empty text when the call is admitted (plan then holds its arguments in
// order); the refusal's text otherwise. fileSizes holds the size of each file
// of the message, nothing for one that is not a regular file.
std::string_view admitCall(std::string_view method, std::span<const WireArg> args,
                           std::span<const std::optional<std::uint64_t>> fileSizes,
                           std::vector<ArgPlan>& plan);

}  // namespace desktop::webkitgtk
