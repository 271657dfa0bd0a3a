// Memory for secrets, taken from the operating system in whole pages: it
// starts zero-filled, is locked into memory where the limit allows (a refused
// lock is not an error), is left out of core dumps and out of child processes,
// and is wiped before it is unlocked and given back.
#pragma once

#include <cstddef>

namespace securemem {

std::size_t pageSize();

// At least n bytes (n > 0), zero-filled; nullptr when the system has no
// memory to give.
void* allocatePages(std::size_t n);
// Wipes, unlocks and gives back what allocatePages(n) returned.
void releasePages(void* p, std::size_t n) noexcept;

// Leaves page-aligned memory the caller mapped itself out of core dumps and
// out of child processes, without locking it: for large working memory.
void excludeFromDumps(void* p, std::size_t n) noexcept;

}  // namespace securemem
