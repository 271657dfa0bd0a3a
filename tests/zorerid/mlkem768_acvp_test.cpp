// ML-KEM-768 against NIST's ACVP cases for FIPS 203
// (tests/data/vectors/ml-kem-768-acvp.json.gz): key generation,
// encapsulation, decapsulation with implicit rejection and both key checks,
// one named test per case.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "support/crypto/testing_only.h"
#include "support/json.h"
#include "support/test_data.h"
#include "zorerid/crypto/hashes.h"
#include "zorerid/crypto/mlkem768.h"

namespace zorerid::crypto::mlkem768 {
namespace {

using testsupport::Json;
using testsupport::JsonFile;
using testsupport::toHex;

constexpr const char* kAcvpFile = "vectors/ml-kem-768-acvp.json.gz";

// One case of the file: where it sits and how its test is named.
struct AcvpCase {
  std::size_t group = 0, index = 0;
  int64_t tcId = 0;
  std::string name;
};
void PrintTo(const AcvpCase& c, std::ostream* os) { *os << c.name; }

std::string hexOf(std::span<const uint8_t> s) { return toHex(s.data(), s.size()); }

template <std::size_t N>
std::span<const uint8_t, N> fixed(const std::vector<uint8_t>& v) {
  EXPECT_EQ(v.size(), N);
  return std::span<const uint8_t, N>(v.data(), N);
}

// Whether a decapsulation case expects the implicit-rejection key J(z || c),
// z being the last 32 bytes of dk: it names the test, so that a file without
// either kind shows at a glance.
bool expectsRejection(const Json& t) {
  const auto dk = t["dk"].hex(), c = t["c"].hex();
  if (dk.size() != kDecapsulationKeySize) return false;
  std::array<uint8_t, kSharedKeySize> J;
  shake256({std::span<const uint8_t>(dk).last(32), c}, J);
  return hexOf(J) == hexOf(t["k"].hex());
}

// The cases of the group with this function, read once to name the tests;
// each test then reads the file afresh and checks every field of its case.
std::vector<AcvpCase> acvpCases(const std::string& function) {
  const Json root = Json::parse(testsupport::readTestText(kAcvpFile));
  std::vector<AcvpCase> out;
  const auto& groups = root["groups"].items();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g]["function"].str() != function) continue;
    const auto& tests = groups[g]["tests"].items();
    for (std::size_t i = 0; i < tests.size(); ++i) {
      AcvpCase c{g, i, tests[i]["tcId"].integer(), ""};
      c.name = "tc" + std::to_string(c.tcId);
      if (function == "decapsulation") {
        c.name += expectsRejection(tests[i]) ? "_ImplicitRejection" : "_Accepted";
      }
      out.push_back(std::move(c));
    }
  }
  return out;
}

// A test's view of the file: its own case, with every other group and case
// marked read, so that the file's end-of-test check covers exactly the fields
// of this case.
class AcvpTest : public ::testing::TestWithParam<AcvpCase> {
 protected:
  const Json& thisCase(const std::string& function) {
    const Json& root = file_.root();
    root.ignore("source");
    const auto& groups = root["groups"].items();
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (g != GetParam().group) groups[g].ignoreAll();
    }
    const Json& group = groups.at(GetParam().group);
    EXPECT_EQ(group["function"].str(), function);
    group.ignore("testType");  // ACVP's own kind of test (AFT or VAL)
    const auto& tests = group["tests"].items();
    for (std::size_t i = 0; i < tests.size(); ++i) {
      if (i != GetParam().index) tests[i].ignoreAll();
    }
    const Json& t = tests.at(GetParam().index);
    EXPECT_EQ(t["tcId"].integer(), GetParam().tcId);
    return t;
  }

 private:
  JsonFile file_{kAcvpFile};
};

std::string caseName(const ::testing::TestParamInfo<AcvpCase>& info) { return info.param.name; }

// ML-KEM.KeyGen_internal: (d, z) -> (ek, dk).
class AcvpKeyGen : public AcvpTest {};
TEST_P(AcvpKeyGen, GivesTheListedKeys) {
  const Json& t = thisCase("keyGen");
  DecapsulationKey dk;
  KeyGen_internal(fixed<kSeedSize>(t["d"].hex()), fixed<kSeedSize>(t["z"].hex()), dk);
  std::array<uint8_t, kDecapsulationKeySize> dkBytes;
  dk.bytes(dkBytes);
  EXPECT_EQ(hexOf(dk.encapsulationKey()), hexOf(t["ek"].hex()));
  EXPECT_EQ(hexOf(dkBytes), hexOf(t["dk"].hex()));
}
INSTANTIATE_TEST_SUITE_P(MLKEM768, AcvpKeyGen, ::testing::ValuesIn(acvpCases("keyGen")), caseName);

