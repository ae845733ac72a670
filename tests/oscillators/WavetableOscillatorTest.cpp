#include "oscillators/WavetableOscillator.h"

#include "support/AliasingProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>
#include <string>

namespace
{
using osmerin::test::kAliasingFrequencies;
using osmerin::test::kAliasingRate;

// A table whose every frame and level holds the same ramp of values, so a
// read names the level and position it came from.
Wavetable markedTable(int frames)
{
    Wavetable t;
    t.name = "marked";
    t.frames.resize(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f)
    {
        auto& levels = t.frames[static_cast<size_t>(f)].mipLevels;
        levels.resize(WavetableFrame::kNumMipLevels);
        for (int l = 0; l < WavetableFrame::kNumMipLevels; ++l)
            levels[static_cast<size_t>(l)].assign(Wavetable::kFrameSize, static_cast<float>(100 * f + l));
    }
    return t;
}

WavetableOscillator steadyOscillator(const Wavetable& table, float position, double frequency)
{
    WavetableOscillator osc;
    osc.driftState = 0;
    osc.prepare(kAliasingRate);
    osc.table = &table;
    osc.position = position;
    osc.setFrequency(static_cast<float>(frequency));
    return osc;
}
} // namespace

TEST(WavetableOscillatorAliasing, MipLevelsKeepTheSweepClean)
{
    generateBuiltInWavetables(48000.0);
    struct Case
    {
        int table;
        float position;
        bool cubic;
    };
    const Case cases[] = {
        { 0, 0.0f, false }, { 0, 0.0f, true }, { 2, 0.0f, false }, { 2, 1.0f, false }, { 7, 1.0f, false },
    };
    for (const auto& c : cases)
        for (double f : kAliasingFrequencies)
        {
            const auto& table = builtInTables[static_cast<size_t>(c.table)];
            auto osc = steadyOscillator(table, c.position, f);
            osc.cubic = c.cubic;
            const double corrected = osmerin::test::measureAliasing([&] { return osc.processSample(); }, kAliasingRate, f);
            auto drifting = steadyOscillator(table, c.position, f);
            drifting.cubic = c.cubic;
            drifting.driftState = 67890;
            const double withDrift = osmerin::test::measureAliasing([&] { return drifting.processSample(); }, kAliasingRate, f);
            // Naive: the full-band level 0 read at the same phases.
            const auto& frame = table.frames[static_cast<size_t>(std::lround(c.position * 63.0f))];
            const auto& level0 = frame.mipLevels[0];
            const double increment = f / kAliasingRate;
            long long n = 0;
            const double naive = osmerin::test::measureAliasing(
                [&] {
                    const double x = static_cast<double>(n++) * increment;
                    const double p = (x - std::floor(x)) * 2048.0;
                    const int i = static_cast<int>(p) & 2047;
                    const float t = static_cast<float>(p - std::floor(p));
                    return level0[static_cast<size_t>(i)] + (level0[static_cast<size_t>((i + 1) & 2047)] - level0[static_cast<size_t>(i)]) * t;
                },
                kAliasingRate, f);
            std::printf("WT %-12s pos %.0f %s %8.2f Hz  naive %7.1f  mip %7.1f  with drift %7.1f dBc\n",
                        table.name.c_str(), c.position, c.cubic ? "cubic " : "linear", f, naive, corrected, withDrift);
            EXPECT_LE(corrected, -50.0) << table.name << " at " << f << " Hz";
        }
}

