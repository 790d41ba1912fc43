#pragma once

// Counts heap allocations (malloc, calloc, realloc; operator new comes through
// malloc) made by the calling thread while a scope is open, and makes one
// chosen operator new of the calling thread fail. Not available under the
// sanitizers, which own malloc and operator new themselves.

#include <cstddef>

namespace testsupport
{
bool allocationCountingAvailable() noexcept;

class AllocationScope
{
public:
    AllocationScope() noexcept;
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    std::size_t count() const noexcept;
};

// While open, counts the calling thread's calls of operator new (1, 2, ...)
// and makes call number failAt throw std::bad_alloc, as when memory runs out;
// failAt 0 fails none. Calls before and after that one succeed.
class FailingAllocationScope
{
public:
    explicit FailingAllocationScope (std::size_t failAt) noexcept;
    ~FailingAllocationScope();
    FailingAllocationScope (const FailingAllocationScope&) = delete;
    FailingAllocationScope& operator= (const FailingAllocationScope&) = delete;

    std::size_t newCalls() const noexcept;
    bool failed() const noexcept;
};
} // namespace testsupport
