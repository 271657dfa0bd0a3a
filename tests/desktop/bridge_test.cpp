/*
 * Drives a DesktopBridge over a testing vault, partly through its typed methods and partly through
 * call(), which takes a method name and page arguments as the shell delivers them. A fixture
 * supplies ciphertext and password, Decrypt turns them into a numbered session, and later calls
 * copy, wipe or outlive that session. What the bridge asks of the window is recorded by a
 * FakeHandle, which it has only after startup(). Expiry tests use real time with a short lifetime,
 * while the cool-down test moves a clock of its own.
 */
#include "desktop/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <string>
#include <vector>

#include "decapp/explain.h"
#include "desktop/fake_shell.h"
#include "support/digest.h"
#include "support/testing_vault.h"
#include "support/fixture_manifest.h"
#include "support/json.h"
#include "support/test_data.h"
#include "zorerid/errors.h"

namespace {

using namespace std::chrono_literals;
using desktop::DesktopBridge;
using desktoptest::FakeHandle;
using testsupport::Json;

// The byte arrays are fresh copies for each fixture, because Decrypt zeroes what it is given. A
// second attempt therefore needs a second fixture. The pointer c refers to the manifest's own
// entry and is not owned here.
struct Fixture {
  std::vector<uint8_t> ciphertext;
  std::vector<uint8_t> password;
  const Json* c;
};

Fixture fixture(const std::string& id) {
  const Json* c = testsupport::fixtureCase(id);
  EXPECT_NE(c, nullptr) << id;
  return {testsupport::readTestFile("fixtures/" + (*c)["file"].str()), (*c)["password_hex"].hex(),
          c};
}

// An empty span also counts as all zero.
bool allZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

class BridgeTest : public ::testing::Test {
 protected:
  // No handle is installed here, so each test decides when, or whether, the bridge learns of its
  // window.
  explicit BridgeTest(std::chrono::nanoseconds ttl = 10s, testsupport::VaultSeams hooks = {})
      : vault_(ttl, zorerid::DefaultLimits(), std::move(hooks)), bridge_(vault_) {}

  // For tests that need only the outcome: the zeroed arrays go away with the local fixture.
  errs::Result<desktop::DecryptResult> decrypt(const std::string& id) {
    Fixture f = fixture(id);
    return bridge_.Decrypt(f.ciphertext, f.password);
  }

