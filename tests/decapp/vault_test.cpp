/*
 * Exercises the vault from sealed container to stored result: refusals and their order, the
 * cool-down after wrong passwords, the display form, session numbers, wiping and expiry.
 * Containers are sealed in the test with a cheap key derivation, and most tests then call Decrypt
 * and look at both the returned copy and the vault's own state. Cool-down tests move a manual
 * clock, while expiry tests use short real lifetimes and wait on a callback log. The last test
 * runs decryptions, wipes and expiries against each other on several threads.
 */
#include "decapp/vault.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "decapp/explain.h"
#include "support/sealer.h"
#include "support/test_data.h"
#include "support/testing_vault.h"
#include "zorerid/errors.h"
#include "zorerid/limits.h"

namespace decapp {
namespace {

using namespace std::chrono_literals;
using testsupport::bytesOf;
using Bytes = std::vector<uint8_t>;

// Bounded waits for events that normally take milliseconds.
constexpr auto kPatience = 10s;
constexpr std::size_t kMiB = 1048576;
constexpr std::string_view kCooldownPrefix = "密码连续错误次数过多，请等待 ";

const Bytes kPassword = bytesOf("correct horse 电池 staple");
// Differs from the right password by one added letter, so a comparison of just the leading part
// would accept it.
const Bytes kWrongPassword = bytesOf("correct horse 电池 stapler");

// A mode 2 container with the smallest Argon2id cost the format allows, so a
// decryption costs about a millisecond.
Bytes seal(std::span<const uint8_t> plaintext, uint32_t chunkSize = 1024, uint32_t time = 1) {
  testsupport::TestingOnlyPassphraseSetup setup;
  setup.password = kPassword;
  // Fixed values, so every container made here shares its salt and nonce prefix and differs only
  // in the arguments.
  setup.salt = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  setup.noncePrefix = {7, 6, 5, 4, 3, 2, 1};
  setup.time = time;
  setup.memoryKiB = 8;
  setup.threads = 1;
  setup.chunkSize = chunkSize;
  return testsupport::TestingOnlySealPassphrase(setup, plaintext);
}

Bytes sealText(std::string_view text) { return seal(bytesOf(text)); }

std::string str(const zorerid::SecretBytes& b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// OpenSSL's encoder serves as an independent reference for the vault's own Base64 output.
std::string base64Reference(std::span<const uint8_t> data) {
  // Four characters for each started group of three bytes, plus the terminating zero that
  // EVP_EncodeBlock writes. Four input bytes need 4 * 2 + 1 = 9, and the returned count of 8 then
  // trims the zero.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                static_cast<int>(data.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The number in the heading is the size of the raw data, not of its Base64 form.
std::string previewOf(std::span<const uint8_t> data) {
  return "[二进制原数据 " + std::to_string(data.size()) + " 字节 — Base64 内存预览]\n" +
         base64Reference(data);
}

// A monotonic clock that moves only when the test says so.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns_.load()));
  }
  void advance(std::chrono::nanoseconds d) { ns_ += d.count(); }

 private:
  // Starts well away from zero, at 2^40 ns or about 18 minutes. Atomic, so that a thread other
  // than the one advancing it may read the time.
  std::atomic<int64_t> ns_{int64_t{1} << 40};
};

// The hook keeps a reference to the clock, so the clock must outlive the vault; the tests declare
// it first.
std::unique_ptr<Vault> vaultWith(ManualClock& clock, std::chrono::nanoseconds ttl = 1h) {
  testsupport::VaultSeams hooks;
  hooks.now = [&clock] { return clock.now(); };
  return std::make_unique<testsupport::TestingVault>(ttl, zorerid::DefaultLimits(), std::move(hooks));
}

// Asks for both the kind and the wording, so a wrong-password error is not mistaken for a
// cool-down. A success gives false.
bool isCooldown(const Result<DecryptOutput>& r) {
  return !r && r.error().is(decapp::ErrCooldown) && r.error().message().starts_with(kCooldownPrefix);
}

std::string cooldownText(std::string_view seconds) {
  return std::string(kCooldownPrefix) + std::string(seconds) + " 秒后再试";
}

// Counts expiry callbacks per session.
class ExpiryLog {
 public:
  // The callback holds a pointer to this log, so it must not run once the log is gone.
  ExpiryCallback callback() {
    return [this](uint64_t session) {
      std::lock_guard l(mu_);
      ++calls_[session];
      changed_.notify_all();
    };
  }
  int calls(uint64_t session) {
    std::lock_guard l(mu_);
    // Looks before indexing, because operator[] would add an entry and so change what sessions()
    // and waitFor() report.
    return calls_.contains(session) ? calls_[session] : 0;
  }
  bool waitFor(uint64_t session) {
    std::unique_lock l(mu_);
    // The predicate is tested before sleeping, so a callback that ran before this call is seen
    // too.
    return changed_.wait_for(l, kPatience, [&] { return calls_.contains(session); });
  }
  std::size_t sessions() {
    std::lock_guard l(mu_);
    // Counts sessions that expired at least once, not the calls.
    return calls_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<uint64_t, int> calls_;
};

// ---------------------------------------------------------------------------
// Failure table

enum class Count { Unchanged, Increments, Resets };

// With failCount at 2 beforehand, tells what the call under test did to it,
// using only wrong passwords (a success would reset it).
Count observeCount(Vault& v, const Bytes& good) {
  // Reads the count from when a cool-down starts. At 3 the first try here is already refused. At 2
  // the first try is the third failure and the second try is refused. At 0 both tries merely fail.
  // The clock must stand still meanwhile, or the cool-down could run out between the calls.
  auto first = v.Decrypt(good, kWrongPassword);
  if (isCooldown(first)) return Count::Increments;  // it was the third failure
  EXPECT_TRUE(first.error().is(zorerid::ErrAuthFailed));
  auto second = v.Decrypt(good, kWrongPassword);
  if (isCooldown(second)) return Count::Unchanged;  // 2 + 1 reached the threshold
  return Count::Resets;
}

// Every refusal is tried twice, each time in a new vault: once after a success, to see the stored
// result wiped, and once after two wrong passwords, to see what happens to the count.
TEST(VaultDecryptTest, FailureTable) {
  const Bytes good = sealText("hello");
  Bytes tampered = good;
  // One flipped bit in the last byte. It is reported just like a wrong password, and counts like
  // one.
  tampered.back() ^= 0x01;
  const Bytes truncated(good.begin(), good.end() - 1);
  Bytes badVersion = good;
  // Byte 4 carries the version, so the magic before it stays valid and the refusal is about the
  // version alone.
  badVersion[4] = 2;
  testsupport::TestingOnlyPassphraseSetup overLimit;
  overLimit.password = kPassword;
  overLimit.memoryKiB = 8;
  overLimit.time = 7;  // beyond the default ceiling of 6 passes
  Bytes modeKEM = testsupport::readTestFile("fixtures/s19-m1-kem.kvenc");

  // 4194305 bytes, one over the text ceiling.
  Bytes textOverCeiling = testsupport::TestingOnlyPattern(4 * kMiB + 1, 3);
  // Maps every byte to a lower-case letter; otherwise the pattern could be taken for binary and
  // meet the preview ceiling instead.
  for (auto& b : textOverCeiling) b = 'a' + b % 26;
  // One byte more than the largest binary that can be previewed, 3146451 bytes. The extra byte
  // starts a new Base64 group, so the display form grows from 4195328 to 4195332 bytes.
  Bytes binaryOverPreview = testsupport::TestingOnlyPattern(3146452, 4);
  // A zero byte makes the data binary, whatever the rest of the pattern holds.
  binaryOverPreview[0] = 0;

  std::string ideographic;
  for (int i = 0; i < 5; ++i) ideographic += "\u3000";
  // U+2000 and U+200A are the two ends of a run of space characters; the others are listed one by
  // one.
  const std::string unicodeSpaces =
      " \t\n\v\f\r\u0085\u00A0\u1680\u2000\u200A\u2028\u2029"
      "\u202F\u205F\u3000";

  struct Case {
    const char* name;
    Bytes ciphertext;
    Bytes password;
    const errs::ErrorKind* kind;  // expected kind (nullptr: see message)
    std::string message;          // expected exact message, when not empty
    Count count;
  };
  // Several rows are wrong in two ways and fix the order of the checks. Nine MiB of spaces is
  // empty, not too large, so white space is judged before size. 8 MiB + 1 with an empty password
  // is too large, so size is judged before the password. Of the two size refusals after
  // decryption, the text one leaves the count alone and the binary one resets it.
  const Case cases[] = {
      {"empty ciphertext", {}, kPassword, &ErrEmptyCiphertext, "请输入加密密文", Count::Unchanged},
      {"ASCII white space only", bytesOf(" \t\r\n\v\f "), kPassword, &ErrEmptyCiphertext, "",
       Count::Unchanged},
      {"ideographic spaces only", bytesOf(ideographic), kPassword, &ErrEmptyCiphertext, "",
       Count::Unchanged},
      {"every Unicode space, empty password",
       bytesOf(unicodeSpaces),
       {},
       &ErrEmptyCiphertext,
       "",
       Count::Unchanged},
      {"9 MiB of spaces, empty password",
       Bytes(9 * kMiB, ' '),
       {},
       &ErrEmptyCiphertext,
       "",
       Count::Unchanged},
      {"8 MiB + 1, empty password",
       Bytes(8 * kMiB + 1, 'A'),
       {},
       &ErrCiphertextTooLarge,
       "密文超出 8 MiB 内存处理上限",
       Count::Unchanged},
      // Exactly at the ceiling the bytes go on to decoding, which refuses them.
      {"exactly 8 MiB", Bytes(8 * kMiB, 'A'), kPassword, &zorerid::ErrInvalidContainer, "",
       Count::Unchanged},
      {"empty password", good, {}, &ErrEmptyPassword, "请输入解密密码", Count::Unchanged},
      {"not a container", bytesOf("hello, world"), kPassword, &zorerid::ErrInvalidContainer, "",
       Count::Unchanged},
      {"wrong password", good, kWrongPassword, &zorerid::ErrAuthFailed,
       std::string(zorerid::ErrAuthFailed.text), Count::Increments},
      {"password of spaces is a password", good, bytesOf("   "), &zorerid::ErrAuthFailed, "",
       Count::Increments},
      {"tampered", tampered, kPassword, &zorerid::ErrAuthFailed,
       std::string(zorerid::ErrAuthFailed.text), Count::Increments},
      {"truncated", truncated, kPassword, &zorerid::ErrAuthFailed, "", Count::Increments},
      {"unsupported version", badVersion, kPassword, &zorerid::ErrUnsupportedVersion, "",
       Count::Unchanged},
      {"public-key container", modeKEM, kPassword, &zorerid::ErrModeMismatch, "", Count::Unchanged},
      {"beyond resource limits", testsupport::TestingOnlySealPassphrase(overLimit, bytesOf("x")),
       kPassword, &zorerid::ErrResourceLimit, "", Count::Unchanged},
      {"text one byte over 4 MiB", seal(textOverCeiling, 65536), kPassword, &ErrPlaintextTooLarge,
       "解密结果超出 4 MiB 内存显示上限，未输出任何数据", Count::Unchanged},
      {"binary preview over its ceiling", seal(binaryOverPreview, 65536), kPassword,
       &ErrPlaintextTooLarge, "", Count::Resets},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Never advanced in this test, so a cool-down that starts stays in force.
    ManualClock clock;
    // A failure wipes the stored result before anything else.
    {
      auto v = vaultWith(clock);
      ExpiryLog log;
      // Stores session 1 with a lifetime of one hour, so if it is gone after the next call, that
      // call wiped it and not its timer.
      ASSERT_TRUE(v->Decrypt(good, kPassword, log.callback()).has_value());
      ASSERT_TRUE(v->HasActiveSecret());
      auto r = v->Decrypt(c.ciphertext, c.password);
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is(*c.kind)) << r.error().message();
      if (!c.message.empty()) {
        EXPECT_EQ(r.error().message(), c.message);
      }
      EXPECT_FALSE(v->HasActiveSecret());
      // Nothing is left to wipe under the old number, and a wiped session does not report an
      // expiry.
      EXPECT_FALSE(v->WipeSession(1));
      EXPECT_EQ(log.sessions(), 0u);
    }
    // What the failure did to the count of consecutive wrong passwords.
    {
      auto v = vaultWith(clock);
      // Two failures, one short of the threshold, so the call under test is not itself held back
      // by a cool-down.
      ASSERT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed));
      ASSERT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed));
      auto r = v->Decrypt(c.ciphertext, c.password);
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is(*c.kind));
      EXPECT_EQ(observeCount(*v, good), c.count);
    }
  }
}

