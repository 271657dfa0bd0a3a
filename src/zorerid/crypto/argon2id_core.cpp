// Argon2id, RFC 9106 version 0x13: H0 and the first blocks (section 3.2),
// H' (section 3.3), the lanes filled on a few threads with a synchronisation
// point after every slice (section 3.4), and the final tag.
#include "zorerid/crypto/argon2id_core.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "securemem/pages.h"
#include "securemem/stack.h"
#include "securemem/wipe.h"
#include "zorerid/crypto/argon2_fill.h"
#include "zorerid/crypto/argon2_memory.h"
#include "zorerid/crypto/blake2b.h"

namespace zorerid::crypto {
namespace argon2 {
alignas(64) const Block kZeroBlock = {};
}  // namespace argon2

namespace {

using argon2::Block;
using argon2::Instance;
using argon2::kHugePage;
using argon2::WorkMemory;
using argon2::kSyncPoints;

static_assert(std::endian::native == std::endian::little,
              "blocks are used as their little-endian byte strings");
static_assert(sizeof(Block) == 1024);

constexpr uint32_t kVersion = 0x13;
constexpr uint64_t kMaxLength = 0xffffffffULL;

void putLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void updateLE32(Blake2b& h, uint32_t v) {
  uint8_t b[4];
  putLE32(b, v);
  h.update(b);
}

// H' (RFC 9106 section 3.3): BLAKE2b stretched to any length.
void hashLong(std::span<uint8_t> out, std::span<const uint8_t> in) {
  uint8_t len[4];
  putLE32(len, static_cast<uint32_t>(out.size()));
  if (out.size() <= Blake2b::kMaxDigestLen) {
    Blake2b h(out.size());
    h.update(len);
    h.update(in);
    h.finish(out);
    return;
  }
  uint8_t v[Blake2b::kMaxDigestLen];
  {
    Blake2b h(sizeof v);
    h.update(len);
    h.update(in);
    h.finish(v);
  }
  std::size_t pos = 0;
  std::size_t remaining = out.size();
  while (remaining > Blake2b::kMaxDigestLen) {
    std::memcpy(out.data() + pos, v, 32);
    pos += 32;
    remaining -= 32;
    if (remaining > Blake2b::kMaxDigestLen) Blake2b::hash(v, v);
  }
  Blake2b::hash(out.subspan(pos, remaining), v);
  securemem::wipe(v, sizeof v);
}

// H0 (RFC 9106 section 3.2, step 1), followed by room for the two 32-bit
// words that name each lane's first blocks.
void initialHash(uint8_t (&h0)[72], const Argon2Inputs& in, const Argon2Cost& cost,
                 std::size_t tagLen) {
  Blake2b h(64);
  updateLE32(h, cost.p);
  updateLE32(h, static_cast<uint32_t>(tagLen));
  updateLE32(h, cost.mKiB);
  updateLE32(h, cost.t);
  updateLE32(h, kVersion);
  updateLE32(h, static_cast<uint32_t>(argon2::kTypeArgon2id));
  for (auto field : {in.password, in.salt, in.secret, in.associatedData}) {
    updateLE32(h, static_cast<uint32_t>(field.size()));
    h.update(field);
  }
  h.finish(std::span<uint8_t>(h0, 64));
}

argon2::FillSegmentsFn fillFor(Argon2Simd simd) {
  switch (simd) {
    case Argon2Simd::Avx512:
      return argon2::fillSegmentsAvx512;
    case Argon2Simd::Avx2:
      return argon2::fillSegmentsAvx2;
    default:
      return argon2::fillSegmentsPortable;
  }
}

// The threads that fill lanes. Each takes a fixed share of the lanes and all
// meet after every slice: a block may reference any finished segment of any
// lane, never one still being written.
class Crew {
 public:
  explicit Crew(uint32_t planned) : count_(planned) {}

