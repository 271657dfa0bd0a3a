// Internal to Argon2id: the layout of the working memory and the routines that
// fill one segment of it, one per instruction set (portable, AVX2, AVX-512).
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorerid::crypto::argon2 {

inline constexpr uint32_t kBlockWords = 128;  // 1024-byte blocks
inline constexpr uint32_t kSyncPoints = 4;    // slices per pass
inline constexpr uint32_t kAddressesPerBlock = 128;
inline constexpr uint32_t kMaxInterleave = 8;  // lanes one thread advances together
inline constexpr uint64_t kTypeArgon2id = 2;

struct alignas(64) Block {
  uint64_t v[kBlockWords];
};

// The working memory and the shape of the computation; read-only while filling.
struct Instance {
  Block* memory = nullptr;
  uint32_t passes = 0;
  uint32_t lanes = 0;
  uint32_t laneLength = 0;     // blocks per lane
  uint32_t segmentLength = 0;  // laneLength / kSyncPoints
  uint32_t memoryBlocks = 0;   // lanes * laneLength
};

// State one thread keeps across its segments; it holds password-derived data,
// so the owner wipes it after the last segment.
struct alignas(64) Scratch {
  Block feedForward;              // X ^ Y (^ old block) during a compression
  Block address[kMaxInterleave];  // data-independent addressing, per lane
  Block addressInput[kMaxInterleave];
  Block lastBlocks;  // XOR of the last blocks of this thread's lanes
};

extern const Block kZeroBlock;

// Fills segment `slice` of pass `pass` in lanes [firstLane, firstLane + laneCount),
// advancing `interleave` (1 to kMaxInterleave) lanes block by block together so that the fetch
// of one lane's next reference block overlaps the other lane's compression.
using FillSegmentsFn = void (*)(const Instance& instance, uint32_t pass, uint32_t slice,
                                uint32_t firstLane, uint32_t laneCount, uint32_t interleave,
                                Scratch& scratch);

void fillSegmentsPortable(const Instance& instance, uint32_t pass, uint32_t slice,
                          uint32_t firstLane, uint32_t laneCount, uint32_t interleave,
                          Scratch& scratch);
void fillSegmentsAvx2(const Instance& instance, uint32_t pass, uint32_t slice, uint32_t firstLane,
                      uint32_t laneCount, uint32_t interleave, Scratch& scratch);
void fillSegmentsAvx512(const Instance& instance, uint32_t pass, uint32_t slice, uint32_t firstLane,
                        uint32_t laneCount, uint32_t interleave, Scratch& scratch);

}  // namespace zorerid::crypto::argon2