// Prepare finds whatever is wrong with a container before a password is asked for, and must name
// the same problem that Decrypt would.
TEST(VaultPrepareTest, RefusesWithoutThePasswordWhatDecryptWouldRefuse) {
  const Bytes good = sealText("hello");
  Bytes badVersion = good;
  badVersion[4] = 2;
  Bytes badMagic = good;
  badMagic[0] = 'X';
  testsupport::TestingOnlyPassphraseSetup overLimit;
  overLimit.password = kPassword;
  overLimit.memoryKiB = 8;
  overLimit.time = 7;
  struct Case {
    const char* name;
    Bytes ciphertext;
    const errs::ErrorKind* kind;
  };
  const Case cases[] = {
      {"white space only", bytesOf(" \u3000\n"), &ErrEmptyCiphertext},
      {"8 MiB + 1", Bytes(8 * kMiB + 1, 'A'), &ErrCiphertextTooLarge},
      {"not a container", bytesOf("shopping: milk, eggs\n"), &zorerid::ErrInvalidContainer},
      {"bad magic", badMagic, &zorerid::ErrInvalidContainer},
      {"header cut short", Bytes(good.begin(), good.begin() + 30), &zorerid::ErrInvalidContainer},
      {"unsupported version", badVersion, &zorerid::ErrUnsupportedVersion},
      {"public-key container", testsupport::readTestFile("fixtures/s19-m1-kem.kvenc"),
       &zorerid::ErrModeMismatch},
      {"beyond resource limits", testsupport::TestingOnlySealPassphrase(overLimit, bytesOf("x")),
       &zorerid::ErrResourceLimit},
  };
  ManualClock clock;
  auto v = vaultWith(clock);
  // One vault can serve all the cases, because none of these refusals counts as a wrong password
  // and so no cool-down builds up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepared = v->Prepare(c.ciphertext);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_TRUE(prepared.error().is(*c.kind)) << prepared.error().message();
    // The same sentence as after the password.
    auto decrypted = v->Decrypt(c.ciphertext, kPassword);
    ASSERT_FALSE(decrypted.has_value());
    EXPECT_EQ(ExplainError(prepared.error()), ExplainError(decrypted.error()));
  }

  // What passes is opened by the password alone; a damaged payload passes,
  // since only the password can tell.
  auto prepared = v->Prepare(good);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
  // An empty password is refused without being counted. The wrong one after it is failure 1, and
  // the success that follows sets the count back to zero.
  EXPECT_TRUE(v->Decrypt(*prepared, {}).error().is(ErrEmptyPassword));
  EXPECT_TRUE(v->Decrypt(*prepared, kWrongPassword).error().is(zorerid::ErrAuthFailed));
  auto opened = v->Decrypt(*prepared, kPassword);
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  EXPECT_EQ(str(opened->display), "hello");
  EXPECT_TRUE(v->HasActiveSecret());
  Bytes tampered = good;
  // The damage lies in the payload, which Prepare lets through; it shows up as an authentication
  // failure on decryption.
  tampered.back() ^= 0x01;
  auto damaged = v->Prepare(tampered);
  ASSERT_TRUE(damaged.has_value());
  EXPECT_TRUE(v->HasActiveSecret()) << "preparing wiped the stored result";
  EXPECT_TRUE(v->Decrypt(*damaged, kPassword).error().is(zorerid::ErrAuthFailed));
  EXPECT_FALSE(v->HasActiveSecret());

  // The cool-down holds a prepared ciphertext back too, and says how long:
  // the tampered container counted as failure 1.
  for (int i = 0; i < 2; ++i) {
    // Failures 2 and 3; the third starts the half-second cool-down.
    EXPECT_TRUE(v->Decrypt(*prepared, kWrongPassword).error().is(zorerid::ErrAuthFailed));
  }
  EXPECT_EQ(v->CooldownRemaining(), 500ms);
  EXPECT_EQ(v->Decrypt(*prepared, kPassword).error().message(), cooldownText("0.5"));
  clock.advance(500ms);
  // Zero and negative both mean that no wait is left, so callers must not expect exactly zero.
  EXPECT_LE(v->CooldownRemaining(), 0ns);
  EXPECT_TRUE(v->Decrypt(*prepared, kPassword).has_value());
}