  // Workers wait here until the crew's final size is known.
  uint32_t waitForStart() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return started_; });
    return count_;
  }
  void start(uint32_t count) {
    {
      std::lock_guard lock(mu_);
      count_ = count;
      started_ = true;
    }
    cv_.notify_all();
  }
  void arriveAndWait() {
    std::unique_lock lock(mu_);
    const uint64_t generation = generation_;
    if (++arrived_ == count_) {
      arrived_ = 0;
      ++generation_;
      lock.unlock();
      cv_.notify_all();
      return;
    }
    cv_.wait(lock, [&] { return generation_ != generation; });
  }

  // The lanes are filled and their last blocks folded: the memory may go.
  void markFilled() {
    {
      std::lock_guard lock(mu_);
      filled_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
  }
  bool filled() const { return filled_.load(std::memory_order_acquire); }
  void waitFilled() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return filled(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint32_t count_;
  uint32_t arrived_ = 0;
  uint64_t generation_ = 0;
  bool started_ = false;
  std::atomic<bool> filled_ = false;
};

struct Team {
  const Instance& inst;
  argon2::FillSegmentsFn fill;
  uint32_t interleave;
  WorkMemory& memory;
  argon2::Scratch* scratch;  // one per filling thread
  Crew crew;
};

// A filling thread: its lanes, slice by slice; then the XOR of their last
// blocks into its scratch, and the wipe of its lanes (or, when a helper takes
// half the wipe, of the second half of the memory).
void fillShare(Team& team, uint32_t id, uint32_t count, bool helperWipes) {
  const Instance& inst = team.inst;
  const uint32_t first = static_cast<uint32_t>(uint64_t{id} * inst.lanes / count);
  const uint32_t last = static_cast<uint32_t>(uint64_t{id + 1} * inst.lanes / count);
  argon2::Scratch& scratch = team.scratch[id];
  for (uint32_t pass = 0; pass < inst.passes; ++pass) {
    for (uint32_t slice = 0; slice < kSyncPoints; ++slice) {
      team.fill(inst, pass, slice, first, last - first, team.interleave, scratch);
      if (count > 1) team.crew.arriveAndWait();
    }
  }
  Block& fold = scratch.lastBlocks;
  fold = argon2::kZeroBlock;
  for (uint32_t lane = first; lane < last; ++lane) {
    const Block& b = inst.memory[std::size_t{lane} * inst.laneLength + inst.laneLength - 1];
    for (uint32_t k = 0; k < argon2::kBlockWords; ++k) fold.v[k] ^= b.v[k];
  }
  const std::size_t laneBytes = std::size_t{inst.laneLength} * sizeof(Block);
  if (helperWipes) {
    const std::size_t half = team.memory.size() / 2;
    team.crew.markFilled();
    team.memory.wipe(half, team.memory.size() - half);
  } else {
    team.memory.wipe(first * laneBytes, (last - first) * laneBytes);
  }
}

// A helper on an otherwise idle core when one thread fills: it faults the
// memory in, in the order the first pass reaches it, so the filling thread
// does not stop for the kernel; then it wipes the first half of the memory.
// When first-touch is slow (fresh pages from the hypervisor) the filling
// thread catches up with it; the helper then jumps ahead so that the two
// fault in different parts of the memory side by side.
void helpShare(Team& team) {
  constexpr std::size_t kJump = 8;  // chunks skipped once overtaken
  const Instance& inst = team.inst;
  const std::size_t page = WorkMemory::pageSize();
  const std::size_t segmentBytes = std::size_t{inst.segmentLength} * sizeof(Block);
  std::size_t chunk = 0;
  std::size_t skipUntil = 0;
  bool populating = true;
  for (uint32_t slice = 0; slice < kSyncPoints && populating; ++slice) {
    for (uint32_t lane = 0; lane < inst.lanes && populating; ++lane) {
      const std::size_t first =
          (std::size_t{lane} * inst.laneLength + std::size_t{slice} * inst.segmentLength) *
          sizeof(Block);
      const std::size_t begin = first / page * page;
      const std::size_t end =
          std::min(team.memory.size(), (first + segmentBytes + page - 1) / page * page);
      for (std::size_t off = begin; off < end && populating; off += kHugePage, ++chunk) {
        if (chunk < skipUntil) continue;
        if (team.crew.filled()) {
          populating = false;
        } else if (team.memory.resident(off)) {
          skipUntil = chunk + kJump;
        } else {
          populating = team.memory.populate(off, std::min(kHugePage, end - off));
        }
      }
    }
  }
  team.crew.waitFilled();
  team.memory.wipe(0, team.memory.size() / 2);
}

// Fills every lane, folds the last blocks into `c` and wipes the memory.
void fillFoldAndWipe(Team& team, uint32_t threads, Block& c) {
  constexpr std::size_t kHelperMinBytes = std::size_t{8} << 20;
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (uint32_t id = 1; id < threads; ++id) {
    try {
      workers.emplace_back([&team, id] {
        // What the lanes left in this thread's stack and registers goes with it.
        securemem::ScrubOnExit scrub;
        const uint32_t count = team.crew.waitForStart();
        if (id < count) fillShare(team, id, count, false);
      });
    } catch (const std::system_error&) {
      break;  // fewer threads: the lanes are shared among those that started
    }
  }
  const auto count = static_cast<uint32_t>(workers.size() + 1);
  bool helper = false;
  if (count == 1 && argon2::hardwareThreads() > 1 && team.memory.size() >= kHelperMinBytes) {
    try {
      workers.emplace_back([&team] { helpShare(team); });
      helper = true;
    } catch (const std::system_error&) {
      // The filling thread wipes everything itself.
    }
  }
  team.crew.start(count);
  fillShare(team, 0, count, helper);
  for (auto& w : workers) w.join();
  team.memory.markWiped();

  c = team.scratch[0].lastBlocks;
  for (uint32_t id = 1; id < count; ++id) {
    for (uint32_t k = 0; k < argon2::kBlockWords; ++k) c.v[k] ^= team.scratch[id].lastBlocks.v[k];
  }
}

Error validate(const Argon2Inputs& in, const Argon2Cost& cost, std::size_t tagLen) {
  if (cost.t < 1) return Error::plain("argon2id: time cost must be at least 1");
  if (cost.p < 1 || cost.p > 0xffffff) return Error::plain("argon2id: lanes out of range");
  if (uint64_t{cost.mKiB} < 8 * uint64_t{cost.p}) {
    return Error::plain("argon2id: memory must be at least 8 KiB per lane");
  }
  if (tagLen < 4 || tagLen > kMaxLength) return Error::plain("argon2id: tag length out of range");
  for (auto field : {in.password, in.salt, in.secret, in.associatedData}) {
    if (field.size() > kMaxLength) return Error::plain("argon2id: input too long");
  }
  return {};
}

}  // namespace

