#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A few worker threads that render voices beside the audio thread. The
// audio thread hands over a run of jobs (one per sounding voice) and works
// on them too; every thread claims the next job from one atomic counter, so
// the audio thread never waits for a job that nobody has started, only,
// spinning, for jobs already under way. Idle workers spin briefly, then
// sleep on a futex until the next run wakes them.
//
// Threads are made and joined only by start(), stop() and the destructor
// (message thread, with the audio callback stopped); run() allocates
// nothing, takes no lock and makes no system call except the wake-up of
// sleeping workers.
class VoiceWorkerPool
{
public:
    using Job = void (*)(void* context, int index);

    VoiceWorkerPool();
    ~VoiceWorkerPool();

    VoiceWorkerPool(const VoiceWorkerPool&) = delete;
    VoiceWorkerPool& operator=(const VoiceWorkerPool&) = delete;

    // Starts up to numWorkers threads, with real-time priority where the
    // system grants it; a thread that cannot be made is left out.
    void start(int numWorkers);
    void stop();
    int workerCount() const noexcept { return static_cast<int>(workers.size()); }

    // Runs job(context, i) for every i in [0, count) and returns when all
    // have finished. Audio thread only.
    void run(int count, Job job, void* context) noexcept;

    // One step of a spin-wait: lets the other hyper-thread of the core run.
    static void pause() noexcept;

    // CPUs this process may run on (its affinity mask), at least 1.
    static int availableCpus() noexcept;

private:
    class Worker;

    bool claim(std::uint32_t generation, int& index) noexcept;
    void workOn(std::uint32_t generation) noexcept;
    void workerLoop(Worker& self) noexcept;

    std::vector<std::unique_ptr<Worker>> workers;

    // Generation in the high 32 bits, the number of jobs and the next job to
    // claim in the low two 16-bit fields: a worker still busy with an old
    // run can never claim a job of the next one.
    std::atomic<std::uint64_t> claimWord { 0 };
    // The generation workers wait on.
    std::atomic<std::uint32_t> wakeGeneration { 0 };
    std::atomic<int> pendingJobs { 0 };
    std::atomic<int> sleepingWorkers { 0 };
    std::atomic<bool> stopping { false };
    std::uint32_t generation = 0;
    Job currentJob = nullptr;
    void* currentContext = nullptr;
    // The caller's denormal mode, taken on by the workers for the run.
    bool denormalsDisabled = false;
};
