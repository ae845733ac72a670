#include "engine/OsmerinLFO.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using Shape = OsmerinLFO::Shape;
using Mode = OsmerinLFO::Mode;

OsmerinLFO makeLfo(Shape shape, Mode mode, float rate = 1.0f, float hostRate = 48000.0f, int seed = 1)
{
    OsmerinLFO lfo;
    lfo.setShape(static_cast<int>(shape));
    lfo.setMode(static_cast<int>(mode));
    lfo.setRate(rate);
    lfo.prepare(hostRate, seed);
    return lfo;
}
} // namespace

TEST(OsmerinLFO, DivisionTableMatchesTheChoices)
{
    const char* labels[] { "4/1", "2/1", "1/1", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8", "1/8T", "1/16D", "1/16", "1/16T", "1/32" };
    const double beats[] { 16, 8, 4, 3, 2, 4.0 / 3.0, 1.5, 1, 2.0 / 3.0, 0.75, 0.5, 1.0 / 3.0, 0.375, 0.25, 1.0 / 6.0, 0.125 };
    ASSERT_EQ(osmerin::lfo::kDivisions.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i)
    {
        EXPECT_STREQ(osmerin::lfo::kDivisions[i].label, labels[i]) << i;
        EXPECT_EQ(osmerin::lfo::kDivisions[i].beats, beats[i]) << labels[i];
    }
}

TEST(OsmerinLFO, Waveforms)
{
    struct Case
    {
        Shape shape;
        float phase;
        float expected;
    };
    const Case cases[] {
        { Shape::Sine, 0.25f, 1.0f }, { Shape::Sine, 0.0f, 0.0f },  { Shape::Tri, 0.0f, -1.0f }, { Shape::Tri, 0.5f, 1.0f },
        { Shape::Tri, 0.75f, 0.0f },  { Shape::Saw, 0.0f, -1.0f },  { Shape::Saw, 0.75f, 0.5f }, { Shape::Sqr, 0.49f, 1.0f },
        { Shape::Sqr, 0.5f, -1.0f },  { static_cast<Shape>(7), 0.3f, 0.0f },
    };
    for (const auto& c : cases)
    {
        OsmerinLFO lfo;
        lfo.setShape(static_cast<int>(c.shape));
        EXPECT_NEAR(lfo.waveform(c.phase), c.expected, 1e-6f) << "shape " << static_cast<int>(c.shape) << " phase " << c.phase;
    }
}

TEST(OsmerinLFO, SyncRateForEveryDivision)
{
    const float hostRate = 48000.0f;
    for (double tempo : { 120.0, 87.0 })
        for (int row = 0; row < 16; ++row)
        {
            OsmerinLFO lfo = makeLfo(Shape::Saw, Mode::Sync, 1.0f, hostRate);
            lfo.setBpm(tempo);
            lfo.setDivision(row);
            const double hz = tempo / (60.0 * osmerin::lfo::kDivisions[static_cast<std::size_t>(row)].beats);
            const int samples = static_cast<int>(std::ceil(4.0 * hostRate / hz)) + 1;
            int wraps = 0;
            double previous = lfo.syncPhase;
            for (int n = 0; n < samples; ++n)
            {
                lfo.getNextSample();
                wraps += lfo.syncPhase < previous;
                previous = lfo.syncPhase;
            }
            EXPECT_EQ(wraps, 4) << osmerin::lfo::kDivisions[static_cast<std::size_t>(row)].label << " at " << tempo;
            EXPECT_NEAR(lfo.syncPhase, samples * hz / hostRate - 4.0, 1e-6) << osmerin::lfo::kDivisions[static_cast<std::size_t>(row)].label;
        }

    // 120 BPM: "1/4" is 2 Hz, "4/1" 0.125 Hz, "1/32" 16 Hz.
    const struct
    {
        int row;
        double hz;
    } anchors[] { { 7, 2.0 }, { 0, 0.125 }, { 15, 16.0 } };
    for (const auto& a : anchors)
    {
        OsmerinLFO lfo = makeLfo(Shape::Saw, Mode::Sync, 1.0f, hostRate);
        lfo.setDivision(a.row);
        lfo.getNextSample();
        EXPECT_NEAR(lfo.syncPhase, a.hz / hostRate, 1e-15) << a.row;
    }
}

TEST(OsmerinLFO, ImplausibleTemposAreIgnored)
{
    OsmerinLFO lfo;
    lfo.setBpm(140.0);
    for (double tempo : { 10.0, 401.0, std::nan(""), std::numeric_limits<double>::infinity() })
    {
        lfo.setBpm(tempo);
        EXPECT_EQ(lfo.bpm, 140.0) << tempo;
    }
}

TEST(OsmerinLFO, OneShotRisesOnceThenHolds)
{
    for (bool advanceOnly : { false, true })
    {
        OsmerinLFO lfo = makeLfo(Shape::Saw, Mode::OneShot, 1.0f, 48000.0f);
        float previous = advanceOnly ? -1.0f : lfo.getNextSample();
        EXPECT_EQ(previous, -1.0f);
        int n = 1;
        while (!lfo.finished && n < 60000)
        {
            if (advanceOnly)
            {
                lfo.advancePhase();
            }
            else
            {
                const float v = lfo.getNextSample();
                if (!lfo.finished)
                    ASSERT_GT(v, previous) << n;
                previous = v;
            }
            ++n;
        }
        // One second, up to the rounding of the single-precision phase sum.
        EXPECT_NEAR(n, 48000, 100) << "advance only " << advanceOnly;
        EXPECT_EQ(lfo.getNextSample(), 1.0f) << "advance only " << advanceOnly;
        EXPECT_EQ(lfo.getNextSample(), 1.0f) << "advance only " << advanceOnly;
        EXPECT_EQ(lfo.phase, 1.0f);
    }

    const struct
    {
        Shape shape;
        float held;
    } ends[] { { Shape::Tri, -1.0f }, { Shape::Sqr, -1.0f }, { Shape::Sine, 0.0f } };
    for (const auto& e : ends)
    {
        OsmerinLFO lfo = makeLfo(e.shape, Mode::OneShot, 50.0f, 1000.0f);
        for (int n = 0; n < 25; ++n)
            lfo.getNextSample();
        EXPECT_EQ(lfo.getNextSample(), e.held) << static_cast<int>(e.shape);
    }
}

TEST(OsmerinLFO, SampleAndHoldStepsOncePerCycle)
{
    OsmerinLFO lfo = makeLfo(Shape::SampleHold, Mode::Cycle, 3.0f, 48000.0f, 77);
    std::uint32_t expectedState = 77;
    int changes = 0;
    float previous = lfo.getNextSample();
    float previousPhase = lfo.phase;
    for (int n = 1; n < 40000; ++n)
    {
        const float v = lfo.getNextSample();
        const bool wrapped = lfo.phase < previousPhase;
        if (wrapped)
        {
            expectedState = OsmerinLFO::nextRandom(expectedState);
            ASSERT_EQ(lfo.randomState, expectedState) << n;
        }
        if (v != previous)
        {
            ++changes;
            ASSERT_EQ(v, OsmerinLFO::randomSample(expectedState)) << n;
        }
        previous = v;
        previousPhase = lfo.phase;
    }
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(lfo.randomState, OsmerinLFO::advanceRandom(77, 2));
}

TEST(OsmerinLFO, SyncedSampleAndHoldStepsOncePerCrossedCycle)
{
    // 400 BPM at "1/32" is 53.3 Hz; at a rate of 10 Hz one sample crosses 5 cycles.
    OsmerinLFO lfo = makeLfo(Shape::SampleHold, Mode::Sync, 1.0f, 10.0f, 5);
    lfo.setBpm(400.0);
    lfo.setDivision(15);
    lfo.getNextSample();
    std::uint32_t single = 5;
    for (int i = 0; i < 5; ++i)
        single = OsmerinLFO::nextRandom(single);
    EXPECT_EQ(lfo.randomState, single);
    EXPECT_EQ(lfo.sampleAndHold, OsmerinLFO::randomSample(single));
    EXPECT_NEAR(lfo.syncPhase, 53.333333333333336 / 10.0 - 5.0, 1e-12);

    for (std::uint64_t steps : { 0ull, 1ull, 7ull, 8ull, 9ull, 63ull, 64ull, 65ull, 200ull, 1000ull })
    {
        std::uint32_t s = 12345;
        for (std::uint64_t i = 0; i < steps; ++i)
            s = OsmerinLFO::nextRandom(s);
        EXPECT_EQ(OsmerinLFO::advanceRandom(12345, steps), s) << steps;
    }
    EXPECT_FLOAT_EQ(OsmerinLFO::randomSample(0x80000000u), -1.0f);
    EXPECT_FLOAT_EQ(OsmerinLFO::randomSample(0x40000000u), 0.5f);
}

TEST(OsmerinLFO, ModeChangesCarryThePhase)
{
    OsmerinLFO lfo = makeLfo(Shape::Saw, Mode::Cycle, 1.0f, 100.0f);
    for (int n = 0; n < 30; ++n)
        lfo.getNextSample();
    EXPECT_NEAR(lfo.phase, 0.3f, 1e-5f);
    lfo.setMode(static_cast<int>(Mode::Sync));
    EXPECT_EQ(lfo.syncPhase, static_cast<double>(lfo.phase));
    EXPECT_NEAR(lfo.getNextSample(), 2.0f * 0.3f - 1.0f, 1e-5f);
    lfo.syncPhase = 0.6;
    lfo.setMode(static_cast<int>(Mode::Cycle));
    EXPECT_FLOAT_EQ(lfo.phase, 0.6f);
}

TEST(OsmerinLFO, RetriggerRestartsOnlyWhenAskedOrSynced)
{
    struct Case
    {
        Mode mode;
        bool retrig;
        bool restarts;
    };
    const Case cases[] { { Mode::Cycle, true, true }, { Mode::Cycle, false, false }, { Mode::OneShot, true, true }, { Mode::Sync, false, true } };
    for (const auto& c : cases)
    {
        OsmerinLFO lfo = makeLfo(Shape::Tri, c.mode, 2.0f, 1000.0f, 9);
        lfo.setPhaseOffset(0.25f);
        lfo.setRetrig(c.retrig);
        for (int n = 0; n < 137; ++n)
            lfo.getNextSample();
        const float phaseBefore = lfo.phase;
        lfo.retrigger();
        if (c.restarts)
        {
            EXPECT_EQ(lfo.phase, 0.25f) << static_cast<int>(c.mode);
            EXPECT_EQ(lfo.syncPhase, 0.25) << static_cast<int>(c.mode);
            EXPECT_EQ(lfo.randomState, OsmerinLFO::nextRandom(9u)) << static_cast<int>(c.mode);
            EXPECT_FALSE(lfo.finished);
            EXPECT_NEAR(lfo.getNextSample(), 0.0f, 1e-6f) << "first sample is the waveform at the start phase";
        }
        else
        {
            EXPECT_EQ(lfo.phase, phaseBefore);
            EXPECT_EQ(lfo.randomState, 9u);
        }
    }
}

TEST(OsmerinLFO, SettingsAreClampedOnEntry)
{
    OsmerinLFO lfo;
    lfo.setRate(0.0f);
    EXPECT_EQ(lfo.rate, 0.01f);
    lfo.setRate(500.0f);
    EXPECT_EQ(lfo.rate, 50.0f);
    lfo.setPhaseOffset(1.5f);
    EXPECT_EQ(lfo.phaseOffset, 1.0f);
    lfo.setDepth(-3.0f);
    EXPECT_EQ(lfo.depth, -1.0f);
    lfo.setDivision(40);
    EXPECT_EQ(lfo.division, 15);
    lfo.setDivision(-2);
    EXPECT_EQ(lfo.division, 0);
}