// ---------------------------------------------------------------------------
// Cool-down

TEST(VaultCooldownTest, ThirdFailureRefusesEvenTheRightPasswordUntilItRunsOut) {
  ManualClock clock;
  auto v = vaultWith(clock);
  const Bytes good = sealText("secret");
  // The third failure is itself reported as a wrong password; the cool-down begins with the call
  // after it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed)) << i;
  }

  struct Step {
    std::chrono::nanoseconds advance;  // before the call
    const char* shown;
  };
  // Remaining time: 0.5, 0.45 (tie: even 4), 0.35 (tie: up to even 4), 0.25,
  // 0.15, 0.05 (tie: down to 0), 0.04, 1 ns.
  const Step steps[] = {
      {0ns, "0.5"},   {50ms, "0.4"},  {100ms, "0.4"}, {100ms, "0.2"},
      {100ms, "0.2"}, {100ms, "0.0"}, {10ms, "0.0"},  {39999999ns, "0.0"},
  };
  // Each step makes refused calls, and these must not lengthen the wait: the advances add up to
  // 499999999 ns, so the last nanosecond after the loop ends it. The shown tenths are rounded to
  // nearest with ties to even, so a refusal may say "0.0" while time still remains.
  for (const auto& s : steps) {
    clock.advance(s.advance);
    SCOPED_TRACE(s.shown);
    auto right = v->Decrypt(good, kPassword);
    ASSERT_TRUE(isCooldown(right));
    EXPECT_EQ(right.error().message(), cooldownText(s.shown));
    // The wait is also carried as a structured record, so a front end can get the seconds without
    // parsing the message.
    ASSERT_NE(right.error().as<decapp::CooldownWait>(), nullptr);
    EXPECT_EQ(right.error().as<decapp::CooldownWait>()->seconds, s.shown);
    EXPECT_EQ(ExplainError(right.error()), cooldownText(s.shown));
    // A cool-down hides every other problem, empty input included.
    auto empty = v->Decrypt({}, {});
    EXPECT_EQ(empty.error().message(), cooldownText(s.shown));
  }
  clock.advance(1ns);  // exactly at the end: no time remains

  auto ok = v->Decrypt(good, kPassword);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(str(ok->display), "secret");
  // The success reset the count: the next wrong password is failure 1.
  EXPECT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed));
  // Had the count stayed at 3, the wrong password before this would have started a new cool-down
  // and this call would be refused.
  EXPECT_TRUE(v->Decrypt(good, kPassword).has_value());
}

