/*
 * Loads test inputs from the directory that KAVRIN_TEST_DATA_DIR gives at compile time, and
 * converts between bytes, text and hex. Problems are recorded as non-fatal GoogleTest failures, so
 * a helper still returns a value, perhaps empty or partial, and the calling test runs on.
 */
#include "support/test_data.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <iterator>

namespace testsupport {

std::string testDataPath(const std::string& relative) {
  return std::string(KAVRIN_TEST_DATA_DIR) + "/" + relative;
}

std::vector<uint8_t> readTestFile(const std::string& relative) {
  std::ifstream in(testDataPath(relative), std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing test data: " << relative;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readTestText(const std::string& relative) {
  std::string text;
  if (!relative.ends_with(".gz")) {
    const auto bytes = readTestFile(relative);
    text.assign(bytes.begin(), bytes.end());
    return text;
  }
  gzFile f = gzopen(testDataPath(relative).c_str(), "rb");
  // EXPECT_NE records the failure but does not leave the function, so the null handle needs its
  // own return before gzread.
  EXPECT_NE(f, nullptr) << "missing test data: " << relative;
  if (f == nullptr) return text;
  char buf[65536];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  // gzread gives 0 at the end of the data and a negative number on an error, so the value that
  // ended the loop tells them apart.
  EXPECT_EQ(n, 0) << "corrupt gzip: " << relative;
  gzclose(f);
  return text;
}

std::vector<uint8_t> fromHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    ADD_FAILURE() << "bad hex digit " << c;
    return 0;
  };
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // "4f" gives 4 << 4 | 15 = 0x4f. A bad digit counts as 0 after its failure is recorded, which
    // keeps later bytes in place.
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

std::string toHex(const uint8_t* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}

std::vector<uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace testsupport
