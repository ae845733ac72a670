/*
 * Drives a single processor from three threads, with the test's own thread changing the programs,
 * then compares live values with raw ones. Both sources of change finish before the audio thread
 * is told to stop.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Program changes on one thread, host edits on another and audio blocks on a
// third: once everything settles, every live value is the newest reported one.
TEST(HandoverStress, NewestReportedValueAlwaysWins)
{
    auto p = std::make_unique<OsmerinProcessor>();
    p->setRateAndBufferSizeDetails(48000.0, 64);
    p->prepareToPlay(48000.0, 64);

    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        while (! stop.load())
            p->processBlock(buffer, midi);
    });
    std::thread edits([&] {
        const char* ids[] { "fltBCutoff", "fltACutoff", "osc1Level", "lfo2Rate", "fxDelayMix" };
        for (int i = 0; i < 20000; ++i)
        {
            auto* parameter = p->parameters.getParameter(ids[i % 5]);
            // The factor scatters the values over 0 to 0.999: i = 1 gives 0.919, i = 2 gives
            // 0.838.
            parameter->setValueNotifyingHost(static_cast<float>((i * 7919) % 1000) / 1000.0f);
        }
    });
    for (int i = 0; i < 400; ++i)
    {
        p->setCurrentProgram(i % 2 == 0 ? 13 : 31);
        std::this_thread::yield();
    }
    edits.join();
    stop.store(true);
    audio.join();

    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    // Takes over a change published after the audio thread's last block; without it the slot could
    // still be occupied below.
    p->processBlock(buffer, midi);
    ASSERT_EQ(p->snapshot.publishedSlot.load(), -1);
    for (int k = 0; k < 401; ++k)
        EXPECT_EQ(p->snapshot.liveValues[k].load(), p->factoryPrograms.rawValues[k]->load()) << "index " << k;
}