// The wait is half a second at the third failure and doubles with each further one: 0.5, 1, 2, 4
// and 8 seconds for failures 3 to 7. From there on it stays at 8.
TEST(VaultCooldownTest, LengthDoublesFromHalfASecondAndStaysAtEightSeconds) {
  ManualClock clock;
  auto v = vaultWith(clock);
  const Bytes good = sealText("secret");
  ASSERT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed));
  ASSERT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed));
  ASSERT_FALSE(isCooldown(v->Decrypt(good, kPassword)));  // two failures: none
  // That success reset the count; count again from one.
  ASSERT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed));
  ASSERT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed));

  // failCount after each failure: 3, 4, 5, 6, 7, 8, 9.
  const std::pair<std::chrono::nanoseconds, const char*> lengths[] = {
      {500ms, "0.5"}, {1s, "1.0"}, {2s, "2.0"}, {4s, "4.0"}, {8s, "8.0"}, {8s, "8.0"}, {8s, "8.0"},
  };
  // Each round adds one failure, checks the wait at its start and one nanosecond before its end,
  // then lets it run out. The right password tried during the wait is refused and so does not
  // reset the count.
  for (const auto& [length, shown] : lengths) {
    SCOPED_TRACE(shown);
    ASSERT_TRUE(v->Decrypt(good, kWrongPassword).error().is(zorerid::ErrAuthFailed));
    EXPECT_EQ(v->Decrypt(good, kPassword).error().message(), cooldownText(shown));
    clock.advance(length - 1ns);
    EXPECT_EQ(v->Decrypt(good, kPassword).error().message(), cooldownText("0.0"));
    clock.advance(1ns);  // run out; the count stays
  }
  // After nine failures the right password still opens the container once the wait is over; there
  // is no permanent lock.
  EXPECT_TRUE(v->Decrypt(good, kPassword).has_value());
}

