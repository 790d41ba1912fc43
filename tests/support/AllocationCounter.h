#pragma once

// Counts heap allocations (malloc, calloc, realloc; operator new comes through
// malloc) made by the calling thread while a scope is open. Not available
// under the sanitizers, which own malloc themselves.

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
} // namespace testsupport
