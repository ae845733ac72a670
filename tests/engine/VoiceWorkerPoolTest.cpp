#include "engine/VoiceWorkerPool.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
struct Tally
{
    std::atomic<int> runs[16] {};
};

void countJob(void* context, int index)
{
    static_cast<Tally*>(context)->runs[index].fetch_add(1, std::memory_order_relaxed);
}

// Every job of every run is done exactly once, whatever the pool's size and
// however the runs follow one another (back to back, or after the workers
// have gone to sleep). Also run under ThreadSanitizer.
TEST(VoiceWorkerPoolConcurrent, EveryJobRunsExactlyOncePerRun)
{
    for (int workers : { 0, 1, 3, 11 })
    {
        VoiceWorkerPool pool;
        pool.start(workers);
        EXPECT_EQ(pool.workerCount(), workers);
        for (int run = 0; run < 3000; ++run)
        {
            Tally tally;
            const int count = run % 13;
            pool.run(count, &countJob, &tally);
            for (int i = 0; i < 16; ++i)
                ASSERT_EQ(tally.runs[i].load(), i < count ? 1 : 0)
                    << workers << " workers, run " << run << ", job " << i;
        }
    }
}

TEST(VoiceWorkerPoolConcurrent, RestartsAndStopsCleanly)
{
    VoiceWorkerPool pool;
    Tally tally;
    for (int round = 0; round < 20; ++round)
    {
        pool.start(round % 5);
        pool.run(12, &countJob, &tally);
        if (round % 2 == 0)
            pool.stop();
        EXPECT_EQ(pool.workerCount(), round % 2 == 0 ? 0 : round % 5);
    }
    pool.run(12, &countJob, &tally);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(tally.runs[i].load(), 21) << "job " << i;
}

struct Halvings
{
    volatile float smallestNormal = 1.17549435e-38f;
    float results[64] {};
    std::thread::id threads[64] {};
};

void halveJob(void* context, int index)
{
    auto& h = *static_cast<Halvings*>(context);
    // Long enough for the workers to claim their share.
    for (int spin = 0; spin < 2000; ++spin)
        VoiceWorkerPool::pause();
    h.results[index] = h.smallestNormal * 0.5f;
    h.threads[index] = std::this_thread::get_id();
}

// A job runs in the caller's floating-point mode on whichever thread takes it:
// halving the smallest normal float flushes to zero under the audio thread's
// denormal guard, on the workers as on the caller.
TEST(VoiceWorkerPoolConcurrent, JobsRunInTheCallersDenormalMode)
{
    VoiceWorkerPool pool;
    pool.start(3);
    bool workersTookJobs = false;
    for (int round = 0; round < 20; ++round)
    {
        Halvings h;
        {
            juce::ScopedNoDenormals noDenormals;
            pool.run(64, &halveJob, &h);
        }
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ(h.results[i], 0.0f) << "round " << round << ", job " << i;
            workersTookJobs = workersTookJobs || h.threads[i] != std::this_thread::get_id();
        }
        // And back: without the guard the halving keeps its denormal.
        Halvings kept;
        pool.run(64, &halveJob, &kept);
        for (int i = 0; i < 64; ++i)
            ASSERT_GT(kept.results[i], 0.0f) << "round " << round << ", job " << i;
    }
    EXPECT_TRUE(workersTookJobs);
}

} // namespace