// ---------------------------------------------------------------------------
// Display form and ceilings

TEST(VaultDecryptTest, ClassifiesTextAndBinary) {
  struct Case {
    const char* name;
    Bytes plain;
    bool binary;
  };
  // Text means valid UTF-8 without a zero byte. Control characters and escape sequences still
  // count as text, while overlong forms, surrogates, values above U+10FFFF and cut sequences make
  // the data binary.
  const Case cases[] = {
      {"ASCII", bytesOf("plain text\n"), false},
      {"Chinese and a 4-byte character", bytesOf("中文 \xF0\x9F\x94\x91 ok"), false},
      {"escape and bell are text", bytesOf("\x1b[2J\a ring \x7f \xC2\x85"), false},
      {"highest code point", bytesOf("\xF4\x8F\xBF\xBF"), false},
      {"zero byte in valid UTF-8", Bytes{'a', 0, 'b'}, true},
      {"lone 0xFF", Bytes{'a', 0xFF, 'b'}, true},
      {"encoded surrogate", Bytes{0xED, 0xA0, 0x80}, true},
      {"overlong slash", Bytes{0xC0, 0xAF}, true},
      {"overlong three-byte", Bytes{0xE0, 0x80, 0xAF}, true},
      {"above U+10FFFF", Bytes{0xF4, 0x90, 0x80, 0x80}, true},
      {"truncated sequence at the end", Bytes{'x', 0xE4, 0xB8}, true},
      {"stray continuation byte", Bytes{0x80}, true},
  };
  ManualClock clock;
  auto v = vaultWith(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = v->Decrypt(seal(c.plain), kPassword);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->isBinary, c.binary);
    // Text is shown byte for byte; binary gets the heading with the raw size and then its Base64
    // form.
    const std::string want =
        c.binary ? previewOf(c.plain) : std::string(c.plain.begin(), c.plain.end());
    EXPECT_EQ(str(r->display), want);
    EXPECT_EQ(r->display.capacity(), want.size());  // a fresh array of exactly that length
  }
}

// An empty result is a success like any other: it takes a session number and is held by the vault
// until wiped.
TEST(VaultDecryptTest, EmptyPlaintextIsATextSession) {
  ManualClock clock;
  auto v = vaultWith(clock);
  auto r = v->Decrypt(seal({}), kPassword);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->session, 1u);
  EXPECT_FALSE(r->isBinary);
  EXPECT_EQ(r->display.size(), 0u);
  EXPECT_TRUE(v->HasActiveSecret());
}

