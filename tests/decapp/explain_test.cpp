#include "decapp/explain.h"

#include <gtest/gtest.h>

#include <string>

#include "decapp/errors.h"
#include "zorerid/errors.h"
#include "zorerid/format.h"
#include "zorerid/limits.h"

namespace decapp {
namespace {

using errs::Error;

struct Explained {
  const errs::ErrorKind* kind;
  const char* sentence;
  std::size_t utf8Bytes;
};

const Explained kExplained[] = {
    {&zorerid::ErrAuthFailed, "解密失败：传递密码错误，或密文已被篡改/截断。内存中未保留任何输出。",
     100},
    {&zorerid::ErrUnsupportedVersion, "不支持的密文容器版本，请升级离线解密客户端。", 66},
    {&zorerid::ErrInvalidContainer, "无效的加密密文格式，请确认粘贴了完整的 Kavrin 密文。", 74},
    {&zorerid::ErrModeMismatch, "该密文不是使用传递密码加密的容器。", 51},
    {&zorerid::ErrResourceLimit, "密文声明的计算参数超出本地安全资源上限，已拒绝执行。", 78},
};

TEST(ExplainErrorTest, SuccessGivesEmptyText) { EXPECT_EQ(ExplainError(Error()), ""); }

TEST(ExplainErrorTest, EngineKindsBareWrappedAndWithRecordGiveTheirSentence) {
  for (const auto& e : kExplained) {
    SCOPED_TRACE(e.kind->text);
    ASSERT_EQ(std::string(e.sentence).size(), e.utf8Bytes);
    EXPECT_EQ(ExplainError(Error::of(*e.kind)), e.sentence);
    EXPECT_EQ(ExplainError(Error::wrap(*e.kind, "bad magic")), e.sentence);
    // A structured record of the kind (as a refused container's limits
    // record) is recognised by its kind, whatever its message says.
    EXPECT_EQ(ExplainError(Error::withDetail(
                  *e.kind, "memory=262145 KiB, passes=7, lanes=17, chunk=67108864 bytes", nullptr)),
              e.sentence);
  }
}

TEST(ExplainErrorTest, RefusedLimitsRecordGivesTheResourceSentence) {
  zorerid::header h;
  h.mode = zorerid::ModePassphrase;
  h.params = {.Time = 1, .MemoryKiB = 8, .Threads = 1, .ChunkSize = 67108864};
  const Error refused = zorerid::check(zorerid::DefaultLimits(), h);
  ASSERT_TRUE(refused.is(zorerid::ErrResourceLimit));
  EXPECT_EQ(ExplainError(refused), "密文声明的计算参数超出本地安全资源上限，已拒绝执行。");
}

TEST(ExplainErrorTest, OtherErrorsKeepTheirOwnText) {
  const Error cases[] = {
      Error::of(ErrEmptyCiphertext),
      Error::of(ErrEmptyPassword),
      Error::of(ErrCiphertextTooLarge),
      Error::of(ErrPlaintextTooLarge),
      Error::of(ErrTerminalOnly),
      // The engine's empty-passphrase kind is deliberately not explained.
      Error::of(zorerid::ErrEmptyPassphrase),
      Error::wrap(zorerid::ErrEmptyPassphrase, "detail"),
      // The cool-down refusal keeps its number of seconds.
      Error::plain("密码连续错误次数过多，请等待 0.5 秒后再试"),
      Error::plain("密码连续错误次数过多，请等待 7.9 秒后再试"),
      // A plain message that merely mentions an engine text is not that kind.
      Error::plain(std::string(zorerid::ErrAuthFailed.text)),
  };
  for (const auto& err : cases) {
    SCOPED_TRACE(err.message());
    EXPECT_EQ(ExplainError(err), err.message());
  }
  EXPECT_EQ(ExplainError(Error::of(ErrPlaintextTooLarge)),
            "解密结果超出 4 MiB 内存显示上限，未输出任何数据");
}

}  // namespace
}  // namespace decapp
