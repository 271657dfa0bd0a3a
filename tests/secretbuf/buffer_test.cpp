#include "secretbuf/buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace secretbuf {
namespace {

constexpr std::size_t kFourMiB = 4194304;

// Every byte of the storage, used or not: the view is widened to the capacity
// on purpose so that bytes beyond n are checked as well.
bool storageAllZero(const Buffer& b) {
  const uint8_t* p = b.Bytes().data();
  return std::all_of(p, p + b.capacity(), [](uint8_t c) { return c == 0; });
}

std::vector<uint8_t> pattern(std::size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + 1);
  return v;
}

TEST(BufferTest, NewBufferIsEmptyAndZeroed) {
  Buffer b(64);
  EXPECT_EQ(b.capacity(), 64u);
  EXPECT_EQ(b.size(), 0u);
  EXPECT_TRUE(b.Bytes().empty());
  EXPECT_TRUE(storageAllZero(b));
  auto viaNew = New(16);
  EXPECT_EQ(viaNew->capacity(), 16u);
  EXPECT_TRUE(viaNew->Bytes().empty());
}

TEST(BufferTest, FillsExactlyToCapacityInManyWritesThenRefusesOneMoreByte) {
  Buffer b(kFourMiB);
  const auto data = pattern(kFourMiB, 3);
  // Uneven pieces that add up to the capacity exactly.
  const std::size_t pieces[] = {1, 65535, 1 << 20, 3, 0, (1 << 20) + 17};
  std::size_t at = 0;
  for (std::size_t len : pieces) {
    auto r = b.Write({data.data() + at, len});
    ASSERT_TRUE(r.err.ok());
    ASSERT_EQ(r.n, len);
    at += len;
  }
  auto last = b.Write({data.data() + at, kFourMiB - at});
  ASSERT_TRUE(last.err.ok());
  ASSERT_EQ(b.size(), kFourMiB);

  const uint8_t extra = 0xAA;
  auto over = b.Write({&extra, 1});
  EXPECT_TRUE(over.err.is(ErrBufferLimit));
  EXPECT_EQ(over.err.message(), "plaintext buffer limit exceeded");
  EXPECT_EQ(over.n, 0u);
  EXPECT_EQ(b.size(), kFourMiB);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), b.Bytes().begin(), b.Bytes().end()));

  // A zero-length write on a full buffer still succeeds.
  auto empty = b.Write({});
  EXPECT_TRUE(empty.err.ok());
  EXPECT_EQ(empty.n, 0u);
}

TEST(BufferTest, OverflowingWriteIsRefusedWholeAndLeavesContentsAlone) {
  struct Case {
    const char* name;
    std::size_t capacity;
    std::size_t before;  // bytes written first
    std::size_t write;   // then this write is refused
  };
  const Case cases[] = {
      {"larger than an empty buffer", 100, 0, 101},
      {"crosses the capacity", 100, 60, 41},
      {"far larger", 8, 8, 1 << 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer b(c.capacity);
    const auto first = pattern(c.before, 1);
    ASSERT_TRUE(b.Write(first).err.ok());
    const auto big = pattern(c.write, 9);
    auto r = b.Write(big);
    EXPECT_TRUE(r.err.is(ErrBufferLimit));
    EXPECT_EQ(r.n, 0u);
    EXPECT_EQ(b.size(), c.before);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), b.Bytes().begin(), b.Bytes().end()));
    // Nothing of the refused write leaked past n.
    const uint8_t* p = b.Bytes().data();
    EXPECT_TRUE(std::all_of(p + c.before, p + c.capacity, [](uint8_t x) { return x == 0; }));
  }
}

TEST(BufferTest, WipeZeroesWholeCapacityAndNextWriteStartsAtZero) {
  Buffer b(32);
  const auto a = pattern(20, 5);
  ASSERT_TRUE(b.Write(a).err.ok());
  auto view = b.Bytes();
  b.Wipe();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_TRUE(b.Bytes().empty());
  EXPECT_TRUE(storageAllZero(b));
  // The earlier view shares the storage and now shows zeroes.
  EXPECT_TRUE(std::all_of(view.begin(), view.end(), [](uint8_t x) { return x == 0; }));

  // Full capacity is available again, from position 0.
  const auto c = pattern(32, 11);
  auto r = b.Write(c);
  ASSERT_TRUE(r.err.ok());
  EXPECT_EQ(r.n, 32u);
  EXPECT_EQ(b.Bytes().data(), view.data());
  EXPECT_TRUE(std::equal(c.begin(), c.end(), b.Bytes().begin(), b.Bytes().end()));
}

TEST(BufferTest, ZeroCapacityBufferAcceptsOnlyEmptyWrites) {
  Buffer b(0);
  EXPECT_TRUE(b.Write({}).err.ok());
  const uint8_t one = 1;
  EXPECT_TRUE(b.Write({&one, 1}).err.is(ErrBufferLimit));
  b.Wipe();
  EXPECT_TRUE(b.Bytes().empty());
}

#if defined(__SANITIZE_ADDRESS__)
// Storage comes in whole pages; AddressSanitizer still sees the first byte
// past the capacity as out of bounds.
TEST(BufferDeathTest, ByteAfterTheCapacityIsOutOfBoundsUnderAddressSanitizer) {
  Buffer b(100);
  const volatile uint8_t* p = b.Bytes().data();
  EXPECT_DEATH((void)p[100], "use-after-poison");
  EXPECT_EQ(p[99], 0);
}
#endif

}  // namespace
}  // namespace secretbuf
