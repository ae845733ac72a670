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
