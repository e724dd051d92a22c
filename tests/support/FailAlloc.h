// Memory that runs out on demand: allocations above a size fail, as when it is exhausted.
#pragma once

#include <atomic>
#include <cstddef>

// Allocations (malloc, realloc, posix_memalign: OpenCV allocates pictures through the last)
// above this many bytes fail while it is not 0. The program's own allocator stays in charge of
// everything else. Linked into a test through support/FailAlloc.cpp.
extern std::atomic<size_t> g_nFailAllocAbove;

// Under AddressSanitizer, which owns the allocator, nothing reads g_nFailAllocAbove: tests that
// set it are skipped.
#if !defined(__SANITIZE_ADDRESS__)
inline constexpr bool kCanFailAllocations = true;
#else
inline constexpr bool kCanFailAllocations = false;
#endif
