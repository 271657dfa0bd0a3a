// The constant-time check's harness: each case runs one operation with its
// secret inputs marked undefined (tests/ct/ct_marks.h), and valgrind's
// memcheck, run by scripts/ct-check.sh, fails the case on any conditional
// jump or memory address that depends on them.
//
//   ct_check --list             the case names, one a line
//   ct_check <case>...          runs the cases
//   ct_check --unmarked <case>  the same with nothing marked (must report nothing)
//   ct_check --report <case>    plaintext checks with their errors reported
//
// A case exits 0 when its operation gave the expected result; a wrong result
// is exit status 2, whatever memcheck says.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ct/ct_marks.h"
#include "decapp/display.h"
#include "decapp/vault.h"
#include "desktop/webview2/json_channel.h"
#include "support/crypto/testing_only.h"
#include "support/sealer.h"
#include "zorerid/base64.h"
#include "zorerid/crypto/argon2id_core.h"
#include "zorerid/crypto/hpke.h"
#include "zorerid/crypto/mlkem768.h"
#include "zorerid/crypto/xwing.h"
#include "zorerid/limits.h"

namespace {

namespace mlkem = zorerid::crypto::mlkem768;
namespace xwing = zorerid::crypto::xwing;
namespace hpke = zorerid::crypto::hpke;
using Bytes = std::vector<uint8_t>;

// Set on a wrong result and never cleared, so one failure among several named cases still decides
// main's exit status.
bool failed = false;

// Only records the failure and returns, so the case runs on. Code that goes on to use the checked
// result needs its own guard.
void expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ct_check: wrong result: %s\n", what);
    failed = true;
  }
}

// Marks the elements, not the container object: a vector's pointer and length stay defined. The
// byte count comes from the element size, so wider elements are covered whole.
template <class T>
void secret(T& v) {
  ct::secret(std::data(v), std::size(v) * sizeof(*std::data(v)));
}

// What the harness compares is its own business, not the operation's.
template <class T>
void reveal(T& v) {
  // Without this, the comparison that follows in a case would itself be reported as a jump on
  // secret data.
  ct::declassify(std::data(v), std::size(v) * sizeof(*std::data(v)), "the harness checks it");
}

template <std::size_t N>
std::array<uint8_t, N> pattern(uint8_t seed) {
  std::array<uint8_t, N> a{};
  // Fixed bytes that wrap modulo 256, so every run sees the same inputs: seed 1 gives a[0] = 1,
  // a[1] = 38 and a[8] = 1 + 296 + 1 = 298, stored as 42.
  for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<uint8_t>(seed + 37 * i + (i >> 3));
  return a;
}

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// --- ML-KEM-768

struct MlkemSetup {
  mlkem::DecapsulationKey dk;
  std::array<uint8_t, mlkem::kCiphertextSize> c{};
  std::array<uint8_t, 32> k{};
};

// Marks both seeds before key generation, so that memcheck follows what is computed from them into
// s.dk. The decapsulation cases start from here too, with s.k as the shared secret they must
// reproduce from s.c.
void mlkemKeyGen(MlkemSetup& s) {
  auto d = pattern<32>(1), z = pattern<32>(2);
  secret(d);
  secret(z);
  mlkem::KeyGen_internal(d, z, s.dk);
  // Encapsulating to the public key is the sender's work, on public data.
  const auto m = pattern<32>(3);
  expect(mlkem::TestingOnlyEncaps(s.dk.encapsulationKey(), m, s.k, s.c), "ML-KEM encaps");
}

void caseMlkemKeyGen() {
  MlkemSetup s;
  mlkemKeyGen(s);
}

void mlkemDecaps(bool tamper) {
  MlkemSetup s;
  mlkemKeyGen(s);
  // Changed only after encapsulation, so s.k still belongs to the untouched ciphertext.
  if (tamper) s.c[100] ^= 1;
  std::array<uint8_t, 32> k{};
  mlkem::Decaps(s.dk, s.c, k);
  reveal(k);
  // ML-KEM answers a bad ciphertext with a different key instead of an error, so the keys
  // themselves are compared: they must be equal without tampering and must differ with it.
  expect((k == s.k) != tamper, tamper ? "implicit rejection" : "accepted decapsulation");
}

