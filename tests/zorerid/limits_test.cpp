/*
 * Checks the ceilings that bound what a decryption may cost before it starts. Each case builds a
 * header from bare numbers, passes it with a set of limits to check, and looks at the returned
 * Error. A refusal must match ErrResourceLimit and carry a ResourceLimitError record with the
 * header's values and the limits applied. Besides a ceiling per parameter there is one on passes
 * times memory.
 */
#include "zorerid/limits.h"

#include <gtest/gtest.h>

namespace zorerid {
namespace {

// Sets only the mode and the parameters. The other header fields keep their default
// initialisation, so the outcome must not depend on them.
header headerWith(uint32_t time, uint32_t memoryKiB, uint8_t threads, uint32_t chunkSize,
                  Mode mode = ModePassphrase) {
  header h;
  h.mode = mode;
  h.params =
      Params{.Time = time, .MemoryKiB = memoryKiB, .Threads = threads, .ChunkSize = chunkSize};
  return h;
}

TEST(DefaultLimits, HoldsTheBuiltInCeilings) {
  const Limits l = DefaultLimits();
  EXPECT_EQ(l.MaxMemoryKiB, 262144u);
  EXPECT_EQ(l.MaxTime, 6u);
  EXPECT_EQ(l.MaxThreads, 16);
  EXPECT_EQ(l.MaxChunkSize, 8388608u);
  // The work ceiling is 3 × 262144, so full memory allows three passes, and the six passes of
  // MaxTime fit only with half the memory.
  EXPECT_EQ(l.MaxWorkKiB, 786432u);
}

struct CheckCase {
  const char* name;
  uint32_t time, memoryKiB;
  uint8_t threads;
  uint32_t chunkSize;
  bool refused;
};

class CheckUnderDefaultLimits : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckUnderDefaultLimits, RefusesOnlyWhatExceedsACeiling) {
  const CheckCase& c = GetParam();
  Error e = check(DefaultLimits(), headerWith(c.time, c.memoryKiB, c.threads, c.chunkSize));
  EXPECT_EQ(!e.ok(), c.refused) << e.message();
  if (c.refused) {
    EXPECT_TRUE(e.is(ErrResourceLimit));
  }
}

// Most refused rows break a single ceiling, so each limit is tested alone. Four passes at full
// memory stay under MaxTime, but 4 × 262144 = 1048576 exceeds 786432; 6 × 131072 equals it exactly
// and passes. Seven passes over 8 KiB are only 56 KiB of work, so MaxTime alone refuses them.
INSTANTIATE_TEST_SUITE_P(
    Ceilings, CheckUnderDefaultLimits,
    ::testing::Values(CheckCase{"ExactlyAtEveryCeiling", 3, 262144, 16, 8388608, false},
                      CheckCase{"FourPassesRefusedByWorkProduct", 4, 262144, 4, 65536, true},
                      CheckCase{"SixPassesOverHalfTheMemory", 6, 131072, 1, 65536, false},
                      CheckCase{"SevenPassesRefusedWhateverTheMemory", 7, 8, 1, 1024, true},
                      CheckCase{"SeventeenLanes", 1, 1024, 17, 65536, true},
                      CheckCase{"OneKiBTooMuchMemory", 1, 262145, 4, 65536, true},
                      CheckCase{"OneByteTooLargeChunk", 1, 1024, 1, 8388609, true},
                      CheckCase{"LargestFormatChunk", 1, 1024, 1, 67108864, true},
                      CheckCase{"SmallestParameters", 1, 8, 1, 1024, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Check, WorkProductIsComputedWithoutOverflow) {
  Limits l = DefaultLimits();
  l.MaxTime = UINT32_MAX;
  l.MaxMemoryKiB = UINT32_MAX;
  // The other two ceilings are lifted so that only the product decides. Two KiB at the maximum
  // time gives exactly this limit, which is still accepted.
  l.MaxWorkKiB = uint64_t{UINT32_MAX} * 2;
  EXPECT_TRUE(check(l, headerWith(UINT32_MAX, 2, 1, 1024)).ok());
  // (2^32 - 1) × 3 wraps to 2^32 - 3 in 32 bits, which would pass.
  EXPECT_TRUE(check(l, headerWith(UINT32_MAX, 3, 1, 1024)).is(ErrResourceLimit));
}

TEST(ResourceLimitError, MessageShowsTheContainersValuesAndRecordKeepsAll) {
  const Limits limits = DefaultLimits();
  Error e = check(limits, headerWith(4, 262144, 4, 65536));
  ASSERT_TRUE(e.is(ErrResourceLimit));
  EXPECT_EQ(e.message(),
            "zorerid: decryption resource limit exceeded (memory=262144 KiB, passes=4, lanes=4, "
            "chunk=65536 bytes)");
  const ResourceLimitError* r = e.as<ResourceLimitError>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Mode, ModePassphrase);
  EXPECT_EQ(r->Params.Time, 4u);
  EXPECT_EQ(r->Params.MemoryKiB, 262144u);
  EXPECT_EQ(r->Params.Threads, 4);
  EXPECT_EQ(r->Params.ChunkSize, 65536u);
  EXPECT_EQ(r->Limits.MaxWorkKiB, limits.MaxWorkKiB);
  EXPECT_EQ(r->Limits.MaxChunkSize, limits.MaxChunkSize);
  EXPECT_EQ(r->message(), e.message());
}

TEST(ResourceLimitError, RecordsModeThree) {
  // Only the chunk size is over its ceiling here, which shows that the mode is copied from the
  // header and not fixed.
  Error e = check(DefaultLimits(), headerWith(1, 1024, 1, 67108864, ModePQPassphrase));
  ASSERT_NE(e.as<ResourceLimitError>(), nullptr);
  EXPECT_EQ(e.as<ResourceLimitError>()->Mode, ModePQPassphrase);
  EXPECT_EQ(e.message(),
            "zorerid: decryption resource limit exceeded (memory=1024 KiB, passes=1, lanes=1, "
            "chunk=67108864 bytes)");
}

}  // namespace
}  // namespace zorerid