bool Argon2SimdSupported(Argon2Simd simd) {
  switch (simd) {
    case Argon2Simd::Avx512:
      return __builtin_cpu_supports("avx512f");
    case Argon2Simd::Avx2:
      return __builtin_cpu_supports("avx2");
    default:
      return true;
  }
}

Argon2Simd Argon2SimdBest() {
  if (Argon2SimdSupported(Argon2Simd::Avx512)) return Argon2Simd::Avx512;
  if (Argon2SimdSupported(Argon2Simd::Avx2)) return Argon2Simd::Avx2;
  return Argon2Simd::Portable;
}

const char* Argon2SimdName(Argon2Simd simd) {
  switch (simd) {
    case Argon2Simd::Avx512:
      return "avx512";
    case Argon2Simd::Avx2:
      return "avx2";
    case Argon2Simd::Portable:
      return "portable";
    default:
      return "auto";
  }
}

Error Argon2idHash(const Argon2Inputs& inputs, const Argon2Cost& cost, std::span<uint8_t> tag,
                   const Argon2Tuning& tuning) {
  auto failed = [&](Error e) {
    securemem::wipe(tag);
    return e;
  };
  if (Error e = validate(inputs, cost, tag.size()); !e.ok()) return failed(std::move(e));
  const Argon2Simd simd = tuning.simd == Argon2Simd::Auto ? Argon2SimdBest() : tuning.simd;
  if (!Argon2SimdSupported(simd)) {
    return failed(Error::plain(std::string("argon2id: ") + Argon2SimdName(simd) +
                               " is not available on this CPU"));
  }

  // m' = 4p * floor(m / 4p) blocks, in p lanes of four segments each.
  Instance inst;
  inst.passes = cost.t;
  inst.lanes = cost.p;
  inst.segmentLength = cost.mKiB / (kSyncPoints * cost.p);
  inst.laneLength = inst.segmentLength * kSyncPoints;
  inst.memoryBlocks = inst.laneLength * cost.p;

  WorkMemory memory;
  if (!memory.map(std::size_t{inst.memoryBlocks} * sizeof(Block))) {
    return failed(Error::plain("argon2id: cannot map the working memory"));
  }
  inst.memory = memory.blocks();

  uint8_t h0[72];
  initialHash(h0, inputs, cost, tag.size());
  for (uint32_t lane = 0; lane < inst.lanes; ++lane) {
    putLE32(h0 + 68, lane);
    for (uint32_t j = 0; j < 2; ++j) {
      putLE32(h0 + 64, j);
      Block& b = inst.memory[std::size_t{lane} * inst.laneLength + j];
      hashLong(std::span<uint8_t>(reinterpret_cast<uint8_t*>(b.v), sizeof b), h0);
    }
  }
  securemem::wipe(h0, sizeof h0);

  uint32_t threads = tuning.threads != 0 ? tuning.threads : argon2::hardwareThreads();
  if (threads > inst.lanes) threads = inst.lanes;
  auto scratch = std::make_unique<argon2::Scratch[]>(threads);
  const uint32_t interleave = std::clamp(tuning.interleave, 1u, argon2::kMaxInterleave);
  Team team{inst, fillFor(simd), interleave, memory, scratch.get(), Crew(threads)};
  // The tag is H' over the XOR of every lane's last block.
  alignas(64) Block c;
  fillFoldAndWipe(team, threads, c);
  securemem::wipe(scratch.get(), sizeof(argon2::Scratch) * threads);
  hashLong(tag, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(c.v), sizeof c));
  securemem::wipe(&c, sizeof c);
  return {};
}

}  // namespace zorerid::crypto
