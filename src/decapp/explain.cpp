/*
 * Maps a decryption failure to user-facing text by walking a fixed table of error kinds and
 * falling back to the error's own message.
 */
#include "decapp/explain.h"

#include <array>
#include <utility>

#include "zorerid/errors.h"

namespace decapp {

std::string ExplainError(const errs::Error& err) {
  if (err.ok()) return {};
  // Tested in this order; the first kind that matches decides.
  static constexpr std::array<std::pair<const errs::ErrorKind*, const char*>, 5> kSentences{{
      {&zorerid::ErrAuthFailed,
       "解密失败：传递密码错误，或密文已被篡改/截断。内存中未保留任何输出。"},
      {&zorerid::ErrUnsupportedVersion, "不支持的密文容器版本，请升级离线解密客户端。"},
      {&zorerid::ErrInvalidContainer, "无效的加密密文格式，请确认粘贴了完整的 Kavrin 密文。"},
      {&zorerid::ErrModeMismatch, "该密文不是使用传递密码加密的容器。"},
      {&zorerid::ErrResourceLimit, "密文声明的计算参数超出本地安全资源上限，已拒绝执行。"},
  }};
  for (const auto& [kind, sentence] : kSentences) {
    if (err.is(*kind)) return sentence;
  }
  // ErrCooldown is not in the table, so its message with the seconds left passes through
  // unchanged.
  return err.message();
}

}  // namespace decapp