TEST(WavetableOscillator, WithoutATableItIsSilentButKeepsTime)
{
    WavetableOscillator osc;
    osc.prepare(1000.0);
    osc.setFrequency(100.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(osc.processSample(), 0.0f);
    EXPECT_NEAR(osc.phase, 0.5, 1e-12);
    EXPECT_EQ(osc.peekSample(), 0.0f);
}

TEST(WavetableOscillator, LevelAndPositionChoice)
{
    // Rate 2048 Hz: r equals the frequency in Hz.  The marked table returns
    // 100 * frame + level, so a read names where it came from.
    const auto table = markedTable(5);
    struct Case
    {
        const char* name;
        float frequency;
        float position;
        float expected;
    };
    const Case cases[] = {
        { "r 0.5: level 0 alone", 0.5f, 0.0f, 0.0f },
        { "r 8: level 3 with headroom", 8.0f, 0.0f, 3.2f },
        { "r 2^4.5: between levels 4 and 5", 22.627417f, 0.0f, 4.7f },
        { "r 2^11: the top level alone", 2048.0f, 0.0f, 11.0f },
        { "position 1: the last frame", 0.5f, 1.0f, 400.0f },
        { "position 0.375: frames 1 and 2", 0.5f, 0.375f, 150.0f },
        { "position above 1 clamps", 0.5f, 7.0f, 400.0f },
        { "position not finite reads frame 0", 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };
    for (const auto& c : cases)
    {
        WavetableOscillator osc;
        osc.prepare(2048.0);
        osc.table = &table;
        osc.position = c.position;
        osc.setFrequency(c.frequency);
        EXPECT_NEAR(osc.peekSample(), c.expected, 1e-3f) << c.name;
    }

    const auto single = markedTable(1);
    WavetableOscillator osc;
    osc.prepare(2048.0);
    osc.table = &single;
    osc.position = 0.9f;
    osc.setFrequency(0.5f);
    EXPECT_EQ(osc.peekSample(), 0.0f) << "a one-frame table ignores position";
    osc.phase = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(osc.peekSample(), 0.0f) << "a phase that is not finite reads sample 0";
    EXPECT_EQ(osc.processSample(), 0.0f);
    EXPECT_EQ(osc.phase, 0.0);

    // FM that drives the read frequency below 20 Hz reads as 20 Hz (r 20).
    osc.table = &table;
    osc.position = 0.0f;
    osc.driftState = 0;
    osc.setFrequency(440.0f);
    osc.fmAmount = -0.99999f;
    EXPECT_NEAR(osc.processSample(), std::log2(20.0f) + 0.2f, 1e-3f);
}

TEST(WavetableOscillator, CubicReadWrapsAroundTheFrame)
{
    Wavetable ramp;
    ramp.frames.resize(1);
    auto& levels = ramp.frames[0].mipLevels;
    levels.assign(WavetableFrame::kNumMipLevels, std::vector<float>(Wavetable::kFrameSize));
    for (auto& level : levels)
        for (int k = 0; k < Wavetable::kFrameSize; ++k)
            level[static_cast<size_t>(k)] = static_cast<float>(k);
    WavetableOscillator osc;
    osc.prepare(48000.0);
    osc.cubic = true;
    auto catmullRom = [](float a, float b, float c, float d, float t) {
        return b + t * ((c - a) * 0.5f + t * ((a - 2.5f * b + 2.0f * c - 0.5f * d) + t * ((d - a) * 0.5f + 1.5f * (b - c))));
    };
    EXPECT_NEAR(osc.readFrame(ramp.frames[0], 2048, 0.25f / 2048.0f, 1.0f), catmullRom(2047.0f, 0.0f, 1.0f, 2.0f, 0.25f), 1e-3f)
        << "i = 0 takes the last sample as its left neighbour";
    EXPECT_NEAR(osc.readFrame(ramp.frames[0], 2048, 2047.5f / 2048.0f, 1.0f), catmullRom(2046.0f, 2047.0f, 0.0f, 1.0f, 0.5f), 1e-2f)
        << "i = N - 1 wraps to samples 0 and 1";
    osc.cubic = false;
    EXPECT_NEAR(osc.readFrame(ramp.frames[0], 2048, 2047.5f / 2048.0f, 1.0f), 1023.5f, 1e-2f);
}

TEST(WavetableOscillator, DriftIsReaimedOnlyAtCycleBoundaries)
{
    const auto table = markedTable(2);
    WavetableOscillator osc;
    osc.prepare(1000.0);
    osc.table = &table;
    osc.setFrequency(100.0f);
    float target = osc.positionDriftTarget;
    int changes = 0;
    for (int i = 0; i < 1000; ++i)
    {
        const bool wrappedBefore = osc.wrapped;
        osc.processSample();
        if (osc.positionDriftTarget != target)
        {
            EXPECT_TRUE(wrappedBefore) << "sample " << i;
            target = osc.positionDriftTarget;
            ++changes;
        }
        EXPECT_LE(std::abs(osc.positionDrift), 0.02f);
        EXPECT_LE(std::abs(osc.phaseDrift), 0.0005f);
    }
    EXPECT_GT(changes, 90);
    osc.reset();
    EXPECT_EQ(osc.positionDrift, 0.0f);
    EXPECT_EQ(osc.phaseDriftTarget, 0.0f);
}
