// Argon2id and BLAKE2b against published vectors and against libargon2 and
// OpenSSL as oracles; every instruction-set path and thread layout against the
// portable single-threaded one.
#include "zorerid/crypto/argon2id.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#if KAVRIN_HAVE_LIBARGON2
#include <argon2.h>
#endif

#include "support/crypto/testing_only.h"
#include "support/test_data.h"
#include "zorerid/crypto/argon2id_core.h"
#include "zorerid/crypto/blake2b.h"

namespace zorerid::crypto {
namespace {

using testsupport::bytesOf;
using testsupport::fromHex;
using testsupport::toHex;

// "key = value" lines; a field the test never reads fails it, so a misspelt
// key cannot silently skip a check.
class VectorFile {
 public:
  explicit VectorFile(const std::string& relative) {
    const auto bytes = testsupport::readTestFile(relative);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const auto eq = line.find(" = ");
      if (eq == std::string::npos) {
        ADD_FAILURE() << "malformed line: " << line;
        continue;
      }
      fields_[line.substr(0, eq)] = line.substr(eq + 3);
    }
  }
  ~VectorFile() {
    for (const auto& [key, value] : fields_) {
      EXPECT_TRUE(read_.contains(key)) << "field never read: " << key;
    }
  }
  std::string text(const std::string& key) {
    read_.insert(key);
    const auto it = fields_.find(key);
    EXPECT_NE(it, fields_.end()) << "missing field: " << key;
    return it == fields_.end() ? std::string() : it->second;
  }
  std::vector<uint8_t> hex(const std::string& key) { return fromHex(text(key)); }
  uint32_t number(const std::string& key) { return static_cast<uint32_t>(std::stoul(text(key))); }