// --- X-Wing and HPKE

struct XwingSetup {
  xwing::PrivateKey sk;
  std::array<uint8_t, xwing::kEncapsulationSize> enc{};
  std::array<uint8_t, 32> ss{};
};

// Marks only the recipient's key material. The encapsulation seed stays defined, because
// encapsulating is the sender's work and not under test. Leaves in s.ss the secret that a
// decapsulation of s.enc has to give.
void xwingDerive(XwingSetup& s) {
  auto ikm = pattern<32>(4);
  secret(ikm);
  expect(xwing::DeriveKeyPair(ikm, s.sk), "X-Wing key derivation");
  const auto eseed = pattern<xwing::kEncapSeedSize>(5);
  expect(xwing::TestingOnlyEncap(s.sk.publicKey(), eseed, s.ss, s.enc), "X-Wing encap");
}

void caseXwingDerive() {
  XwingSetup s;
  xwingDerive(s);
}

void caseXwingDecap() {
  XwingSetup s;
  xwingDerive(s);
  std::array<uint8_t, 32> ss{};
  expect(xwing::Decap(s.sk, s.enc, ss), "X-Wing decap");
  reveal(ss);
  expect(ss == s.ss, "X-Wing shared secret");
}

void caseHpkeKeySchedule() {
  auto shared = pattern<32>(6);
  secret(shared);
  const Bytes info = bytesOf("info");
  zorerid::crypto::Wiped<hpke::Context> ctx{};
  // Checks only that the schedule succeeds; the derived context is not compared with anything.
  expect(hpke::keySchedule(hpke::kAeadAes256Gcm, shared, info, ctx), "HPKE key schedule");
}

void hpkeOpen(bool tamper) {
  XwingSetup s;
  xwingDerive(s);
  const Bytes info = bytesOf("info"), aad;
  const auto pt = pattern<32>(7);
  std::array<uint8_t, xwing::kEncapsulationSize> enc{};
  // Room for the plaintext and the tag that the seal adds to it.
  Bytes ct(pt.size() + hpke::kTagSize);
  expect(hpke::TestingOnlySeal(s.sk.publicKey(), pattern<xwing::kEncapSeedSize>(8), info, aad, pt,
                               enc, ct),
         "HPKE seal");
  // The tag comes last, so this flips a bit of the tag and leaves the encrypted bytes as they
  // were.
  if (tamper) ct.back() ^= 1;
  std::array<uint8_t, 32> out{};
  // The verdict is branched on below without being revealed, so memcheck would report that jump if
  // Open returned an undefined value.
  const bool ok = hpke::Open(s.sk, info, enc, ct, aad, out);
  expect(ok != tamper, tamper ? "HPKE open refuses a bad tag" : "HPKE open");
  reveal(out);
  if (ok) expect(out == pt, "HPKE plaintext");
}

// --- Argon2id

void argon2(zorerid::crypto::Argon2Simd simd, uint32_t lanes) {
  // A CPU without the instruction set fails the case instead of skipping it, so exit status 0
  // means that the chosen implementation really ran.
  if (!zorerid::crypto::Argon2SimdSupported(simd)) {
    std::fprintf(stderr, "ct_check: %s not on this CPU\n", zorerid::crypto::Argon2SimdName(simd));
    failed = true;
    return;
  }
  Bytes password = bytesOf("correct horse battery staple");
  const auto salt = pattern<16>(9);
  // Argon2 needs at least 8 KiB for each lane. This gives each lane 32 KiB: 32 in all for one
  // lane, 128 for four.
  const zorerid::crypto::Argon2Cost cost{.t = 2, .mKiB = 32 * lanes, .p = lanes};
  std::array<uint8_t, 32> want{};
  // The reference tag is computed before the password is marked; afterwards libargon2's own jumps
  // and addresses would fall under the check as well.
  expect(zorerid::crypto::Argon2idLibargon2(password, salt, cost, want).ok(), "libargon2");
  secret(password);
  std::array<uint8_t, 32> tag{};
  zorerid::crypto::Argon2Inputs in;
  in.password = password;
  in.salt = salt;
  zorerid::crypto::Argon2Tuning tuning;
  tuning.simd = simd;
  tuning.threads = lanes;
  expect(zorerid::crypto::Argon2idHash(in, cost, tag, tuning).ok(),
         "Argon2id");
  reveal(tag);
  expect(tag == want, "Argon2id tag");
}