  // Declared before bridge_, which is constructed from it. Members are built in declaration order
  // and destroyed in reverse, so the vault also outlives the bridge.
  testsupport::TestingVault vault_;
  DesktopBridge bridge_;
  std::shared_ptr<FakeHandle> handle_ = std::make_shared<FakeHandle>();
};

// Text, empty and binary plaintexts: session numbers count up from 1 and the
// bytes are the vault's display form (the preview for binary data).
TEST_F(BridgeTest, ResultsCarryTheDisplayFormUnderRisingSessionNumbers) {
  uint64_t session = 0;
  for (const std::string id : {"s01", "s03", "s09", "s02"}) {
    SCOPED_TRACE(id);
    Fixture f = fixture(id);
    auto r = bridge_.Decrypt(f.ciphertext, f.password);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    // One bridge serves all the rounds, so the numbers run from 1 to 4 and an earlier result does
    // not restart them.
    EXPECT_EQ(r->SessionID, ++session);
    // The default lifetime of 10 s, in milliseconds.
    EXPECT_EQ(r->TTLMs, 10000);
    const Json& want = (*f.c)["expected"];
    EXPECT_EQ(r->IsBinary, want["is_binary"].boolean());
    const std::vector<uint8_t> shown(r->Plain.data(), r->Plain.data() + r->Plain.size());
    EXPECT_EQ(shown.size(), want["display_len"].u64());
    EXPECT_EQ(testsupport::sha256Hex(shown), want["display_sha256"].str());
    EXPECT_TRUE(allZero(f.ciphertext));
    EXPECT_TRUE(allZero(f.password));
  }
}

TEST_F(BridgeTest, WrongPasswordRejectsWithTheExplainedSentenceAndZeroesTheArrays) {
  Fixture f = fixture("s01");
  // Flipping one bit keeps the length, so only the password's value is wrong.
  f.password.back() ^= 1;
  auto r = bridge_.Decrypt(f.ciphertext, f.password);
  ASSERT_FALSE(r.has_value());
  const std::string sentence = decapp::ExplainError(errs::Error::of(zorerid::ErrAuthFailed));
  EXPECT_EQ(r.error().message(), sentence);
  // The text has three fields split by 0x1f: kind, seconds and sentence. The middle field stays
  // empty, with both separators present, when there is no wait to report.
  EXPECT_EQ(desktop::rejectionText(r.error()), "auth\x1f\x1f" + sentence);
  EXPECT_TRUE(allZero(f.ciphertext));
  EXPECT_TRUE(allZero(f.password));
}

// The page is told the kind beside the sentence, and the cool-down's seconds;
// a failure it has no name for is its text alone.
class BridgeCooldownTest : public BridgeTest {
 protected:
  BridgeCooldownTest() : BridgeTest(10s, hooks()) {}
  testsupport::VaultSeams hooks() {
    testsupport::VaultSeams h;
    h.now = [this] { return clock_; };
    return h;
  }
  // Time for the vault moves only when a test adds to this, so the remaining wait is exact and
  // needs no sleeping.
  std::chrono::steady_clock::time_point clock_{std::chrono::hours(1)};
};

TEST_F(BridgeCooldownTest, RejectionsNameTheirKindForThePage) {
  Fixture f = fixture("s01");
  for (int i = 0; i < 3; ++i) {
    // A new fixture for each failure, since the previous arrays were zeroed. The good one in f is
    // kept for the call after them.
    Fixture wrong = fixture("s01");
    wrong.password.back() ^= 1;
    ASSERT_FALSE(bridge_.Decrypt(wrong.ciphertext, wrong.password).has_value());
  }
  clock_ += 80ms;
  // The password is right this time, so the refusal comes from the three failures before it.
  auto cooling = bridge_.Decrypt(f.ciphertext, f.password);
  ASSERT_FALSE(cooling.has_value());
  // The literal is split after \x1f because a hex escape takes in every hex digit that follows,
  // and the 0 of 0.4 would become part of it.
  EXPECT_EQ(desktop::rejectionText(cooling.error()),
            "cooldown\x1f" "0.4\x1f" + cooling.error().message());
  EXPECT_EQ(cooling.error().message(), "密码连续错误次数过多，请等待 0.4 秒后再试");
  // Moves past the wait, so that the next refusal is about the container and not the cool-down.
  clock_ += 1s;

  std::vector<uint8_t> garbage = testsupport::bytesOf("not a container");
  std::vector<uint8_t> pw = testsupport::bytesOf("pw");
  auto invalid = bridge_.Decrypt(garbage, pw);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(desktop::rejectionText(invalid.error()),
            "container\x1f\x1f" +
                decapp::ExplainError(errs::Error::of(zorerid::ErrInvalidContainer)));
  EXPECT_EQ(desktop::rejectionText(errs::Error::plain("busy")), "busy");
}

TEST(BridgeReply, HasTheThreeMembersInOrderAndTheBytesApart) {
  desktop::DecryptResult r;
  // The largest 64-bit value, to show that the number is written in full, with no sign, rounding
  // or exponent.
  r.SessionID = 18446744073709551615u;
  r.Plain = zorerid::SecretBytes::copyOf(testsupport::bytesOf("hi"));
  r.IsBinary = true;
  r.TTLMs = 10000;
  // The plaintext never enters the JSON text. It travels as bytes, and bytesMember says under
  // which name it belongs to the answer.
  desktop::PageReply reply = desktop::toReply(std::move(r));
  EXPECT_EQ(reply.json, R"({"sessionId":18446744073709551615,"isBinary":true,"ttlMs":10000})");
  EXPECT_EQ(reply.bytesMember, "plainBytes");
  EXPECT_EQ(std::string(reply.bytes.data(), reply.bytes.data() + reply.bytes.size()), "hi");
}

TEST_F(BridgeTest, ThemeFollowsTheHandleAndIsIgnoredBeforeStartup) {
  bridge_.SetDarkTheme(true);  // no handle yet: nothing happens, nothing fails
  bridge_.startup(handle_);
  bridge_.SetDarkTheme(false);
  bridge_.SetDarkTheme(true);
  // The list starts with Light: the call made before startup was neither forwarded nor replayed
  // once the handle arrived.
  EXPECT_EQ(handle_->themes(),
            (std::vector{desktop::WindowTheme::Light, desktop::WindowTheme::Dark}));
}

// Page calls as the shell carries them: arguments checked, answers as JSON.
TEST_F(BridgeTest, CallsCheckTheirArguments) {
  struct Case {
    const char* method;
    std::vector<desktop::PageArg> args;
    bool ok;
  };
  std::vector<Case> cases;
  cases.push_back({"Decrypt", {}, false});
  cases.push_back({"Decrypt", {}, false});
  // A boolean where the ciphertext belongs: the count is right but the type is not.
  cases.back().args.emplace_back(true);
  cases.back().args.push_back(desktoptest::bytesArg(testsupport::bytesOf("pw")));
  cases.push_back({"SetDarkTheme", {}, false});
  cases.push_back({"SetDarkTheme", {}, true});
  cases.back().args.emplace_back(false);
  cases.push_back({"WipeNow", {}, true});
  // The host starts the bridge through startup, but the page cannot reach it by name; shutdown is
  // refused in the same way.
  cases.push_back({"startup", {}, false});
  cases.push_back({"shutdown", {}, false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.method);
    desktop::PageReply reply = bridge_.call(c.method, c.args);
    EXPECT_EQ(reply.error.ok(), c.ok) << reply.error.message();
    // Refused calls and successful ones without a result both leave the JSON empty, so only the
    // error tells them apart.
    EXPECT_TRUE(reply.json.empty());
  }
  // The exact list in order: a method newly opened to the page has to be added here too.
  EXPECT_EQ(std::vector<std::string_view>(bridge_.methods().begin(), bridge_.methods().end()),
            (std::vector<std::string_view>{"Decrypt", "WipeNow", "SetDarkTheme", "CopyPlaintext"}));

  Fixture f = fixture("s01");
  std::vector<desktop::PageArg> args;
  args.push_back(desktoptest::bytesArg(f.ciphertext));
  args.push_back(desktoptest::bytesArg(f.password));
  desktop::PageReply reply = bridge_.call("Decrypt", args);
  ASSERT_TRUE(reply.error.ok()) << reply.error.message();
  EXPECT_TRUE(reply.json.starts_with(R"({"sessionId":1,"isBinary":false,)")) << reply.json;
  EXPECT_EQ(reply.bytesMember, "plainBytes");
  EXPECT_FALSE(reply.bytes.empty());
  // call() works on the caller's arguments, not on copies, so the zeroing shows in args after it
  // returns.
  EXPECT_TRUE(allZero(std::get<zorerid::SecretBytes>(args[0]).span()));
  EXPECT_TRUE(allZero(std::get<zorerid::SecretBytes>(args[1]).span()));
}

// The page names the session by its digits; only the stored one is copied,
// and only through a window.
TEST_F(BridgeTest, CopyPlaintextCopiesTheHeldSessionOnly) {
  // The digits go as a byte array, the same form as a password, not as a number.
  auto copy = [&](std::string_view digits) {
    std::vector<desktop::PageArg> args;
    args.push_back(desktoptest::bytesArg(testsupport::bytesOf(std::string(digits))));
    return bridge_.call("CopyPlaintext", args).error;
  };
  auto r = decrypt("s01");
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(copy("1").ok()) << "no window yet";
  bridge_.startup(handle_);
  // Among these, 01x has a trailing letter, 2 is a session never issued, and 18446744073709551616
  // is 2^64, which would wrap to 0 in 64 bits.
  for (std::string_view bad : {"", "0", "01x", "2", "-1", "18446744073709551616", " 1"})
    EXPECT_FALSE(copy(bad).ok()) << bad;
  EXPECT_TRUE(handle_->copied().empty());
  ASSERT_TRUE(copy("1").ok());
  EXPECT_EQ(handle_->copied(), std::string(r->Plain.span().begin(), r->Plain.span().end()));
  // The fake now answers with an error, which the bridge has to pass on instead of reporting
  // success.
  handle_->refuseCopy = true;
  EXPECT_FALSE(copy("1").ok());
  handle_->refuseCopy = false;
  bridge_.WipeNow();
  EXPECT_FALSE(copy("1").ok()) << "wiped";
  std::vector<desktop::PageArg> flag;
  flag.emplace_back(true);
  EXPECT_FALSE(bridge_.call("CopyPlaintext", flag).error.ok());
}

// The window leaves screen captures with each shown plaintext and comes back
// when the display clears: a wipe, a failure (the earlier plaintext is gone).
TEST_F(BridgeTest, CaptureExclusionFollowsTheShownPlaintext) {
  bridge_.startup(handle_);
  ASSERT_TRUE(decrypt("s01").has_value());
  bridge_.WipeNow();
  ASSERT_TRUE(decrypt("s01").has_value());
  Fixture f = fixture("s01");
  // One byte too many makes the password wrong, so this attempt fails while the previous plaintext
  // is still shown.
  f.password.push_back('x');
  EXPECT_FALSE(bridge_.Decrypt(f.ciphertext, f.password).has_value());
  // In order: first decrypt, wipe, second decrypt, failed decrypt.
  EXPECT_EQ(handle_->excluded(), (std::vector<bool>{true, false, true, false}));
}

class BridgeExpiryTest : public BridgeTest {
 protected:
  // Short enough to wait out; the sleeps below are longer than this lifetime.
  BridgeExpiryTest() : BridgeTest(300ms) {}
};

TEST_F(BridgeExpiryTest, ExpiryIsEmittedOnceWithTheSessionNumber) {
  bridge_.startup(handle_);
  ASSERT_TRUE(decrypt("s01").has_value());
  ASSERT_TRUE(decrypt("s01").has_value());  // session 1 is wiped unexpired
  handle_->waitForEvents(1, 5s);
  std::this_thread::sleep_for(500ms);  // a second event would have come by now
  const auto events = handle_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "vault:expired");
  EXPECT_EQ(events[0].data, "2");
  // Replacing session 1 by session 2 does not bring the window back in between; the single false
  // comes from the expiry.
  EXPECT_EQ(handle_->excluded(), (std::vector<bool>{true, true, false}));
}

