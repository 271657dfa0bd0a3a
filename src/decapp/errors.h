// The application layer's own error values; each reaches the user with its own text.
#pragma once

#include <string>
#include <utility>

#include "errs/error.h"

namespace decapp {

using errs::Error;
using errs::ErrorKind;
using errs::Result;

inline constexpr ErrorKind ErrEmptyCiphertext{"请输入加密密文"};
inline constexpr ErrorKind ErrEmptyPassword{"请输入解密密码"};
inline constexpr ErrorKind ErrCiphertextTooLarge{"密文超出 8 MiB 内存处理上限"};
inline constexpr ErrorKind ErrPlaintextTooLarge{"解密结果超出 4 MiB 内存显示上限，未输出任何数据"};
// Refused during the cool-down after repeated wrong passwords; the message
// names the seconds left, and the error carries them as a CooldownWait.
inline constexpr ErrorKind ErrCooldown{"密码连续错误次数过多"};
inline constexpr ErrorKind ErrTerminalOnly{
    "为防止原数据落盘，命令行解密仅允许输出到交互式终端，拒绝重定向或管道输出"};

// The seconds left of a cool-down, with one decimal as the message has them.
struct CooldownWait final : errs::Detail {
  explicit CooldownWait(std::string s) : seconds(std::move(s)) {}
  std::string seconds;
};

}  // namespace decapp
