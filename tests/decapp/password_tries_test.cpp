#include "decapp/password_tries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decapp/test_streams.h"
#include "support/sealer.h"
#include "support/test_data.h"
#include "zorerid/errors.h"
#include "zorerid/limits.h"

namespace decapp {
namespace {

using testsupport::bytesOf;

const std::string kAuthLine =
    "✗ 解密失败：传递密码错误，或密文已被篡改/截断。内存中未保留任何输出。\n";

// A cheap container for "pw" and a prepared form of it in a fresh vault.
struct PreparedVault {
  std::unique_ptr<Vault> vault = NewVault(std::chrono::hours(1), zorerid::DefaultLimits());
  PreparedCiphertext prepared = [this] {
    testsupport::TestingOnlyPassphraseSetup setup;
    setup.password = bytesOf("pw");
    setup.memoryKiB = 8;
    setup.time = 1;
    setup.threads = 1;
    auto p = vault->Prepare(testsupport::TestingOnlySealPassphrase(setup, bytesOf("opened")));
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
  }();
};

// Hands out the passwords in turn; "EOF" stands for the input ending.
struct Typist {
  std::vector<std::string> passwords;
  int asked = 0;
  PasswordSource source() {
    return [this]() -> errs::Result<zorerid::SecretBytes> {
      const std::string& pw = passwords.at(static_cast<std::size_t>(asked++));
      if (pw == "EOF") return errs::fail(errs::Error::plain("EOF"));
      return zorerid::SecretBytes::copyOf(bytesOf(pw));
    };
  }
};

std::string str(const zorerid::SecretBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(PasswordTries, WrongPasswordsAreAskedAgainUpToTheLimit) {
  struct Case {
    std::vector<std::string> typed;
    int tries;
    bool opens;
    int asked;
    std::string shown;  // failure lines between the tries
    std::string error;  // of the last try, when it fails
  };
  const std::vector<Case> cases = {
      {{"pw"}, 3, true, 1, "", ""},
      {{"wrong", "pw"}, 3, true, 2, kAuthLine, ""},
      {{"wrong", "wrong", "pw"}, 3, true, 3, kAuthLine + kAuthLine, ""},
      {{"wrong", "wrong", "wrong"}, 3, false, 3, kAuthLine + kAuthLine,
       std::string(zorerid::ErrAuthFailed.text)},
      {{"wrong"}, 1, false, 1, "", std::string(zorerid::ErrAuthFailed.text)},
      // Only a wrong password is asked again.
      {{""}, 3, false, 1, "", "请输入解密密码"},
      {{"wrong", "EOF"}, 3, false, 2, kAuthLine, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.typed));
    PreparedVault s;
    Typist typist{c.typed};
    testutil::RecordingWriter err;
    auto r = decryptWithPasswordTries(*s.vault, s.prepared, typist.source(), c.tries, err);
    EXPECT_EQ(typist.asked, c.asked);
    EXPECT_EQ(err.out, c.shown);
    ASSERT_EQ(r.has_value(), c.opens);
    if (c.opens) {
      EXPECT_EQ(str(r->display), "opened");
    } else {
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(PasswordTries, TheNextTryWaitsOutTheCooldown) {
  // Two failures before: the first try here is the third, which starts the
  // vault's half-second cool-down. The next password is asked for once it is
  // over, and opens (the vault would refuse it during the cool-down).
  PreparedVault s;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(s.vault->Decrypt(s.prepared, bytesOf("wrong")).error().is(zorerid::ErrAuthFailed));
  }
  Typist typist{{"wrong", "pw"}};
  testutil::RecordingWriter err;
  auto r = decryptWithPasswordTries(*s.vault, s.prepared, typist.source(), 3, err);
  ASSERT_TRUE(r.has_value()) << r.error().message() << "\n" << err.out;
  EXPECT_EQ(str(r->display), "opened");
  EXPECT_EQ(typist.asked, 2);
  ASSERT_TRUE(err.out.starts_with(kAuthLine)) << err.out;
  const std::string cooldown = err.out.substr(kAuthLine.size());
  EXPECT_TRUE(cooldown.starts_with("✗ 密码连续错误次数过多，请等待 0.")) << cooldown;
  EXPECT_TRUE(cooldown.ends_with(" 秒后再试\n")) << cooldown;
}

}  // namespace
}  // namespace decapp