// --- Base64

void caseBase64Encode() {
  auto plain = pattern<100>(10);  // every length class: 99 + 1
  secret(plain);
  // 100 bytes are 33 whole triples and one byte over: 33 * 4 + 4 = 136 characters.
  std::array<uint8_t, 136> out{};
  zorerid::base64Encode(plain, out);
  std::array<uint8_t, 4> tail{};
  // Two bytes over is the length class that the 100-byte input leaves out.
  zorerid::base64Encode(std::span<const uint8_t>(plain).first(2), tail);
  reveal(out);
}

void caseBase64Decode() {
  struct Case {
    std::string_view text;
    zorerid::Base64Variant variant;
    bool ok;
  };
  // Covers both alphabets, one, two and no padding characters, and two texts that must be refused:
  // one with data after its padding, one with a character outside the alphabet.
  const Case cases[] = {
      {"cGFzc3dvcmQgd2l0aCAvIGFuZCArIGFuZCA/Pz8=", zorerid::kBase64Std, true},
      {"cGFzc3dvcmQ-_w", zorerid::kBase64RawURL, true},
      {"cGFzcw==", zorerid::kBase64Std, true},
      {"cGFzc3dvcmQ=AAAA", zorerid::kBase64Std, false},
      {"cGFz*3dvcmQ=", zorerid::kBase64Std, false},
  };
  for (const Case& c : cases) {
    Bytes text = bytesOf(c.text);
    // Only the characters are secret. The length and the variant stay defined, and the output
    // buffer is sized from them.
    secret(text);
    Bytes out(zorerid::base64DecodedMaxLen(text.size(), c.variant));
    auto n = zorerid::base64Decode(text, c.variant, out);
    expect(n.has_value() == c.ok, "Base64 decoding");
  }
}

// The page's password on Windows: Base64 inside the message's JSON text.
void casePageMessage() {
  const std::u16string head = u"{\"id\":1,\"call\":\"Decrypt\",\"args\":[{\"b64\":\"";
  struct Case {
    std::u16string json, plain;  // the Base64 as sent, and without escapes
  };
  // JSON may write a slash as \/, so the escaped text is longer than the Base64 it carries: in the
  // last row 13 characters stand for 8, which decode to 6 bytes.
  const Case cases[] = {
      {u"cGFzc3dvcmQgd2l0aCAvIGFuZCArIGFuZCA/Pz8=", u"cGFzc3dvcmQgd2l0aCAvIGFuZCArIGFuZCA/Pz8="},
      {u"cGFzc3dvcmQgd2l0aCAvIGFuZCArIGFuZCA\\/Pz8=", u"cGFzc3dvcmQgd2l0aCAvIGFuZCArIGFuZCA/Pz8="},
      {u"\\/\\/8A\\/w\\/\\/", u"//8A/w//"},
  };
  for (const Case& c : cases) {
    const Bytes plain(c.plain.begin(), c.plain.end());
    Bytes want(zorerid::base64DecodedMaxLen(plain.size(), zorerid::kBase64Std));
    // Decoded from the unescaped, unmarked copy and cut to the real length. A failed decode gives
    // 0 and so an empty want, which cannot match a non-empty argument.
    want.resize(zorerid::base64Decode(plain, zorerid::kBase64Std, want).value_or(0));
    std::u16string json = head + c.json + u"\"},false]}";
    // Marks just the Base64 characters, escapes included. The JSON around them, with the closing
    // quote, stays defined, since a parser has to branch on it. The count is in bytes, hence the
    // sizeof.
    ct::secret(json.data() + head.size(), c.json.size() * sizeof(char16_t));
    desktop::PageCall call = desktop::parsePageCall(json);
    expect(call.error.ok(), "page call");
    auto args = desktop::decodePageArgs(call.args);
    expect(args.has_value() && args->size() == 2, "page arguments");
    // expect does not stop the case, so this guards the access to the first argument.
    if (!args || args->empty()) continue;
    auto got = std::get<zorerid::SecretBytes>((*args)[0]).span();
    reveal(got);
    expect(std::ranges::equal(got, want), "page argument bytes");
  }
}