 private:
  std::map<std::string, std::string> fields_;
  std::set<std::string> read_;
};

std::vector<Argon2Simd> availablePaths() {
  std::vector<Argon2Simd> paths;
  for (auto s : {Argon2Simd::Portable, Argon2Simd::Avx2, Argon2Simd::Avx512}) {
    if (Argon2SimdSupported(s)) paths.push_back(s);
  }
  return paths;
}

#if KAVRIN_HAVE_LIBARGON2
std::vector<uint8_t> libargon2(const std::vector<uint8_t>& password,
                               const std::vector<uint8_t>& salt, const std::vector<uint8_t>& secret,
                               const std::vector<uint8_t>& ad, const Argon2Cost& cost,
                               std::size_t tagLen) {
  std::vector<uint8_t> out(tagLen);
  auto pwd = password;
  auto s = salt;
  auto k = secret;
  auto x = ad;
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = static_cast<uint32_t>(out.size());
  ctx.pwd = pwd.data();
  ctx.pwdlen = static_cast<uint32_t>(pwd.size());
  ctx.salt = s.data();
  ctx.saltlen = static_cast<uint32_t>(s.size());
  ctx.secret = k.data();
  ctx.secretlen = static_cast<uint32_t>(k.size());
  ctx.ad = x.data();
  ctx.adlen = static_cast<uint32_t>(x.size());
  ctx.t_cost = cost.t;
  ctx.m_cost = cost.mKiB;
  ctx.lanes = cost.p;
  ctx.threads = cost.p;
  ctx.version = ARGON2_VERSION_13;
  EXPECT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  return out;
}

#endif

std::vector<uint8_t> ours(const Argon2Inputs& in, const Argon2Cost& cost, std::size_t tagLen,
                          const Argon2Tuning& tuning = {}) {
  std::vector<uint8_t> out(tagLen);
  const Error e = Argon2idHash(in, cost, out, tuning);
  EXPECT_TRUE(e.ok()) << e.message();
  return out;
}

TEST(Blake2bTest, Rfc7693Vector) {
  VectorFile v("vectors/blake2b-rfc7693.txt");
  const auto message = v.hex("message");
  const auto digest = v.hex("digest");
  std::vector<uint8_t> out(64);
  Blake2b::hash(out, message);
  EXPECT_EQ(toHex(out), toHex(digest));
}

// Lengths around the 128-byte block: the last block must be the one compressed
// with the final flag, even when it is full.
TEST(Blake2bTest, MatchesOpenSslAcrossBlockBoundaries) {
  std::vector<uint8_t> data(1000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  for (std::size_t len : {0, 1, 127, 128, 129, 255, 256, 257, 1000}) {
    std::vector<uint8_t> expect(64);
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest(data.data(), len, expect.data(), &n, EVP_blake2b512(), nullptr), 1);
    // Fed whole and fed in uneven pieces.
    std::vector<uint8_t> whole(64), pieces(64);
    Blake2b::hash(whole, std::span(data).first(len));
    Blake2b b(64);
    for (std::size_t pos = 0; pos < len;) {
      const std::size_t take = std::min<std::size_t>(len - pos, 1 + pos % 61);
      b.update(std::span(data).subspan(pos, take));
      pos += take;
    }
    b.finish(pieces);
    EXPECT_EQ(toHex(whole), toHex(expect)) << "length " << len;
    EXPECT_EQ(toHex(pieces), toHex(expect)) << "length " << len;
  }
}

// The RFC vector uses a secret and associated data, which containers never do.
TEST(Argon2idTest, Rfc9106VectorOnEveryPath) {
  VectorFile v("vectors/argon2id-rfc9106.txt");
  const Argon2Cost cost{v.number("t"), v.number("m"), v.number("p")};
  const auto password = v.hex("password");
  const auto salt = v.hex("salt");
  const auto secret = v.hex("secret");
  const auto ad = v.hex("ad");
  const auto tag = v.hex("tag");
  for (auto simd : availablePaths()) {
    for (uint32_t threads : {1u, 2u, 4u}) {
      EXPECT_EQ(toHex(ours({password, salt, secret, ad}, cost, tag.size(), {simd, threads, 2})),
                toHex(tag))
          << Argon2SimdName(simd) << ", " << threads << " threads";
    }
  }
}

struct DiffCase {
  Argon2Cost cost;
  std::string password;
  std::string salt;
};

// Small memory sizes only: the suite also runs under AddressSanitizer. The
// sizes cover m rounded down to a multiple of 4p, segments shorter than,
// equal to and longer than one block of addresses (128), and 8 KiB per lane.
const DiffCase kDiffCases[] = {
    {{1, 8, 1}, "password", "somesalt"},
    {{2, 16, 2}, std::string("pa\0ss\0", 6), std::string("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16)},
    {{3, 24, 3}, "пароль🔑", "соль-со-смыслом"},
    {{4, 32, 4}, "x", "0123456789abcdef"},
    {{1, 99, 7}, "seven lanes", std::string("salt\0with\0zeros", 15)},
    {{2, 128, 16}, "sixteen lanes, 8 KiB each", "16-byte-salt!!!!"},
    {{1, 130, 16}, "m rounds down to 128", "saltsalt"},
    {{3, 257, 1}, "segments of 64 blocks", "saltsaltsalt"},
    {{2, 515, 1}, "segments of 128 blocks", "0123456789abcdef"},
    {{1, 1000, 3}, "m rounds down to 996", "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8"},
    {{3, 1024, 2}, "two lanes, 128-block segments", "saltysaltysalty!"},
    {{2, 2048, 4}, "four lanes", "0123456789abcdef"},
    {{4, 512, 16}, "four passes, sixteen lanes", "0123456789abcdef"},
    {{1, 3072, 7}, "\xe4\xbd\xa0\xe5\xa5\xbd\x00\xf0\x9f\x94\x91", "seven-lane-salt"},
    {{1, 4096, 1}, "one lane, a few MiB", "0123456789abcdef"},
    // From 8 MiB a lone filling thread gets a helper that faults memory in
    // ahead of it and wipes half of it.
    {{2, 8192, 1}, "one lane with a helper", "0123456789abcdef"},
};

#if KAVRIN_HAVE_LIBARGON2
TEST(Argon2idTest, MatchesLibargon2) {
  for (const auto& c : kDiffCases) {
    const auto password = bytesOf(c.password);
    const auto salt = bytesOf(c.salt);
    std::array<uint8_t, 32> expect{}, got{};
    ASSERT_TRUE(Argon2idLibargon2(password, salt, c.cost, expect).ok());
    const Error e = Argon2id(password, salt, c.cost, got);
    ASSERT_TRUE(e.ok()) << e.message();
    EXPECT_EQ(toHex(got.data(), got.size()), toHex(expect.data(), expect.size()))
        << "t=" << c.cost.t << " m=" << c.cost.mKiB << " p=" << c.cost.p;
  }
}
#endif

#if KAVRIN_HAVE_LIBARGON2
// Secret, associated data, an empty password and tag lengths on both sides of
// H''s 64-byte switch.
TEST(Argon2idTest, WideInputsMatchLibargon2) {
  const auto password = bytesOf("correct horse");
  const auto salt = bytesOf("NaCl-NaCl-NaCl!!");
  const auto secret = bytesOf(std::string("k\0e\0y", 5));
  const auto ad = bytesOf("associated data \xce\xbb");
  struct Case {
    Argon2Cost cost;
    std::size_t tagLen;
    bool empty;
  };
  const Case cases[] = {
      {{1, 16, 2}, 4, false},  {{2, 32, 1}, 16, false},   {{1, 64, 4}, 64, true},
      {{2, 24, 3}, 65, false}, {{1, 32, 2}, 96, false},   {{1, 40, 1}, 97, false},
      {{3, 64, 2}, 100, true}, {{1, 32, 4}, 1024, false},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> pw = c.empty ? std::vector<uint8_t>{} : password;
    EXPECT_EQ(toHex(ours({pw, salt, secret, ad}, c.cost, c.tagLen)),
              toHex(libargon2(pw, salt, secret, ad, c.cost, c.tagLen)))
        << "tag " << c.tagLen << " t=" << c.cost.t << " m=" << c.cost.mKiB << " p=" << c.cost.p;
  }
}
#endif

// Every instruction set, thread count (also more threads than cores) and
// interleaving (groups of 4, 3, 2 and 1 lanes) gives the portable
// single-threaded answer.
TEST(Argon2idTest, EveryPathAndThreadLayoutMatchesPortable) {
  const auto password = bytesOf("layout");
  const auto salt = bytesOf("0123456789abcdef");
  const Argon2Cost costs[] = {{2, 64, 1}, {3, 96, 3}, {2, 256, 4}, {1, 1024, 7}, {2, 512, 16}};
  for (const auto& cost : costs) {
    const auto reference =
        toHex(ours({password, salt, {}, {}}, cost, 32, {Argon2Simd::Portable, 1, 1}));
    for (auto simd : availablePaths()) {
      for (uint32_t threads : {1u, 2u, 3u, 16u}) {
        for (uint32_t interleave : {1u, 2u, 8u}) {
          EXPECT_EQ(toHex(ours({password, salt, {}, {}}, cost, 32, {simd, threads, interleave})),
                    reference)
              << Argon2SimdName(simd) << " threads=" << threads << " interleave=" << interleave
              << " t=" << cost.t << " m=" << cost.mKiB << " p=" << cost.p;
        }
      }
    }
  }
}

#if KAVRIN_HAVE_LIBARGON2
// One thread for several lanes, with the helper thread beside it.
TEST(Argon2idTest, OneThreadForManyLanesMatchesLibargon2) {
  const auto password = bytesOf("lanes in turn");
  const auto salt = bytesOf("0123456789abcdef");
  const Argon2Cost cost{1, 8192, 3};
  EXPECT_EQ(toHex(ours({password, salt, {}, {}}, cost, 32, {Argon2Simd::Auto, 1, 2})),
            toHex(libargon2(password, salt, {}, {}, cost, 32)));
}
#endif

#if !KAVRIN_HAVE_LIBARGON2
TEST(Argon2idTest, Libargon2Oracle) { GTEST_SKIP() << "libargon2 is not built for this target"; }
#endif

TEST(Argon2idTest, ParametersOutsideRfcRangesFailAndZeroTheTag) {
  const auto password = bytesOf("pw");
  const auto salt = bytesOf("saltsalt");
  struct Case {
    Argon2Cost cost;
    std::size_t tagLen;
  };
  const Case cases[] = {
      {{0, 64, 1}, 32},  // no pass
      {{1, 64, 0}, 32},  // no lane
      {{1, 15, 2}, 32},  // under 8 KiB per lane
      {{1, 64, 1}, 3},   // tag too short
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> tag(c.tagLen, 0xaa);
    EXPECT_FALSE(Argon2idHash({password, salt, {}, {}}, c.cost, tag).ok());
    EXPECT_EQ(tag, std::vector<uint8_t>(c.tagLen, 0));
  }
}

}  // namespace
}  // namespace zorerid::crypto
