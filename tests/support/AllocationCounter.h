#pragma once

#include <cstddef>

namespace osmerin::test
{

// Counts heap allocations made on the calling thread while a scope is alive.
// The global operator new of the test binaries reports into it.
class AllocationScope
{
public:
    AllocationScope();
    ~AllocationScope();

    std::size_t allocations() const;

    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

private:
    std::size_t startCount;
};

} // namespace osmerin::test
