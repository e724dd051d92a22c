// The C allocator's entry points in front of glibc's, failing above g_nFailAllocAbove.
#include "support/FailAlloc.h"

#include <cerrno>

// Puts malloc, realloc and posix_memalign ahead of glibc's: each asks Fails about the size, then
// refuses or hands the call to a __libc_ function.
std::atomic<size_t> g_nFailAllocAbove{0};

#if !defined(__SANITIZE_ADDRESS__)

extern "C" void* __libc_malloc(size_t nSize);
extern "C" void* __libc_realloc(void* p, size_t nSize);
extern "C" void* __libc_memalign(size_t nAlign, size_t nSize);

namespace {

bool Fails(size_t nSize) {
    const size_t nLimit = g_nFailAllocAbove.load(std::memory_order_relaxed);
    // With a limit of 1000, 1000 bytes still pass and 1001 fail.
    return nLimit != 0 && nSize > nLimit;
}

}  // namespace

extern "C" void* malloc(size_t nSize) {
    if (Fails(nSize)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(nSize);
}

extern "C" void* realloc(void* p, size_t nSize) {
    // Refusing before glibc is called leaves the block at p valid and unchanged.
    if (Fails(nSize)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, nSize);
}

extern "C" int posix_memalign(void** pp, size_t nAlign, size_t nSize) {
    if (Fails(nSize)) return ENOMEM;
    *pp = __libc_memalign(nAlign, nSize);
    return *pp ? 0 : ENOMEM;
}

#endif
