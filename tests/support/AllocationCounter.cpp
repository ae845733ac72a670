/*
 * Replaces the global operator new and delete and, outside sanitizer builds, pthread_mutex_lock,
 * so that calls are counted before they go on to the C library. Counters rise only while a scope
 * is open; a scope notes the count at its start and reports the difference, so scopes can nest.
 * One set is kept per thread, the other for the whole process.
 */
#include "support/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <pthread.h>

namespace
{
thread_local std::size_t threadAllocations = 0;
thread_local int activeScopes = 0;

std::atomic<int> processScopes { 0 };
std::atomic<std::size_t> processAllocations { 0 };
std::atomic<std::size_t> processLocks { 0 };

// Runs inside operator new, so it must not allocate. One allocation can raise both counters.
void countAllocation()
{
    if (activeScopes > 0)
        ++threadAllocations;
    if (processScopes.load(std::memory_order_relaxed) > 0)
        processAllocations.fetch_add(1, std::memory_order_relaxed);
}

void* countedAllocate(std::size_t size)
{
    countAllocation();
    // malloc(0) may return null, which would be taken for a lack of memory here.
    if (size == 0)
        size = 1;
    if (void* p = std::malloc(size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned(std::size_t size, std::align_val_t alignment)
{
    countAllocation();
    auto align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at 64 become
    // 128. Zero stays zero and is replaced by one full alignment below.
    size = (size + align - 1) / align * align;
    if (void* p = std::aligned_alloc(align, size == 0 ? align : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return countedAllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAllocateAligned(size, a); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate(size); } catch (...) { return nullptr; }
}
// Memory from malloc and aligned_alloc is both released by free, so every form of delete can share
// it.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kLocksCounted = false;
#else
constexpr bool kLocksCounted = true;

// Every mutex lock of the process passes here, JUCE's and the standard
// library's included, on to glibc's own under its older exported name.
__asm__(".symver glibcMutexLock, __pthread_mutex_lock@GLIBC_2.2.5");
// Bound to glibc's function by the line above; calling pthread_mutex_lock instead would make the
// replacement call itself without end.
extern "C" int glibcMutexLock(pthread_mutex_t* mutex);
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (processScopes.load(std::memory_order_relaxed) > 0)
        processLocks.fetch_add(1, std::memory_order_relaxed);
    return glibcMutexLock(mutex);
}
#endif

namespace osmerin::test
{
AllocationScope::AllocationScope() : startCount(threadAllocations) { ++activeScopes; }
AllocationScope::~AllocationScope() { --activeScopes; }
std::size_t AllocationScope::allocations() const { return threadAllocations - startCount; }

RealTimeScope::RealTimeScope()
    : startAllocations(processAllocations.load()), startLocks(processLocks.load())
{
    // Raised after the starting counts are read, and lowered again by the destructor, so counting
    // goes on until the last open scope ends.
    processScopes.fetch_add(1);
}
RealTimeScope::~RealTimeScope() { processScopes.fetch_sub(1); }
std::size_t RealTimeScope::allocations() const { return processAllocations.load() - startAllocations; }
std::size_t RealTimeScope::locks() const { return processLocks.load() - startLocks; }
bool RealTimeScope::locksCounted() { return kLocksCounted; }
} // namespace osmerin::test
