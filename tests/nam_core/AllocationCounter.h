#pragma once

// Counts heap allocations (malloc, calloc, realloc: operator new and Eigen
// both come through them) made by the calling thread while a scope is open.
// Not available under AddressSanitizer, which owns malloc itself.

#include <cstddef>

namespace namtest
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
} // namespace namtest
