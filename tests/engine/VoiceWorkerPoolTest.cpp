#include "engine/VoiceWorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
