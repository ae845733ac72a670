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

// Counts heap allocations and mutex locks made on any thread (the workers
// that render voices included) while a scope is alive. Locks are counted by
// interposing pthread_mutex_lock, which the sanitizer builds do themselves:
// there locksCounted() is false and locks() stays 0.
class RealTimeScope
{
public:
    RealTimeScope();
    ~RealTimeScope();

    std::size_t allocations() const;
    std::size_t locks() const;
    static bool locksCounted();

    RealTimeScope(const RealTimeScope&) = delete;
    RealTimeScope& operator=(const RealTimeScope&) = delete;

private:
    std::size_t startAllocations;
    std::size_t startLocks;
};

} // namespace osmerin::test
