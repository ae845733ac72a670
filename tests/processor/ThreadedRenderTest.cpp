/*
 * Checks that voices rendered on several threads give the same bytes as on one, that the pool size
 * follows the thread limit and the CPUs available, and that rendering neither allocates nor locks
 * and leaves its workers asleep when idle. The pool is sized in prepareToPlay, so a changed limit
 * is always followed by a new preparation. Several tests need at least one worker and fail at once
 * where only one CPU is available. The last test edits parameters from a second thread during the
 * render.
 */
#include "support/AllocationCounter.h"
#include "support/GoldenScenario.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

// The voices render side by side on worker threads; the output must not
// depend on how many there are or how their work interleaves.
namespace
{
using namespace osmerin::test;

// Makes a new renderer for each call, so nothing left from an earlier render can affect the
// comparison.
std::vector<std::vector<float>> renderWithThreads(const GoldenCase& golden, int threads)
{
    OfflineRenderer renderer(kGoldenRate, kGoldenBlock);
    renderer.processor().engine.renderThreadLimit = threads;
    // The constructor has already sized the pool without a limit, so the processor must be
    // prepared again for the limit to count.
    renderer.processor().prepareToPlay(kGoldenRate, kGoldenBlock);
    return renderGoldenPhrase(golden, renderer);
}

// Compares bits, not values: 0.0 and -0.0 differ here, and NaNs with the same bits match. Sizes
// are compared first, so memcmp never reads past the shorter channel.
bool sameBytes(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() || std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0)
            return false;
    return true;
}

TEST(ThreadedRender, OutputIsByteIdenticalWhateverTheNumberOfThreads)
{
    for (const char* name : { "default-osc1", "acid-screamer", "vapor-choir", "circuit-bent", "virus-stab" })
    {
        const auto& cases = goldenCases();
        const auto golden = std::find_if(cases.begin(), cases.end(), [name](const auto& c) { return c.name == name; });
        // A name missing from the golden cases stops the test before the iterator is dereferenced.
        ASSERT_NE(golden, cases.end());
        // The reference, rendered once per name. As every other count must equal it, the counts
        // also agree with one another.
        const auto oneThread = renderWithThreads(*golden, 1);
        for (int threads : { 2, 3, 7, 0 })
            EXPECT_TRUE(sameBytes(oneThread, renderWithThreads(*golden, threads)))
                << name << " with " << threads << " threads (0: all)";
    }
}

TEST(ThreadedRender, PreparationSizesThePoolAndReleaseStopsIt)
{
    OfflineRenderer renderer(48000.0, 512);
    auto& engine = renderer.processor().engine;
    const int cpus = VoiceWorkerPool::availableCpus();
    EXPECT_EQ(engine.renderWorkerCount(), std::min(cpus - 1, OsmerinEngine::kNumVoices - 1))
        << "one worker per CPU beyond the audio thread, at most one per voice";

    engine.renderThreadLimit = 3;
    renderer.processor().prepareToPlay(48000.0, 512);
    // The limit includes the audio thread: 8 CPUs with a limit of 3 give 2 workers, and 2 CPUs
    // give 1.
    EXPECT_EQ(engine.renderWorkerCount(), std::min(cpus, 3) - 1);

    renderer.processor().releaseResources();
    EXPECT_EQ(engine.renderWorkerCount(), 0);
    // Rendering without workers is the audio thread's own render.
    renderer.setParameter("osc1On", 1.0f);
    renderer.setParameter("osc1Level", 0.8f);
    // Despite the variable's name, this block must hold sound: the note has to be heard although
    // no worker is left.
    const auto silentStart = renderer.render(512, { { 0, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)) } });
    EXPECT_GT(rms(silentStart[0]), 1e-4);

    engine.renderThreadLimit = 1;
    renderer.processor().prepareToPlay(48000.0, 512);
    EXPECT_EQ(engine.renderWorkerCount(), 0) << "one thread in all: the audio thread alone";
}