// --- The whole vault decryption

Bytes pwBytes() { return bytesOf("vault password"); }

// Uses the same pwBytes() that vaultDecrypt later passes in; the two must agree or the container
// will not open.
Bytes mode2Container(std::span<const uint8_t> plain) {
  testsupport::TestingOnlyPassphraseSetup setup;
  setup.password = pwBytes();
  setup.salt = pattern<16>(11);
  setup.memoryKiB = 64;
  setup.chunkSize = 1024;
  return testsupport::TestingOnlySealPassphrase(setup, plain);
}

// Fixed file key and encapsulation seed in place of random ones, so the container is the same on
// every run.
Bytes mode3Container(std::span<const uint8_t> plain) {
  testsupport::TestingOnlyPQSetup setup;
  setup.passphrase.password = pwBytes();
  setup.passphrase.salt = pattern<16>(12);
  setup.passphrase.memoryKiB = 64;
  setup.passphrase.chunkSize = 1024;
  setup.fileKey = pattern<32>(13);
  setup.encapSeed = pattern<64>(14);
  return testsupport::TestingOnlySealPQPassphrase(setup, plain);
}

// Marks the password alone; the container stays defined, as anyone holding the file can read it.
// Compares the form the vault would display, which for binary data is not the plaintext itself.
void vaultDecrypt(const Bytes& container, std::span<const uint8_t> wantDisplay, bool binary) {
  decapp::Vault vault(std::chrono::seconds(10), zorerid::DefaultLimits());
  Bytes password = pwBytes();
  secret(password);
  auto out = vault.Decrypt(container, password);
  if (!out) {
    std::fprintf(stderr, "ct_check: vault: %s\n", out.error().message().c_str());
    failed = true;
    return;
  }
  expect(out->isBinary == binary, "display form");
  auto shown = out->display.span();
  reveal(shown);
  expect(std::ranges::equal(shown, wantDisplay), "vault display");
}

const Bytes kTextPlain = bytesOf("Plaintext of a small container, in one chunk of 1024 "
                                 "bytes: \xe6\x96\x87\xe6\x9c\xac and an escape \x1b[2J.");

void caseVaultMode2() { vaultDecrypt(mode2Container(kTextPlain), kTextPlain, false); }

void caseVaultMode3() {
  // 150 bytes are 50 triples, so b64 holds 200 characters. The size is repeated in the header text
  // below, and the two have to change together.
  const Bytes plain = testsupport::TestingOnlyPattern(150, 3);  // binary: the Base64 preview
  Bytes b64(zorerid::base64EncodedLen(plain.size()));
  zorerid::base64Encode(plain, b64);
  const Bytes header = bytesOf("[二进制原数据 150 字节 — Base64 内存预览]\n");
  Bytes want = header;
  want.insert(want.end(), b64.begin(), b64.end());
  vaultDecrypt(mode3Container(plain), want, true);
}

// The plaintext checks, which branch on the plaintext by their nature: is it
// UTF-8 text for the vault, which characters are controls for the console.
class NullWriter final : public decapp::Writer {
 public:
  // Claims every byte as written, with no error, so the caller never sees a short write.
  decapp::WriteResult write(std::span<const uint8_t> bytes) override { return {bytes.size(), {}}; }
};