// ML-KEM.Encaps_internal with the listed m: (ek, m) -> (K, c).
class AcvpEncaps : public AcvpTest {};
TEST_P(AcvpEncaps, GivesTheListedCiphertextAndKey) {
  const Json& t = thisCase("encapsulation");
  std::array<uint8_t, kSharedKeySize> K;
  std::array<uint8_t, kCiphertextSize> c;
  ASSERT_TRUE(TestingOnlyEncaps(fixed<kEncapsulationKeySize>(t["ek"].hex()),
                                fixed<kSeedSize>(t["m"].hex()), K, c));
  EXPECT_EQ(hexOf(c), hexOf(t["c"].hex()));
  EXPECT_EQ(hexOf(K), hexOf(t["k"].hex()));
}
INSTANTIATE_TEST_SUITE_P(MLKEM768, AcvpEncaps, ::testing::ValuesIn(acvpCases("encapsulation")),
                         caseName);

// ML-KEM.Decaps from the encoded dk: (dk, c) -> K, either the encapsulated
// key or, for a ciphertext that does not re-encrypt to itself, J(z || c).
class AcvpDecaps : public AcvpTest {};
TEST_P(AcvpDecaps, GivesTheListedKey) {
  const Json& t = thisCase("decapsulation");
  DecapsulationKey dk;
  ASSERT_TRUE(ParseDecapsulationKey(fixed<kDecapsulationKeySize>(t["dk"].hex()), dk));
  std::array<uint8_t, kSharedKeySize> K;
  Decaps(dk, fixed<kCiphertextSize>(t["c"].hex()), K);
  EXPECT_EQ(hexOf(K), hexOf(t["k"].hex()));
}
INSTANTIATE_TEST_SUITE_P(MLKEM768, AcvpDecaps, ::testing::ValuesIn(acvpCases("decapsulation")),
                         caseName);

// The decapsulation-key check (FIPS 203, section 7.3): the right length and a
// matching H(ek) inside dk.
class AcvpDecapsKeyCheck : public AcvpTest {};
TEST_P(AcvpDecapsKeyCheck, AcceptsExactlyTheValidKeys) {
  const Json& t = thisCase("decapsulationKeyCheck");
  const auto bytes = t["dk"].hex();
  DecapsulationKey dk;
  const bool accepted = bytes.size() == kDecapsulationKeySize &&
                        ParseDecapsulationKey(fixed<kDecapsulationKeySize>(bytes), dk);
  EXPECT_EQ(accepted, t["testPassed"].boolean());
}
INSTANTIATE_TEST_SUITE_P(MLKEM768, AcvpDecapsKeyCheck,
                         ::testing::ValuesIn(acvpCases("decapsulationKeyCheck")), caseName);

// The encapsulation-key check (FIPS 203, section 7.2): the right length and
// every coefficient below q, as encapsulation applies it.
class AcvpEncapsKeyCheck : public AcvpTest {};
TEST_P(AcvpEncapsKeyCheck, AcceptsExactlyTheValidKeys) {
  const Json& t = thisCase("encapsulationKeyCheck");
  const auto ek = t["ek"].hex();
  const std::array<uint8_t, kSeedSize> m{};
  std::array<uint8_t, kSharedKeySize> K;
  std::array<uint8_t, kCiphertextSize> c;
  const bool accepted = ek.size() == kEncapsulationKeySize &&
                        TestingOnlyEncaps(fixed<kEncapsulationKeySize>(ek), m, K, c);
  EXPECT_EQ(accepted, t["testPassed"].boolean());
}
INSTANTIATE_TEST_SUITE_P(MLKEM768, AcvpEncapsKeyCheck,
                         ::testing::ValuesIn(acvpCases("encapsulationKeyCheck")), caseName);

// Every group of the file is one of the kinds above, so none goes untested,
// and decapsulation has both accepted and implicitly rejected ciphertexts.
TEST(MLKEM768Acvp, EveryGroupHasATest) {
  JsonFile file(kAcvpFile);
  file.root().ignore("source");
  std::vector<std::string> functions;
  for (const Json& g : file.root()["groups"].items()) {
    functions.push_back(g["function"].str());
    g.ignore("testType");
    g.ignore("tests");  // each case is read by its own test
  }
  EXPECT_EQ(functions,
            (std::vector<std::string>{"keyGen", "encapsulation", "decapsulation",
                                      "decapsulationKeyCheck", "encapsulationKeyCheck"}));
  int rejected = 0, accepted = 0;
  for (const AcvpCase& c : acvpCases("decapsulation")) {
    (c.name.ends_with("_ImplicitRejection") ? rejected : accepted) += 1;
  }
  EXPECT_GT(rejected, 0);
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace zorerid::crypto::mlkem768
