/*
 * Checks a low-frequency oscillator that turns a running phase into a waveform value in a
 * free-running, a one-shot and a tempo-synced mode. The shorter tests step an LFO and compare its
 * public state, such as phase, syncPhase and randomState, with values worked out by hand. The last
 * test feeds the same random settings in the same order to OsmerinLFO and to ReferenceLfo, a plain
 * model that takes one step at a time. It requires identical bits in output and state, so the
 * model's arithmetic and its order of updates are part of the expectation.
 */
#include "engine/OsmerinLFO.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>

namespace
{
using Shape = OsmerinLFO::Shape;
using Mode = OsmerinLFO::Mode;

// The setters run before prepare, and the seed becomes the random state that the sample-and-hold
// tests count from. Tempo, division and phase offset keep their defaults unless a test sets them
// afterwards.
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
    // Length of one cycle in quarter-note beats. A dotted entry is 1.5 times the plain one and a
    // triplet two thirds of it: "1/2" is 2, so "1/2D" is 3 and "1/2T" is 4/3.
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
            // Four full cycles and one spare sample, so that rounding in the summed phase cannot
            // leave the fourth wrap undone. For "1/4" at 120 BPM this is 4 * 48000 / 2 + 1 = 96001
            // samples, which ends at phase 2 / 48000.
            const int samples = static_cast<int>(std::ceil(4.0 * hostRate / hz)) + 1;
            int wraps = 0;
            double previous = lfo.syncPhase;
            for (int n = 0; n < samples; ++n)
            {
                lfo.getNextSample();
                // A falling phase marks a wrap. This needs steps far below one cycle; the fastest
                // case here is 16 Hz at 48 kHz.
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
    // NaN compares false with any limit, so a check written as "below the minimum or above the
    // maximum" would let it through.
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
        // When reading, the first sample is taken here and is the saw at phase 0. When only
        // advancing, nothing has been stepped yet, so n runs one ahead, which the tolerance below
        // absorbs.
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

    // The value at which a shape rests at phase 1. The sine is held at exactly 0, where the
    // single-precision sine of a full turn would leave a small remainder.
    const struct
    {
        Shape shape;
        float held;
    } ends[] { { Shape::Tri, -1.0f }, { Shape::Sqr, -1.0f }, { Shape::Sine, 0.0f } };
    for (const auto& e : ends)
    {
        // 50 Hz at a host rate of 1000 moves the phase by 0.05 a sample, so about 20 steps make
        // the cycle and 25 calls end well past it.
        OsmerinLFO lfo = makeLfo(e.shape, Mode::OneShot, 50.0f, 1000.0f);
        for (int n = 0; n < 25; ++n)
            lfo.getNextSample();
        EXPECT_EQ(lfo.getNextSample(), e.held) << static_cast<int>(e.shape);
    }
}

TEST(OsmerinLFO, SampleAndHoldStepsOncePerCycle)
{
    // 3 Hz at 48 kHz is 16000 samples a cycle, so 40000 samples hold two wraps, near 16000 and
    // 32000.
    OsmerinLFO lfo = makeLfo(Shape::SampleHold, Mode::Cycle, 3.0f, 48000.0f, 77);
    std::uint32_t expectedState = 77;
    int changes = 0;
    float previous = lfo.getNextSample();
    float previousPhase = lfo.phase;
    for (int n = 1; n < 40000; ++n)
    {
        const float v = lfo.getNextSample();
        // The phase is read after the call has advanced it, so a wrap shows here one sample before
        // the newly drawn value is returned.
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
    // 400 / (60 * 0.125) / 10 = 5.333 cycles, of which the whole 5 are taken off and 0.333 stays.
    EXPECT_NEAR(lfo.syncPhase, 53.333333333333336 / 10.0 - 5.0, 1e-12);

    // Counts on both sides of 8 and 64 would expose a slip at the edge of steps taken in bulk; 0
    // has to leave the state as it is.
    for (std::uint64_t steps : { 0ull, 1ull, 7ull, 8ull, 9ull, 63ull, 64ull, 65ull, 200ull, 1000ull })
    {
        std::uint32_t s = 12345;
        for (std::uint64_t i = 0; i < steps; ++i)
            s = OsmerinLFO::nextRandom(s);
        EXPECT_EQ(OsmerinLFO::advanceRandom(12345, steps), s) << steps;
    }
    // The state is read as a signed 32-bit number over 2^31: 0x80000000 is the lowest one, hence
    // -1, and 0x40000000 is 2^30, hence 0.5.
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
    // Set by hand to a value the float phase does not have, so a switch that forgot to copy back
    // would leave 0.3 and fail.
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
        // The offset was set after prepare, so the phase still started at 0. 137 steps of 2 / 1000
        // reach about 0.274, clear of the 0.25 offset and short of a wrap, so a restart cannot be
        // mistaken for the running phase.
        for (int n = 0; n < 137; ++n)
            lfo.getNextSample();
        const float phaseBefore = lfo.phase;
        lfo.retrigger();
        if (c.restarts)
        {
            EXPECT_EQ(lfo.phase, 0.25f) << static_cast<int>(c.mode);
            EXPECT_EQ(lfo.syncPhase, 0.25) << static_cast<int>(c.mode);
            // A retrigger draws a new random value whatever the shape, here for a triangle.
            EXPECT_EQ(lfo.randomState, OsmerinLFO::nextRandom(9u)) << static_cast<int>(c.mode);
            EXPECT_FALSE(lfo.finished);
            // The triangle at 0.25 is 4 * 0.25 - 1 = 0; a step taken before the read would give
            // 0.008 instead.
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
    // Out-of-range settings move to the nearest limit, unlike a tempo, which is dropped. A rate of
    // 0 becomes 0.01 Hz, so the phase keeps moving.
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

namespace
{
// The LFO as it stepped before a block's resting steps could be taken at
// once: every setting and every step exactly as the former code had them.
struct ReferenceLfo
{
    // The defaults matter: the random test starts both objects without touching their settings, so
    // these have to equal the ones in OsmerinLFO.
    float sampleRate = 48000.0f;
    float rate = 1.0f;
    float phase = 0.0f;
    double syncPhase = 0.0;
    float phaseOffset = 0.0f;
    float depth = 0.0f;
    // Returned once finished is set. Neither prepare nor retrigger resets it, so an old value
    // stays here and is compared too.
    float heldValue = 0.0f;
    Shape shape = Shape::Sine;
    Mode mode = Mode::Cycle;
    bool retrig = true;
    bool finished = false;
    std::uint32_t randomState = 1;
    float sampleAndHold = 0.0f;
    double bpm = 120.0;
    std::int32_t division = 7;

    void prepare(float hostRate, int seed)
    {
        sampleRate = hostRate;
        phase = phaseOffset;
        syncPhase = phaseOffset;
        sampleAndHold = 0.0f;
        finished = false;
        randomState = static_cast<std::uint32_t>(seed);
    }
    void setRate(float hz) { rate = std::clamp(hz, 0.01f, 50.0f); }
    void setPhaseOffset(float offset) { phaseOffset = std::clamp(offset, 0.0f, 1.0f); }
    void setShape(int newShape) { shape = static_cast<Shape>(newShape); }
    void setMode(int newMode)
    {
        const auto next = static_cast<Mode>(newMode);
        // Without this return, setting Sync again while in Sync would overwrite syncPhase with the
        // phase left over from the other modes.
        if (next == mode)
            return;
        // A switch between Cycle and OneShot copies nothing, as both use phase. The finished flag
        // is not cleared either, so an ended one-shot stays held in its new mode until a retrigger
        // or a prepare.
        if (next == Mode::Sync)
            syncPhase = phase;
        else if (mode == Mode::Sync)
            phase = static_cast<float>(syncPhase);
        mode = next;
    }
    void setDepth(float newDepth) { depth = std::clamp(newDepth, -1.0f, 1.0f); }
    void setDivision(int row) { division = std::clamp(row, 0, static_cast<int>(osmerin::lfo::kDivisions.size()) - 1); }
    void setBpm(double newBpm)
    {
        if (std::isfinite(newBpm) && newBpm >= 20.0 && newBpm <= 400.0)
            bpm = newBpm;
    }
    void retrigger()
    {
        if (! retrig && mode != Mode::Sync)
            return;
        // The offset may be exactly 1. The next read then sees phase 1, and the step after it
        // wraps in Cycle or ends a one-shot at once.
        phase = phaseOffset;
        syncPhase = phaseOffset;
        finished = false;
        randomState = OsmerinLFO::nextRandom(randomState);
        sampleAndHold = OsmerinLFO::randomSample(randomState);
    }
    float waveform(float p) const
    {
        switch (shape)
        {
            case Shape::Sine:
                return std::sin(6.28318548f * p);
            case Shape::Tri:
                return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
            case Shape::Saw:
                return 2.0f * p - 1.0f;
            case Shape::Sqr:
                return p < 0.5f ? 1.0f : -1.0f;
            case Shape::SampleHold:
                return sampleAndHold;
        }
        return 0.0f;
    }
    float endValue() const
    {
        switch (shape)
        {
            case Shape::Tri:
            case Shape::Sqr:
                return -1.0f;
            case Shape::Saw:
                return 1.0f;
            case Shape::SampleHold:
                return sampleAndHold;
            default:
                return 0.0f;
        }
    }
    void advanceSync()
    {
        const auto row = static_cast<std::size_t>(std::clamp(division, 0, static_cast<int>(osmerin::lfo::kDivisions.size()) - 1));
        // Cycles per sample. The order of the divisions is part of the result: regrouping them
        // could round differently and break the bit comparison with OsmerinLFO.
        syncPhase += bpm / (osmerin::lfo::kDivisions[row].beats * 60.0) / static_cast<double>(sampleRate);
        if (syncPhase >= 1.0)
        {
            // Whole cycles crossed in this step, which can exceed one at a low host rate. The
            // state moves by that many draws, and the last one becomes the held sample.
            const double n = std::floor(syncPhase);
            if (shape == Shape::SampleHold && n != 0.0)
            {
                randomState = OsmerinLFO::advanceRandom(randomState, static_cast<std::uint64_t>(n));
                sampleAndHold = OsmerinLFO::randomSample(randomState);
            }
            syncPhase -= n;
        }
    }
    void finishOneShot(bool drawNew)
    {
        // The draw has to come before endValue, which returns sampleAndHold for this shape.
        // Without a draw, the old sample is what stays held.
        if (drawNew && shape == Shape::SampleHold)
        {
            randomState = OsmerinLFO::nextRandom(randomState);
            sampleAndHold = OsmerinLFO::randomSample(randomState);
        }
        finished = true;
        heldValue = endValue();
        phase = 1.0f;
    }
    void advance(bool drawNew)
    {
        // The synced step ignores drawNew, so a synced sample-and-hold draws even when it is
        // advanced without being read.
        if (mode == Mode::Sync)
        {
            advanceSync();
            return;
        }
        phase += rate / sampleRate;
        if (phase >= 1.0f)
        {
            if (mode == Mode::OneShot)
                finishOneShot(drawNew);
            else
            {
                // One draw per step however many cycles it crosses, unlike Sync. At 50 Hz and a
                // host rate of 10 a step spans 5 cycles, which is why the phase loses its floor
                // below and not just 1.
                if (drawNew && shape == Shape::SampleHold)
                {
                    randomState = OsmerinLFO::nextRandom(randomState);
                    sampleAndHold = OsmerinLFO::randomSample(randomState);
                }
                phase -= std::floor(phase);
            }
        }
    }
    float getNextSample()
    {
        if (finished)
            return heldValue;
        const float v = waveform(mode == Mode::Sync ? static_cast<float>(syncPhase) : phase);
        advance(true);
        return v;
    }
    void advancePhase()
    {
        if (! finished)
            advance(false);
    }
};

// Compares representations, so 0.0 and -0.0 differ, and a NaN equals an identical NaN, unlike with
// ==.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Needed next to the float version, which would round syncPhase to single precision and hide small
// differences.
bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

// The voice's way of running an LFO: settings before every sub-block, then a
// read per sample when the depth counts, or the block's phase steps taken
// together after it. Every shape, mode, retrigger setting, rate, division
// and tempo, changed every few sub-blocks, against the former stepping.
TEST(OsmerinLFO, DrivenAsTheVoiceDrivesItMatchesTheFormerStepping)
{
    const float rates[] { 0.001f, 0.01f, 0.37f, 1.0f, 7.3f, 49.99f, 50.0f, 80.0f };
    // Grouped around the 0.001 threshold used below: 0.001 and -0.001 still rest, while 0.0011
    // runs.
    const float depths[] { 0.0f, -0.0f, 0.001f, -0.001f, 0.0011f, -0.5f, 1.0f };
    const double tempos[] { 120.0, 87.5, 400.0, 20.0, 10.0, 500.0, std::nan("") };
    const float hostRates[] { 48000.0f, 44100.0f, 1000.0f, 10.0f };
    for (int scenario = 0; scenario < 400; ++scenario)
    {
        // Seeding from the scenario number makes the number in a failure message enough to repeat
        // that run by itself.
        std::mt19937 rng(static_cast<unsigned>(scenario) * 2654435761u + 1u);
        auto pick = [&rng](auto& table) { return table[rng() % std::size(table)]; };
        auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
        std::uniform_real_distribution<float> u(0.0f, 1.0f);

        OsmerinLFO lfo;
        ReferenceLfo reference;
        const float hostRate = pick(hostRates);
        const int seed = static_cast<int>(rng() % 12000);
        lfo.prepare(hostRate, seed);
        reference.prepare(hostRate, seed);

        for (int block = 0; block < 120; ++block)
        {
            if (chance(40))
            {
                const float rate = pick(rates) * (chance(50) ? 1.0f : u(rng) * 2.0f);
                lfo.setRate(rate);
                reference.setRate(rate);
            }
            if (chance(20))
            {
                const float offset = u(rng) * 1.2f - 0.1f;
                lfo.setPhaseOffset(offset);
                reference.setPhaseOffset(offset);
            }
            if (chance(20))
            {
                // Six numbers against the five shapes the model handles, so the fall-through to 0
                // is drawn too.
                const int shape = static_cast<int>(rng() % 6);
                lfo.setShape(shape);
                reference.setShape(shape);
            }
            if (chance(15))
            {
                const int mode = static_cast<int>(rng() % 3);
                lfo.setMode(mode);
                reference.setMode(mode);
            }
            if (chance(20))
            {
                const bool on = chance(50);
                lfo.setRetrig(on);
                reference.retrig = on;
            }
            if (chance(40))
            {
                const float depth = pick(depths);
                lfo.setDepth(depth);
                reference.setDepth(depth);
            }
            if (chance(15))
            {
                // Gives -1 to 17 where the table has rows 0 to 15, so -1 becomes 0, and 16 and 17
                // become 15.
                const int row = static_cast<int>(rng() % 19) - 1;
                lfo.setDivision(row);
                reference.setDivision(row);
            }
            const double tempo = pick(tempos);
            lfo.setBpm(tempo);
            reference.setBpm(tempo);
            if (chance(5))
            {
                lfo.retrigger();
                reference.retrigger();
            }

            const int samples = 1 + static_cast<int>(rng() % 16);
            const bool running = std::abs(lfo.depth) > 0.001f;
            for (int i = 0; i < samples; ++i)
            {
                if (running)
                {
                    const float got = lfo.getNextSample();
                    const float want = reference.getNextSample();
                    ASSERT_TRUE(sameBits(got, want)) << "scenario " << scenario << " block " << block << " sample " << i;
                }
                else
                {
                    reference.advancePhase();
                }
            }
            // One call for the whole block against single steps in the model: rounding, wraps and
            // the end of a one-shot have to fall the same way.
            if (! running)
                lfo.advancePhase(samples);

            // A resting block yields no output, so the state is compared after each block.
            // Asserting stops at the first difference, before it spreads to later blocks.
            ASSERT_TRUE(sameBits(lfo.phase, reference.phase)) << "scenario " << scenario << " block " << block;
            ASSERT_TRUE(sameBits(lfo.syncPhase, reference.syncPhase)) << "scenario " << scenario << " block " << block;
            ASSERT_EQ(lfo.randomState, reference.randomState) << "scenario " << scenario << " block " << block;
            ASSERT_TRUE(sameBits(lfo.sampleAndHold, reference.sampleAndHold)) << "scenario " << scenario;
            ASSERT_EQ(lfo.finished, reference.finished) << "scenario " << scenario << " block " << block;
            ASSERT_TRUE(sameBits(lfo.heldValue, reference.heldValue)) << "scenario " << scenario;
            ASSERT_EQ(lfo.mode, reference.mode);
            ASSERT_EQ(lfo.bpm, reference.bpm);
            ASSERT_EQ(lfo.division, reference.division);
        }
    }
}
