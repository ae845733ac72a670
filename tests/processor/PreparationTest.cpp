#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{
std::unique_ptr<OsmerinProcessor> preparedProcessor(double rate, int block)
{
    auto p = std::make_unique<OsmerinProcessor>();
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);
    return p;
}
} // namespace

TEST(Preparation, ToleranceDrawsMatchTheSeededGenerator)
{
    auto p = preparedProcessor(48000.0, 512);
    struct Case
    {
        int voice;
        float pitch, cutoff, attack, decay, release, level;
    };
    const Case cases[] {
        { 0, -1.9086f, 1.0086f, 0.9980f, 0.9764f, 0.9821f, 0.1610f },
        { 11, 0.7596f, 1.0214f, 0.9841f, 0.9831f, 1.0239f, -0.2087f },
    };
    for (const auto& c : cases)
    {
        const auto& t = p->engine.voiceTolerances[c.voice];
        EXPECT_NEAR(t.pitchCents, c.pitch, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.cutoffScale, c.cutoff, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.attackScale, c.attack, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.decayScale, c.decay, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.releaseScale, c.release, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.levelDb, c.level, 1e-4f) << "voice " << c.voice;
    }
    EXPECT_NEAR(p->engine.voicePool[0].toleranceGain, 1.0187f, 1e-4f);

    for (int k = 0; k < 12; ++k)
    {
        const auto& t = p->engine.voiceTolerances[k];
        const auto& v = p->engine.voicePool[static_cast<size_t>(k)];
        EXPECT_EQ(v.voiceIndex, k);
        EXPECT_EQ(std::memcmp(&v.tolerances, &t, sizeof t), 0) << "voice " << k;
        EXPECT_EQ(v.toleranceGain, std::pow(10.0f, t.levelDb / 20.0f)) << "voice " << k;
        // No draw reaches a clamp.
        EXPECT_LT(std::abs(t.pitchCents), 6.0f) << "voice " << k;
        EXPECT_LT(std::abs(t.levelDb), 0.45f) << "voice " << k;
    }
}

TEST(Preparation, RepeatPreparationAndBlockSizeLeaveIdenticalState)
{
    auto a = preparedProcessor(44100.0, 64);
    auto b = preparedProcessor(44100.0, 4096);
    b->chainState[0].store(0);
    b->chainState[1].store(3);
    b->activeChain = 1;
    b->pendingChain = 0;
    b->engine.heldCount = 3;
    b->engine.sustainDown = true;
    b->engine.pitchBend = 1.5f;
    b->prepareToPlay(44100.0, 4096);

    EXPECT_EQ(std::memcmp(a->engine.voiceTolerances, b->engine.voiceTolerances, sizeof a->engine.voiceTolerances), 0);
    EXPECT_EQ(b->chainState[0].load(), 3);
    EXPECT_EQ(b->chainState[1].load(), 0);
    EXPECT_EQ(b->activeChain, 0);
    EXPECT_EQ(b->pendingChain, -1);
    EXPECT_EQ(b->engine.heldCount, 0);
    EXPECT_FALSE(b->engine.sustainDown);
    EXPECT_EQ(b->engine.pitchBend, 0.0f);
    EXPECT_EQ(b->noiseState, 314159u);
    EXPECT_EQ(a->outputGainCoefficient, b->outputGainCoefficient);
}

TEST(Preparation, LatencyAndOutputGainCoefficient)
{
    struct Case
    {
        double rate;
        float coefficient;
    };
    for (const auto& c : { Case { 44100.0, 0.0045249f }, Case { 48000.0, 0.0041580f }, Case { 96000.0, 0.0020811f } })
    {
        auto p = preparedProcessor(c.rate, 512);
        EXPECT_EQ(p->getLatencySamples(), 47) << c.rate;
        EXPECT_NEAR(p->outputGainCoefficient, c.coefficient, 2e-7f) << c.rate;
        EXPECT_EQ(p->engine.sampleRate, c.rate);
        for (const auto& v : p->engine.voicePool)
            EXPECT_EQ(v.sampleRate, c.rate);
    }
}

TEST(Preparation, ReleaseThenDestroyIsSafe)
{
    auto p = preparedProcessor(48000.0, 256);
    p->releaseResources();
    p.reset();
    auto never = std::make_unique<OsmerinProcessor>();
    never.reset();
    SUCCEED();
}