TEST(VaultDecryptTest, TextOfExactlyFourMiBSucceeds) {
  Bytes plain = testsupport::TestingOnlyPattern(4 * kMiB, 5);
  // Upper-case letters alone, so the data is text and is measured against the text ceiling.
  for (auto& b : plain) b = 'A' + b % 26;
  ManualClock clock;
  auto v = vaultWith(clock);
  auto r = v->Decrypt(seal(plain, 65536), kPassword);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_FALSE(r->isBinary);
  // Must stop the test on a mismatch: std::equal below takes its length from plain and would read
  // past a shorter display.
  ASSERT_EQ(r->display.size(), plain.size());
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), r->display.data()));
}

TEST(VaultDecryptTest, BinaryPreviewAtItsCeilingSucceeds) {
  // 3146451 bytes are 1048817 groups of three, or 4195268 Base64 characters; with the 60-byte
  // heading that makes 4195328.
  Bytes plain = testsupport::TestingOnlyPattern(3146451, 6);
  plain[100] = 0;
  ManualClock clock;
  auto v = vaultWith(clock);
  auto r = v->Decrypt(seal(plain, 1048576), kPassword);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_TRUE(r->isBinary);
  ASSERT_EQ(r->display.size(), 4195328u);
  const std::string shown = str(r->display);
  const std::string header = "[二进制原数据 3146451 字节 — Base64 内存预览]\n";
  // Counted in UTF-8 bytes, not characters, since the substr calls below cut by bytes.
  EXPECT_EQ(header.size(), 60u);
  EXPECT_EQ(shown.substr(0, 60), header);
  EXPECT_EQ(shown.substr(60), base64Reference(plain));
}

// ---------------------------------------------------------------------------
// Sessions and wiping

TEST(VaultSessionTest, NumbersCountSuccessesOnlyAndWipesFollowThem) {
  // Follows the numbering over five successes: failures take no number, and a number is not used
  // again after its result is wiped.
  ManualClock clock;
  auto v = vaultWith(clock, 1500ms);
  const Bytes good = sealText("one");
  EXPECT_FALSE(v->HasActiveSecret());
  v->WipeAll();  // on an empty vault, twice: harmless
  v->WipeAll();
  // No result has been stored yet, so neither 0 nor the first number to come matches anything.
  EXPECT_FALSE(v->WipeSession(0));
  EXPECT_FALSE(v->WipeSession(1));

  auto a = v->Decrypt(good, kPassword);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->session, 1u);
  EXPECT_EQ(a->ttlMs, 1500);
  // Both failures also wipe session 1, but the next success is still number 2.
  EXPECT_FALSE(v->Decrypt(good, kWrongPassword).has_value());
  EXPECT_FALSE(v->Decrypt(bytesOf("junk"), kPassword).has_value());
  auto b = v->Decrypt(good, kPassword);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->session, 2u);
  EXPECT_FALSE(v->WipeSession(1));  // replaced: the new result stays
  EXPECT_TRUE(v->HasActiveSecret());
  auto c = v->Decrypt(good, kPassword);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->session, 3u);
  // A late wipe for an older session must not touch the newer result, otherwise a stale request
  // could clear what the user has just opened.
  EXPECT_FALSE(v->WipeSession(2));
  EXPECT_TRUE(v->WipeSession(3));
  EXPECT_FALSE(v->HasActiveSecret());
  EXPECT_FALSE(v->WipeSession(3));

  // The caller's copy is its own: wiping the vault leaves it alone.
  EXPECT_EQ(str(c->display), "one");
  ASSERT_TRUE(v->Decrypt(good, kPassword).has_value());
  v->WipeAll();
  EXPECT_FALSE(v->HasActiveSecret());
  // WipeAll has already removed session 4. Wiping does not set the counter back, so the next
  // success is 5.
  EXPECT_FALSE(v->WipeSession(4));
  EXPECT_EQ(v->Decrypt(good, kPassword)->session, 5u);
}

TEST(VaultSessionTest, NonPositiveTimeToLiveMeansTenSeconds) {
  const Bytes good = sealText("x");
  // Zero and a negative lifetime both fall back to ten seconds instead of expiring at once.
  for (auto ttl : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5s)}) {
    auto v = NewVault(ttl, zorerid::DefaultLimits());
    auto r = v->Decrypt(good, kPassword);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ttlMs, 10000);
  }
  // 2999999 microseconds are 2999.999 ms, reported as 2999 and not rounded up to 3000.
  auto v = NewVault(2999999us, zorerid::DefaultLimits());
  EXPECT_EQ(v->Decrypt(good, kPassword)->ttlMs, 2999);  // truncated
}

// ---------------------------------------------------------------------------
// Expiry (real time, short time-to-live)

constexpr auto kShortTTL = 30ms;

