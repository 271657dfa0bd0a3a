// Every shared fixture (containers made by an independent encryptor) through
// the vault, checked against the display form, binary flag or error that the
// manifest lists for it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "decapp/explain.h"
#include "decapp/vault.h"
#include "support/digest.h"
#include "support/fixture_manifest.h"
#include "support/test_data.h"
#include "zorerid/errors.h"
#include "zorerid/limits.h"

namespace decapp {
namespace {

using testsupport::fixtureCaseIds;
using testsupport::fixtureManifest;
using testsupport::Json;

// The engine's kinds, then the application's own.
const errs::ErrorKind* kindNamed(const std::string& name) {
  // An unknown name gives a null pointer, which the caller must check before use.
  if (const errs::ErrorKind* engine = testsupport::engineErrorKind(name)) return engine;
  static const std::map<std::string, const errs::ErrorKind*> kinds{
      {"ErrEmptyCiphertext", &ErrEmptyCiphertext},
      {"ErrEmptyPassword", &ErrEmptyPassword},
      {"ErrCiphertextTooLarge", &ErrCiphertextTooLarge},
      {"ErrPlaintextTooLarge", &ErrPlaintextTooLarge}};
  auto it = kinds.find(name);
  return it == kinds.end() ? nullptr : it->second;
}

// The fixture tests are instantiated from fixtureCaseIds(), so a manifest case absent from that
// list would never run. Comparing the vectors checks order and duplicates as well.
TEST(VaultFixtureListTest, CoversEveryManifestCase) {
  std::vector<std::string> ids;
  for (const Json& c : fixtureManifest()["cases"].items()) ids.push_back(c["id"].str());
  EXPECT_EQ(ids, fixtureCaseIds());
  // The manifest was made against the built-in ceilings the front ends use.
  const Json& l = fixtureManifest()["limits"];
  // Expected refusals depend on these ceilings; if a default changes, this comparison fails and
  // points at the cause.
  const zorerid::Limits d = zorerid::DefaultLimits();
  EXPECT_EQ(l["MaxMemoryKiB"].u64(), d.MaxMemoryKiB);
  EXPECT_EQ(l["MaxTime"].u64(), d.MaxTime);
  EXPECT_EQ(l["MaxThreads"].u64(), d.MaxThreads);
  EXPECT_EQ(l["MaxChunkSize"].u64(), d.MaxChunkSize);
  EXPECT_EQ(l["MaxWorkKiB"].u64(), d.MaxWorkKiB);
}

// The parameter is a case id; each test looks up its own manifest entry by it.
class VaultFixtureTest : public ::testing::TestWithParam<std::string> {};

TEST_P(VaultFixtureTest, GivesTheManifestResult) {
  const Json* c = testsupport::fixtureCase(GetParam());
  ASSERT_NE(c, nullptr) << "no manifest case " << GetParam();
  const auto input = testsupport::readTestFile("fixtures/" + (*c)["file"].str());
  // Catches a fixture file that does not belong to its manifest entry before the vault is blamed
  // for the result.
  ASSERT_EQ(input.size(), (*c)["input_len"].u64());
  const auto password = testsupport::fromHex((*c)["password_hex"].str());
  const Json& want = (*c)["expected"];

  // A new vault for each case, so the first success is session 1 and no earlier failure can cause
  // a cool-down. Ten seconds appear below as 10000 ms.
  auto vault = NewVault(std::chrono::seconds(10), zorerid::DefaultLimits());
  auto got = vault->Decrypt(input, password);

  if (want["ok"].boolean()) {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(got->isBinary, want["is_binary"].boolean());
    // The manifest describes the display form by length and SHA-256 digest, so a mismatch in
    // either means different bytes.
    EXPECT_EQ(got->display.size(), want["display_len"].u64());
    EXPECT_EQ(testsupport::sha256Hex(got->display.span()), want["display_sha256"].str());
    EXPECT_EQ(got->session, 1u);
    EXPECT_EQ(got->ttlMs, 10000);
    EXPECT_TRUE(vault->HasActiveSecret());
  } else {
    ASSERT_FALSE(got.has_value());
    const errs::ErrorKind* kind = kindNamed(want["error_kind"].str());
    ASSERT_NE(kind, nullptr) << "unknown error kind " << want["error_kind"].str();
    EXPECT_TRUE(got.error().is(*kind)) << got.error().message();
    // The error's own message and the sentence shown to the user are separate manifest fields and
    // are checked separately.
    EXPECT_EQ(got.error().message(), want["message"].str());
    EXPECT_EQ(ExplainError(got.error()), want["explained"].str());
    EXPECT_FALSE(vault->HasActiveSecret());
  }
}

// The id becomes the test's name, so ids have to be unique and made of letters, digits and
// underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(VaultFixtures, VaultFixtureTest, ::testing::ValuesIn(fixtureCaseIds()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace decapp