TEST_F(BridgeExpiryTest, NoExpiryAfterWipeNow) {
  bridge_.startup(handle_);
  ASSERT_TRUE(decrypt("s01").has_value());
  bridge_.WipeNow();
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(handle_->events().empty());
}

// The handle is looked at when the timer fires: a plaintext stored before
// start-up still announces its expiry, and one that expires with no handle
// is dropped quietly.
TEST_F(BridgeExpiryTest, HandleIsLookedAtWhenTheTimerFires) {
  ASSERT_TRUE(decrypt("s01").has_value());
  std::this_thread::sleep_for(500ms);  // expires without a handle
  ASSERT_TRUE(decrypt("s01").has_value());
  bridge_.startup(handle_);
  const auto events = handle_->waitForEvents(1, 5s);
  ASSERT_EQ(events.size(), 1u);
  // Had the first expiry been kept for later, startup would have delivered a 1 here.
  EXPECT_EQ(events[0].data, "2");
}

TEST(BridgeConcurrency, WipeNowIsAnsweredWhileADecryptIsHeldOpen) {
  std::latch entered(1), release(1);
  testsupport::VaultSeams hooks;
  // Runs inside the decrypting call: it reports that the call has got this far, then holds it
  // there.
  hooks.beforeEngine = [&] {
    entered.count_down();
    release.wait();
  };
  testsupport::TestingVault vault(10s, zorerid::DefaultLimits(), hooks);
  DesktopBridge bridge(vault);
  Fixture f = fixture("s01");
  std::vector<desktop::PageArg> args;
  args.push_back(desktoptest::bytesArg(f.ciphertext));
  args.push_back(desktoptest::bytesArg(f.password));
  auto decrypting = desktoptest::callAsync(bridge, "Decrypt", std::move(args));
  // Without this wait the wipe could run before the decrypt had begun, and the test would prove
  // nothing.
  entered.wait();
  auto wiping = desktoptest::callAsync(bridge, "WipeNow", {});
  // An EXPECT, so that a failure still reaches the release below. Leaving earlier would hang,
  // because a future from std::async waits for its thread when destroyed.
  EXPECT_EQ(wiping.wait_for(5s), std::future_status::ready);
  release.count_down();
  EXPECT_TRUE(decrypting.get().error.ok());
}

}  // namespace
