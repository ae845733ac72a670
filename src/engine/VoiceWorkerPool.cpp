#include "engine/VoiceWorkerPool.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#if JUCE_LINUX || JUCE_BSD
#include <sched.h>
#endif

#include <algorithm>
#include <thread>

namespace
{
// Spins of an idle worker before it sleeps: some tens of microseconds, long
// enough to bridge the gap between the sub-blocks of one audio block, short
// enough that no core is kept busy between blocks.
constexpr int kIdleSpins = 4000;

constexpr std::uint64_t packClaim(std::uint32_t generation, int count, int next) noexcept
{
    return (static_cast<std::uint64_t>(generation) << 32) | (static_cast<std::uint64_t>(count & 0xffff) << 16)
           | static_cast<std::uint64_t>(next & 0xffff);
}
} // namespace

void VoiceWorkerPool::pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield");
#endif
}

class VoiceWorkerPool::Worker : public juce::Thread
{
public:
    explicit Worker(VoiceWorkerPool& p) : juce::Thread("Osmerin voices"), pool(p) {}
    ~Worker() override { stopThread(-1); }

    void run() override { pool.workerLoop(*this); }

private:
    VoiceWorkerPool& pool;
};

VoiceWorkerPool::VoiceWorkerPool() = default;

VoiceWorkerPool::~VoiceWorkerPool()
{
    stop();
}

int VoiceWorkerPool::availableCpus() noexcept
{
#if JUCE_LINUX || JUCE_BSD
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void VoiceWorkerPool::start(int numWorkers)
{
    stop();
    stopping.store(false, std::memory_order_relaxed);
    for (int w = 0; w < numWorkers; ++w)
    {
        auto worker = std::make_unique<Worker>(*this);
        // The audio thread runs at real-time priority where the system allows
        // it; the workers follow it there, or run at normal priority.
        juce::Thread::RealtimeOptions realtime;
        realtime.priority = 9;
        const bool started = worker->startRealtimeThread(realtime) || worker->startThread();
        if (! started)
            break;
        workers.push_back(std::move(worker));
    }
}

void VoiceWorkerPool::stop()
{
    if (workers.empty())
        return;
    stopping.store(true, std::memory_order_seq_cst);
    for (auto& worker : workers)
        worker->signalThreadShouldExit();
    wakeGeneration.fetch_add(1, std::memory_order_seq_cst);
    wakeGeneration.notify_all();
    workers.clear();
    stopping.store(false, std::memory_order_relaxed);
}

bool VoiceWorkerPool::claim(std::uint32_t expectedGeneration, int& index) noexcept
{
    auto word = claimWord.load(std::memory_order_acquire);
    for (;;)
    {
        if (static_cast<std::uint32_t>(word >> 32) != expectedGeneration)
            return false;
        const int count = static_cast<int>((word >> 16) & 0xffff);
        const int next = static_cast<int>(word & 0xffff);
        if (next >= count)
            return false;
        if (claimWord.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        {
            index = next;
            return true;
        }
    }
}

void VoiceWorkerPool::workOn(std::uint32_t runGeneration) noexcept
{
    int index = 0;
    bool first = true;
    while (claim(runGeneration, index))
    {
        // A worker computes as the audio thread does: with its flush-to-zero
        // and denormals-are-zero modes, or a voice's decaying tail would come
        // out otherwise (and slower) on another thread.
        if (first)
        {
            if (juce::FloatVectorOperations::areDenormalsDisabled() != denormalsDisabled)
                juce::FloatVectorOperations::disableDenormalisedNumberSupport(denormalsDisabled);
            first = false;
        }
        // A claimed job keeps its run open, so the job and context stay
        // those of this run until it is finished.
        currentJob(currentContext, index);
        pendingJobs.fetch_sub(1, std::memory_order_release);
    }
}

void VoiceWorkerPool::workerLoop(Worker& self) noexcept
{
    std::uint32_t seen = wakeGeneration.load(std::memory_order_acquire);
    while (! stopping.load(std::memory_order_acquire) && ! self.threadShouldExit())
    {
        std::uint32_t now = seen;
        for (int spin = 0; spin < kIdleSpins && now == seen; ++spin)
        {
            pause();
            now = wakeGeneration.load(std::memory_order_acquire);
        }
        if (now == seen)
        {
            // Announced before the last look, so that a run published after
            // it either is seen here or finds this worker counted and wakes it.
            sleepingWorkers.fetch_add(1, std::memory_order_seq_cst);
            if (wakeGeneration.load(std::memory_order_seq_cst) == seen && ! stopping.load(std::memory_order_seq_cst))
                wakeGeneration.wait(seen, std::memory_order_acquire);
            sleepingWorkers.fetch_sub(1, std::memory_order_seq_cst);
            continue;
        }
        seen = now;
        workOn(static_cast<std::uint32_t>(claimWord.load(std::memory_order_acquire) >> 32));
    }
}

void VoiceWorkerPool::run(int count, Job job, void* context) noexcept
{
    if (count <= 0)
        return;
    if (workers.empty() || count == 1)
    {
        for (int i = 0; i < count; ++i)
            job(context, i);
        return;
    }

    currentJob = job;
    currentContext = context;
    denormalsDisabled = juce::FloatVectorOperations::areDenormalsDisabled();
    pendingJobs.store(count, std::memory_order_relaxed);
    ++generation;
    claimWord.store(packClaim(generation, count, 0), std::memory_order_release);
    wakeGeneration.fetch_add(1, std::memory_order_seq_cst);
    if (sleepingWorkers.load(std::memory_order_seq_cst) > 0)
        wakeGeneration.notify_all();

    workOn(generation);
    while (pendingJobs.load(std::memory_order_acquire) > 0)
        pause();
}
