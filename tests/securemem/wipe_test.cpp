#include "securemem/wipe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace securemem {
namespace {

// Exactly the range asked for is zeroed, whatever its length and alignment;
// the bytes on either side keep their values.
TEST(Wipe, ZeroesExactlyTheRange) {
  struct Case {
    std::size_t offset;
    std::size_t n;
  };
  for (const Case c : {Case{0, 1}, Case{3, 5}, Case{1, 63}, Case{7, 200}, Case{0, 256}}) {
    std::vector<uint8_t> b(256 + 16);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i % 251 + 1);
    const std::vector<uint8_t> before = b;
    wipe(b.data() + c.offset, c.n);
    for (std::size_t i = 0; i < b.size(); ++i) {
      const bool inside = i >= c.offset && i < c.offset + c.n;
      EXPECT_EQ(b[i], inside ? 0 : before[i]) << c.offset << "+" << c.n << " at " << i;
    }
  }
}

TEST(Wipe, AcceptsEmptyAndNull) {
  wipe({});
  wipe(nullptr, 0);
  wipe(nullptr, 16);
  std::array<uint8_t, 4> b{1, 2, 3, 4};
  wipe(b.data(), 0);
  EXPECT_EQ(b, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  wipe(b);
  EXPECT_EQ(b, (std::array<uint8_t, 4>{}));
}

}  // namespace
}  // namespace securemem