void casePlaintextChecks() {
  caseVaultMode2();
  // Marks a copy, because the vault cases compare against kTextPlain; marking that would make
  // their comparisons depend on undefined bytes.
  Bytes plain = kTextPlain;
  secret(plain);
  // The pair encloses only the console writer, so the marking before it and whatever follows run
  // with reporting as it was. With --report both calls do nothing and the errors count.
  ct::plaintextChecksBegin();
  NullWriter out;
  expect(decapp::WriteSafeTerminalText(out, plain).ok(), "console text");
  ct::plaintextChecksEnd();
}

// --- It must be able to fail: a table index and a branch on a secret, each
// in a function of its own so that the script can ask for both reports.

volatile uint8_t selfTestSink;

__attribute__((noinline)) uint8_t leakyIndex(const uint8_t* table, uint8_t secretByte) {
  return table[secretByte];
}

__attribute__((noinline)) void leakyBranch(uint8_t secretByte) {
  if (secretByte & 1) selfTestSink = 1;  // a store: no compiler turns it into a select
}

void caseSelfTest() {
  static const auto table = pattern<256>(15);
  std::array<uint8_t, 1> key{42};
  // The table stays defined and only the index is marked, so a report at the lookup can come only
  // from the address.
  secret(key);
  uint8_t v = leakyIndex(table.data(), key[0]);
  // 42 is even, so the store is not reached; the jump on the undefined bit is what gets reported.
  leakyBranch(key[0]);
  // Declassified so that the comparison below does not add a report beyond the two intended ones.
  ct::declassify(&v, sizeof v, "the harness checks it");
  expect(v == table[42], "self-test lookup");
}

struct Case {
  const char* name;
  std::function<void()> run;
};

// A case has to be entered here to be listed or run; its name is the exact argument main looks up.
const Case kCases[] = {
    {"mlkem-keygen", caseMlkemKeyGen},
    {"mlkem-decaps", [] { mlkemDecaps(false); }},
    {"mlkem-decaps-rejected", [] { mlkemDecaps(true); }},
    {"xwing-derive", caseXwingDerive},
    {"xwing-decap", caseXwingDecap},
    {"hpke-key-schedule", caseHpkeKeySchedule},
    {"hpke-open", [] { hpkeOpen(false); }},
    {"hpke-open-bad-tag", [] { hpkeOpen(true); }},
    {"argon2id-portable-1", [] { argon2(zorerid::crypto::Argon2Simd::Portable, 1); }},
    {"argon2id-portable-4", [] { argon2(zorerid::crypto::Argon2Simd::Portable, 4); }},
    {"argon2id-avx2-1", [] { argon2(zorerid::crypto::Argon2Simd::Avx2, 1); }},
    {"argon2id-avx2-4", [] { argon2(zorerid::crypto::Argon2Simd::Avx2, 4); }},
    {"base64-encode", caseBase64Encode},
    {"base64-decode", caseBase64Decode},
    {"page-message", casePageMessage},
    {"vault-mode2", caseVaultMode2},
    {"vault-mode3", caseVaultMode3},
    // Not gates: the script expects these to be reported.
    {"plaintext-checks", casePlaintextChecks},
    {"self-test", caseSelfTest},
};

}  // namespace

// Reads all arguments before running a case, so an option applies to every named case wherever it
// stands. --list ends the run at once, and with no names nothing runs and the status is 0.
int main(int argc, char** argv) {
  std::vector<std::string_view> names;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--list") {
      for (const Case& c : kCases) std::printf("%s\n", c.name);
      return 0;
    }
    if (a == "--unmarked") {
      ct::marking = false;
    } else if (a == "--report") {
      ct::reportPlaintextChecks = true;
    } else {
      // An unknown option lands here as well and ends below as a missing case, with status 2.
      names.push_back(a);
    }
  }
  for (std::string_view name : names) {
    const auto it = std::ranges::find_if(kCases, [&](const Case& c) { return c.name == name; });
    // Stops at the first unknown name: the cases before it have run by then, those after it do
    // not.
    if (it == std::end(kCases)) {
      std::fprintf(stderr, "ct_check: no case %.*s\n", static_cast<int>(name.size()), name.data());
      return 2;
    }
    it->run();
  }
  return failed ? 2 : 0;
}