TEST(VaultExpiryTest, CallbackRunsOnceForTheStoredSession) {
  auto v = NewVault(kShortTTL, zorerid::DefaultLimits());
  const Bytes good = sealText("soon gone");
  ExpiryLog log;
  auto r = v->Decrypt(good, kPassword, log.callback());
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(log.waitFor(r->session));
  // The result is wiped before the callback is called, so whoever is notified finds nothing left
  // to wipe.
  EXPECT_FALSE(v->HasActiveSecret());
  EXPECT_FALSE(v->WipeSession(r->session));
  // A later session's expiry proves the timer thread has moved on.
  auto next = v->Decrypt(good, kPassword, log.callback());
  // Once the second session has expired, a repeated call for the first would already have been
  // logged.
  ASSERT_TRUE(log.waitFor(next->session));
  EXPECT_EQ(log.calls(r->session), 1);
  EXPECT_EQ(log.calls(next->session), 1);
}

TEST(VaultExpiryTest, WithoutCallbackTheResultIsStillWiped) {
  auto v = NewVault(kShortTTL, zorerid::DefaultLimits());
  ASSERT_TRUE(v->Decrypt(sealText("quiet"), kPassword).has_value());
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Without a callback nothing signals the expiry, so the state is polled until a deadline.
  while (v->HasActiveSecret() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_FALSE(v->HasActiveSecret());
}

TEST(VaultExpiryTest, NoCallbackForWipedOrReplacedSessions) {
  // Long enough that no session expires before the next decryption replaces
  // it, even on a slow or busy machine.
  auto v = NewVault(1500ms, zorerid::DefaultLimits());
  const Bytes good = sealText("x");
  ExpiryLog log;
  auto wipedBySession = v->Decrypt(good, kPassword, log.callback());
  // Four ways for a session to end early follow: wiped by number, wiped by WipeAll, replaced by a
  // success, and wiped by a failed decryption. None may reach its callback.
  ASSERT_TRUE(v->WipeSession(wipedBySession->session));
  auto wipedByAll = v->Decrypt(good, kPassword, log.callback());
  v->WipeAll();
  auto replaced = v->Decrypt(good, kPassword, log.callback());
  auto failedAfter = v->Decrypt(good, kPassword, log.callback());
  ASSERT_TRUE(failedAfter.has_value());
  ASSERT_FALSE(v->Decrypt(good, kWrongPassword, log.callback()).has_value());  // wipes it
  auto last = v->Decrypt(good, kPassword, log.callback());
  ASSERT_TRUE(last.has_value());
  // Timers fire in deadline order, so every earlier one has had its turn.
  ASSERT_TRUE(log.waitFor(last->session));
  EXPECT_EQ(log.calls(wipedBySession->session), 0);
  EXPECT_EQ(log.calls(wipedByAll->session), 0);
  EXPECT_EQ(log.calls(replaced->session), 0);
  EXPECT_EQ(log.calls(failedAfter->session), 0);
  // Confirms the four zeros from the other side: just the last session was logged.
  EXPECT_EQ(log.sessions(), 1u);
}

TEST(VaultExpiryTest, CallbackMayCallIntoTheVault) {
  auto owner = NewVault(kShortTTL, zorerid::DefaultLimits());
  Vault* v = owner.get();
  std::promise<bool> seen;
  // Calls back into the vault from its own expiry. If the vault held its lock while running the
  // callback, these calls would block and the bounded wait below would fail.
  auto r = v->Decrypt(sealText("x"), kPassword, [&](uint64_t s) {
    v->WipeAll();
    seen.set_value(!v->HasActiveSecret() && !v->WipeSession(s));
  });
  ASSERT_TRUE(r.has_value());
  auto f = seen.get_future();
  ASSERT_EQ(f.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(f.get());
}

TEST(VaultExpiryTest, WipeAllDuringSlowDecryptionDoesNotCancelIt) {
  std::promise<void> entered;
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> holdEngine{false};
  testsupport::VaultSeams hooks;
  // The hook lets the first decryption through and parks the second one inside the vault until
  // release is set, which gives a fixed point at which to call WipeAll.
  hooks.beforeEngine = [&] {
    if (!holdEngine) return;
    entered.set_value();
    releaseFuture.wait();
  };
  testsupport::TestingVault v(kShortTTL * 4, zorerid::DefaultLimits(), std::move(hooks));
  const Bytes good = sealText("slow");
  ExpiryLog log;
  auto first = v.Decrypt(good, kPassword, log.callback());
  ASSERT_TRUE(first.has_value());

  // Set after the first decryption has returned, so just the next one is held.
  holdEngine = true;
  auto running =
      std::async(std::launch::async, [&] { return v.Decrypt(good, kPassword, log.callback()); });
  auto enteredFuture = entered.get_future();
  ASSERT_EQ(enteredFuture.wait_for(kPatience), std::future_status::ready);
  // The running decryption already wiped the old result; wiping now neither
  // waits for it nor cancels it.
  auto wiping = std::async(std::launch::async, [&] {
    v.WipeAll();
    return std::make_pair(v.HasActiveSecret(), v.WipeSession(first->session));
  });
  ASSERT_EQ(wiping.wait_for(kPatience), std::future_status::ready) << "WipeAll waited";
  EXPECT_EQ(wiping.get(), std::make_pair(false, false));
  release.set_value();

  ASSERT_EQ(running.wait_for(kPatience), std::future_status::ready);
  auto second = running.get();
  ASSERT_TRUE(second.has_value()) << second.error().message();
  // The decryption completes as usual after the wipe: it takes the next number, returns its text
  // and expires by its own timer.
  EXPECT_EQ(second->session, 2u);
  EXPECT_EQ(str(second->display), "slow");
  ASSERT_TRUE(log.waitFor(second->session));
  EXPECT_EQ(log.calls(first->session), 0);
  EXPECT_EQ(log.calls(second->session), 1);
}

TEST(VaultExpiryTest, DestroyingTheVaultDropsPendingExpiry) {
  ExpiryLog log;
  {
    // The inner scope destroys the vault an hour before the expiry is due, while the log lives on
    // to show that no callback came.
    auto v = NewVault(1h, zorerid::DefaultLimits());
    ASSERT_TRUE(v->Decrypt(sealText("x"), kPassword, log.callback()).has_value());
  }
  EXPECT_EQ(log.sessions(), 0u);
}

// ---------------------------------------------------------------------------
// Concurrency: run under ThreadSanitizer in CI.

TEST(VaultConcurrencyTest, HammerDecryptWipesAndExpiry) {
  // With a lifetime of one millisecond, expiries keep falling between the decryptions and wipes of
  // the other threads.
  auto owner = NewVault(1ms, zorerid::DefaultLimits());
  Vault* v = owner.get();
  const Bytes good = sealText("hammer");
  const Bytes binary = seal(Bytes{0, 1, 2, 0xFF});
  const Bytes junk = bytesOf("not a container at all");

  std::mutex mu;
  std::map<uint64_t, int> expired;
  std::atomic<uint64_t> maxSession{0};
  std::atomic<bool> done{false};
  std::atomic<int> successes{0};
  auto onExpire = [&](uint64_t s) {
    {
      std::lock_guard l(mu);
      ++expired[s];
    }
    // Every third session wipes from inside the callback, which adds the timer thread to those
    // calling into the vault.
    if (s % 3 == 0) v->WipeAll();  // a callback may call into the vault
  };

  auto decryptor = [&](int seed) {
    for (int i = 0; i < 40; ++i) {
      // Each thread sends junk for 8 of its 40 rounds, where i + seed is a multiple of 5, and
      // alternates text and binary in the others. The password is right throughout and junk is not
      // counted, so no cool-down gets in the way.
      const Bytes& input = (i + seed) % 5 == 0 ? junk : ((i + seed) % 2 ? binary : good);
      auto r = v->Decrypt(input, kPassword, onExpire);
      if (r) {
        ++successes;
        uint64_t prev = maxSession.load();
        // Raises the shared maximum without a lock. A failed exchange reloads prev, and the loop
        // ends once another thread has stored a number at least as high.
        while (prev < r->session && !maxSession.compare_exchange_weak(prev, r->session)) {
        }
        // The caller's copy must still hold data even if another thread has wiped the vault in the
        // meantime.
        EXPECT_EQ(r->display.empty(), false);
      } else {
        EXPECT_TRUE(r.error().is(zorerid::ErrInvalidContainer)) << r.error().message();
      }
    }
  };
  std::vector<std::thread> threads;
  threads.emplace_back(decryptor, 0);
  threads.emplace_back(decryptor, 1);
  threads.emplace_back([&] {
    while (!done) {
      v->WipeAll();
      std::this_thread::yield();
    }
  });
  threads.emplace_back([&] {
    uint64_t k = 0;
    while (!done) {
      // Alternates between the newest known session and the one before it, so both live and stale
      // numbers are tried. Before the first success, 0 - 1 wraps to the largest value, which
      // matches no session here.
      v->WipeSession(maxSession.load() - (k++ % 2));
      (void)v->HasActiveSecret();
      std::this_thread::yield();
    }
  });
  // The decrypting threads end by themselves and are joined first; the two wiping threads loop
  // until done is set.
  threads[0].join();
  threads[1].join();
  done = true;
  for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();

  // Every success took exactly one number, with no gaps or repeats: 32 successes on each thread
  // should end at session 64.
  EXPECT_EQ(maxSession.load(), static_cast<uint64_t>(successes.load()));
  std::lock_guard l(mu);
  for (const auto& [session, calls] : expired) {
    // Wiped sessions are absent from the map, so nothing is said about how many expired, only that
    // none did so twice.
    EXPECT_EQ(calls, 1) << session;
    EXPECT_GE(session, 1u);
    EXPECT_LE(session, maxSession.load());
  }
  owner.reset();  // stops the timer thread with callbacks possibly pending
}

}  // namespace
}  // namespace decapp
