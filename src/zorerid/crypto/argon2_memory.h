// Internal to Argon2id: the working memory, one block-aligned allocation of
// exactly the bytes asked for, wiped before it is released; and the number of
// hardware threads this process may run on. One implementation per OS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorerid/crypto/argon2_fill.h"

namespace zorerid::crypto::argon2 {

// The granularity at which the memory is faulted in and scanned by a helper.
inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

class WorkMemory {
 public:
  WorkMemory() = default;
  WorkMemory(const WorkMemory&) = delete;
  WorkMemory& operator=(const WorkMemory&) = delete;
  // Wipes whatever was not marked wiped, then releases.
  ~WorkMemory();

  // Allocates `size` bytes, in large pages where the system allows it.
  bool map(std::size_t size);

  Block* blocks() const { return reinterpret_cast<Block*>(base_); }
  std::size_t size() const { return size_; }

  // Faults the page-aligned range in, writable, without touching its contents
  // (safe while other threads write there); false when the system cannot.
  bool populate(std::size_t offset, std::size_t len);
  // Whether the page holding `offset` is already backed.
  bool resident(std::size_t offset) const;
  void wipe(std::size_t offset, std::size_t len);
  // Every byte has been wiped by the threads; the destructor only releases.
  void markWiped() { wiped_ = true; }

  static std::size_t pageSize();

 private:
  uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // the allocation's own size (large pages round up)
  bool wiped_ = false;
  bool largePages_ = false;  // allocated locked and resident
};

// Hardware threads available to this process (its affinity), at least 1.
uint32_t hardwareThreads();

}  // namespace zorerid::crypto::argon2
