#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
thread_local std::size_t allocations = 0;

thread_local bool countingNew = false;
thread_local std::size_t newCallCount = 0;
thread_local std::size_t failingNewCall = 0;
thread_local bool newCallFailed = false;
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

// The library's array and nothrow forms call this one, and its deletes call
// free, so replacing it alone puts every operator new under the scope.
void* operator new (std::size_t size)
{
    if (countingNew && ++newCallCount == failingNewCall)
    {
        newCallFailed = true;
        throw std::bad_alloc();
    }

    for (;;)
    {
        if (void* pointer = std::malloc (size != 0 ? size : 1))
            return pointer;

        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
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

FailingAllocationScope::FailingAllocationScope (std::size_t failAt) noexcept
{
    newCallCount = 0;
    failingNewCall = failAt;
    newCallFailed = false;
    countingNew = true;
}

FailingAllocationScope::~FailingAllocationScope() { countingNew = false; }

std::size_t FailingAllocationScope::newCalls() const noexcept { return newCallCount; }

bool FailingAllocationScope::failed() const noexcept { return newCallFailed; }
} // namespace testsupport
