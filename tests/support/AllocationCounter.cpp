#include "support/AllocationCounter.h"

#include <cstdlib>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || ! defined(__GLIBC__)

namespace testsupport
{
bool allocationCountingAvailable() noexcept { return false; }
} // namespace testsupport

#else

// glibc's own entry points; the wrappers below take the public names, so
// every allocation of the program passes through them.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);

extern "C" void* malloc (std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* pointer, std::size_t size)
{
    if (counting)
        ++allocations;
    return __libc_realloc (pointer, size);
}

namespace testsupport
{
bool allocationCountingAvailable() noexcept { return true; }
} // namespace testsupport

#endif

namespace testsupport
{
AllocationScope::AllocationScope() noexcept
{
    allocations = 0;
    counting = true;
}

AllocationScope::~AllocationScope() { counting = false; }

std::size_t AllocationScope::count() const noexcept { return allocations; }
} // namespace testsupport
