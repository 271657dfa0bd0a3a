// Internal to Argon2id: the segment filling loop of RFC 9106 section 3.4,
// written once and instantiated in each instruction-set file with that file's
// compression. Everything here has internal linkage on purpose: the files are
// compiled with different instruction sets, and a shared inline function
// merged by the linker could carry AVX-512 code into the portable path.
#pragma once

#include "zorerid/crypto/argon2_fill.h"
#include "zorerid/declassify.h"

namespace zorerid::crypto::argon2 {
namespace {

// Index in memory of the reference block for block `index` of the segment
// (RFC 9106 section 3.4.1.2 and 3.4.2), from the 64-bit pseudo-random value
// J1 || J2.
inline std::size_t referenceIndex(const Instance& in, uint32_t pass, uint32_t slice, uint32_t lane,
                                  uint32_t index, uint64_t pseudoRand) {
  const uint64_t j1 = static_cast<uint32_t>(pseudoRand);
  const uint32_t j2 = static_cast<uint32_t>(pseudoRand >> 32);
  const uint32_t refLane = (pass == 0 && slice == 0) ? lane : j2 % in.lanes;
  uint64_t area =
      pass == 0 ? uint64_t{slice} * in.segmentLength : uint64_t{in.laneLength} - in.segmentLength;
  if (refLane == lane) {
    area = area + index - 1;  // this segment's blocks so far, except the previous one
  } else if (index == 0) {
    area -= 1;  // a segment's first block may not use the other lane's newest block
  }
  const uint64_t x = (j1 * j1) >> 32;
  const uint64_t y = (area * x) >> 32;
  const uint64_t relative = area - 1 - y;
  const uint64_t start =
      (pass == 0 || slice == kSyncPoints - 1) ? 0 : uint64_t{slice + 1} * in.segmentLength;
  return std::size_t{refLane} * in.laneLength + (start + relative) % in.laneLength;
}

// How many positions ahead data-independent reference blocks are fetched.
constexpr uint32_t kLookahead = 4;

// The next block of pseudo-random values: G(0, G(0, input)) with the counter
// in word 6 advanced (RFC 9106 section 3.4.1.2).
template <class Kernel>
inline void nextAddresses(Block& address, Block& input, Block& feedForward) {
  ++input.v[6];
  Kernel::template compress<false>(kZeroBlock, input, address, feedForward, [](uint64_t) {});
  Kernel::template compress<false>(kZeroBlock, address, address, feedForward, [](uint64_t) {});
}

// Fills one segment of `group` lanes (at most kMaxInterleave), alternating
// between them block by block.
template <class Kernel, bool XorOld>
void fillLaneGroup(const Instance& in, uint32_t pass, uint32_t slice, uint32_t firstLane,
                   uint32_t group, Scratch& s) {
  const bool independent = pass == 0 && slice < kSyncPoints / 2;
  const uint32_t start = (pass == 0 && slice == 0) ? 2 : 0;
  const uint32_t segmentStart = slice * in.segmentLength;
  const Block* ref[kMaxInterleave];
  Block* laneBase[kMaxInterleave];
  // Data-independent addresses are known a whole address block ahead: fetch
  // the reference blocks a few positions early, within the block of `current`.
  auto prefetchAhead = [&](uint32_t current, uint32_t from, uint32_t to, uint32_t g) {
    for (uint32_t k = from; k < to && k < in.segmentLength; ++k) {
      if (k / kAddressesPerBlock != current / kAddressesPerBlock) break;
      Kernel::prefetch(in.memory + referenceIndex(in, pass, slice, firstLane + g, k,
                                                  s.address[g].v[k % kAddressesPerBlock]));
    }
  };
  for (uint32_t g = 0; g < group; ++g) {
    const uint32_t lane = firstLane + g;
    laneBase[g] = in.memory + std::size_t{lane} * in.laneLength;
    uint64_t pseudoRand;
    if (independent) {
      Block& input = s.addressInput[g];
      for (uint32_t k = 0; k < kBlockWords; ++k) input.v[k] = 0;
      input.v[0] = pass;
      input.v[1] = lane;
      input.v[2] = slice;
      input.v[3] = in.memoryBlocks;
      input.v[4] = in.passes;
      input.v[5] = kTypeArgon2id;
      nextAddresses<Kernel>(s.address[g], input, s.feedForward);
      pseudoRand = s.address[g].v[start % kAddressesPerBlock];
    } else {
      const uint32_t prev =
          segmentStart + start == 0 ? in.laneLength - 1 : segmentStart + start - 1;
      pseudoRand = laneBase[g][prev].v[0];
      KAVRIN_DECLASSIFY(pseudoRand, "Argon2id's second half indexes memory by block data");
    }
    ref[g] = in.memory + referenceIndex(in, pass, slice, lane, start, pseudoRand);
    Kernel::prefetch(ref[g]);
    if (independent) prefetchAhead(start, start + 1, start + kLookahead, g);
  }

  for (uint32_t i = start; i < in.segmentLength; ++i) {
    const uint32_t column = segmentStart + i;
    const uint32_t prevColumn = column == 0 ? in.laneLength - 1 : column - 1;
    const bool last = i + 1 == in.segmentLength;
    for (uint32_t g = 0; g < group; ++g) {
      const uint32_t lane = firstLane + g;
      Block& cur = laneBase[g][column];
      // As soon as the first word of the new block is final, the next reference
      // block is known: start fetching it while the compression finishes.
      auto onFirstWord = [&](uint64_t w0) {
        if (!independent && !last) {
          KAVRIN_DECLASSIFY(w0, "Argon2id's second half indexes memory by block data");
          ref[g] = in.memory + referenceIndex(in, pass, slice, lane, i + 1, w0);
          Kernel::prefetch(ref[g]);
        }
      };
      // The block after this one is overwritten next; the hardware prefetcher
      // stops at 4 KiB page boundaries, so ask for it explicitly.
      if (!last) Kernel::prefetch(&cur + 1);
      Kernel::template compress<XorOld>(laneBase[g][prevColumn], *ref[g], cur, s.feedForward,
                                        onFirstWord);
      if (independent && !last) {
        const uint32_t next = i + 1;
        if (next % kAddressesPerBlock == 0) {
          nextAddresses<Kernel>(s.address[g], s.addressInput[g], s.feedForward);
          prefetchAhead(next, next, next + kLookahead, g);
        } else {
          prefetchAhead(next, next + kLookahead - 1, next + kLookahead, g);
        }
        ref[g] = in.memory + referenceIndex(in, pass, slice, lane, next,
                                            s.address[g].v[next % kAddressesPerBlock]);
      }
    }
  }
}

template <class Kernel, bool XorOld>
void fillSegmentsWith(const Instance& in, uint32_t pass, uint32_t slice, uint32_t firstLane,
                      uint32_t laneCount, uint32_t interleave, Scratch& s) {
  for (uint32_t lane = firstLane, end = firstLane + laneCount; lane < end;) {
    const uint32_t group = end - lane < interleave ? end - lane : interleave;
    fillLaneGroup<Kernel, XorOld>(in, pass, slice, lane, group, s);
    lane += group;
  }
}

template <class Kernel>
void fillSegments(const Instance& in, uint32_t pass, uint32_t slice, uint32_t firstLane,
                  uint32_t laneCount, uint32_t interleave, Scratch& s) {
  // Version 0x13: passes after the first XOR the new block into the old one.
  if (pass == 0) {
    fillSegmentsWith<Kernel, false>(in, pass, slice, firstLane, laneCount, interleave, s);
  } else {
    fillSegmentsWith<Kernel, true>(in, pass, slice, firstLane, laneCount, interleave, s);
  }
}

}  // namespace
}  // namespace zorerid::crypto::argon2