// The pool has to follow the CPUs this thread may run on, not the number in the machine.
TEST(ThreadedRender, TheAffinityMaskBoundsThePool)
{
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    // Takes a CPU from the current mask, since CPU 0 need not be in it.
    int first = 0;
    while (first < CPU_SETSIZE && ! CPU_ISSET(first, &saved))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(VoiceWorkerPool::availableCpus(), 1);
    {
        // The renderer lives only in this block, so it is made and destroyed while the mask is
        // narrow.
        OfflineRenderer renderer(48000.0, 512);
        EXPECT_EQ(renderer.processor().engine.renderWorkerCount(), 0) << "one CPU: no workers";
    }
    // Without this, later tests in the same process would find one CPU and fail for want of
    // workers.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

// Tests the counter itself, as the zeros expected in the next test mean little unless it can
// count. The join ensures that the other thread has finished before the counts are read.
TEST(ThreadedRender, TheRealTimeCheckSeesWorkOnOtherThreads)
{
    RealTimeScope scope;
    std::thread([] {
        std::mutex m;
        const std::lock_guard<std::mutex> lock(m);
        auto p = std::make_unique<int>(1);
        EXPECT_EQ(*p, 1);
    }).join();
    EXPECT_GE(scope.allocations(), 1u);
    if (RealTimeScope::locksCounted())
        EXPECT_GE(scope.locks(), 1u);
}

TEST(ThreadedRender, AudioPathAllocatesNothingAndTakesNoLockOnAnyThread)
{
    OfflineRenderer renderer(48000.0, 512);
    auto& processor = renderer.processor();
    ASSERT_GT(processor.engine.renderWorkerCount(), 0) << "this test needs more than one CPU";
    renderer.setParameter("voices", 12.0f);
    processor.setCurrentProgram(27);
    // One block runs before counting starts, so first-time work after the program change stays out
    // of the measurement.
    renderer.render(512);

    // Every block's events and the buffer exist before the blocks run.
    constexpr int kBlocks = 20;
    std::vector<juce::MidiBuffer> midi(kBlocks);
    // As many notes as the voice ceiling allows, 37 samples apart; the last starts at sample 407,
    // still inside the block of 512.
    for (int k = 0; k < 12; ++k)
        midi[0].addEvent(juce::MidiMessage::noteOn(1, 48 + 2 * k, static_cast<juce::uint8>(100)), 37 * k);
    midi[6].addEvent(juce::MidiMessage::pitchWheel(1, 12000), 100);
    // Note 50 is the second of the twelve, so this releases a note that was started above.
    midi[12].addEvent(juce::MidiMessage::noteOff(1, 50), 300);
    juce::AudioBuffer<float> buffer(2, 512);

    RealTimeScope scope;
    for (auto& events : midi)
        processor.processBlock(buffer, events);
    EXPECT_EQ(scope.allocations(), 0u);
    if (RealTimeScope::locksCounted())
        EXPECT_EQ(scope.locks(), 0u);
}

TEST(ThreadedRender, IdleWorkersSleep)
{
    OfflineRenderer renderer(48000.0, 512);
    const int workers = renderer.processor().engine.renderWorkerCount();
    ASSERT_GT(workers, 0) << "this test needs more than one CPU";
    renderer.setParameter("osc1On", 1.0f);
    renderer.render(2048, { { 0, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)) },
                            { 1, juce::MidiMessage::noteOn(1, 64, static_cast<juce::uint8>(100)) } });

    // Spinning workers would burn a whole core each over this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // clock() adds up the CPU time of all threads in the process, so busy workers show even while
    // this thread sleeps.
    const auto before = std::clock();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpuSeconds = static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
    // With 3 workers the limit is 0.15 s, whereas three spinning ones could use about 0.9 s in
    // this pause.
    EXPECT_LT(cpuSeconds, 0.05 * workers) << workers << " workers used " << cpuSeconds << " s of CPU while idle";
}

// Parameter edits and program changes from another thread while the voices
// render side by side (for ThreadSanitizer).
TEST(ThreadedRenderConcurrent, EditsAndProgramChangesDuringAThreadedRender)
{
    OfflineRenderer renderer(48000.0, 256);
    ASSERT_GT(renderer.processor().engine.renderWorkerCount(), 0) << "this test needs more than one CPU";
    auto& processor = renderer.processor();
    renderer.setParameter("voices", 12.0f);
    renderer.setParameter("osc1On", 1.0f);
    renderer.setParameter("osc1Level", 0.8f);

    std::atomic<bool> done { false };
    std::thread editor([&] {
        auto* cutoff = processor.parameters.getParameter("fltACutoff");
        auto* drive = processor.parameters.getParameter("analogDrive");
        int program = 0;
        for (int i = 0; ! done.load(); ++i)
        {
            cutoff->setValueNotifyingHost(static_cast<float>(i % 100) / 100.0f);
            drive->setValueNotifyingHost(static_cast<float>(i % 37) / 37.0f);
            // Steps of 7 modulo 35 go round the programs 7, 14, 21, 28 and 0.
            if (i % 50 == 0)
                processor.setCurrentProgram(program = (program + 7) % 35);
            std::this_thread::yield();
        }
    });

    std::vector<TimedMidi> midi;
    // The last note starts at sample 1067, so notes begin throughout the first five blocks of 256.
    for (int k = 0; k < 12; ++k)
        midi.push_back({ 97 * k, juce::MidiMessage::noteOn(1, 48 + k, static_cast<juce::uint8>(90)) });
    const auto out = renderer.render(256 * 40, midi);
    // Set only after the render, so the edits last through all of it. The join must follow before
    // the flag and processor that the editor refers to are destroyed.
    done = true;
    editor.join();
    // The edits land at varying moments, so there is no exact output to compare with.
    EXPECT_TRUE(allFinite(out[0]) && allFinite(out[1]));
}

} // namespace
