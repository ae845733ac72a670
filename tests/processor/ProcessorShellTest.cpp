/*
 * Checks what a host can read from a newly built plugin processor before playback starts: its
 * name, latency, tail length, MIDI and program facts, its bus layouts and its fixed program names.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

TEST(ProcessorShell, FreshInstanceFacts)
{
    auto processor = std::make_unique<OsmerinProcessor>();
    EXPECT_EQ(processor->getName(), "Osmerin");
    EXPECT_EQ(processor->getLatencySamples(), 0);
    EXPECT_DOUBLE_EQ(processor->getTailLengthSeconds(), 45.0);
    EXPECT_TRUE(processor->acceptsMidi());
    EXPECT_FALSE(processor->producesMidi());
    EXPECT_TRUE(processor->hasEditor());
    EXPECT_EQ(processor->getNumPrograms(), 35);
    EXPECT_EQ(processor->getCurrentProgram(), 0);
}

TEST(ProcessorShell, BusLayouts)
{
    auto processor = std::make_unique<OsmerinProcessor>();
    EXPECT_EQ(processor->getBusCount(true), 0);
    ASSERT_EQ(processor->getBusCount(false), 1);
    EXPECT_EQ(processor->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(processor->getBus(false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    for (const auto& set : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(),
                             juce::AudioChannelSet::create5point1() })
    {
        // The input side of the layout stays empty to match the processor, which has no input bus.
        // Each channel set gets a fresh layout, so one output bus is tested at a time.
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add(set);
        EXPECT_TRUE(processor->checkBusesLayoutSupported(layout)) << set.getDescription();
    }
    EXPECT_FALSE(processor->canAddBus(false));
    EXPECT_FALSE(processor->canRemoveBus(false));
}

TEST(ProcessorShell, RenamingAProgramChangesNothing)
{
    auto processor = std::make_unique<OsmerinProcessor>();
    // The call is accepted without effect: program names come from the factory table.
    processor->changeProgramName(13, "Renamed");
    EXPECT_EQ(processor->getProgramName(13), "Deep Sub");
}
