/*
 * Tests the wavetable oscillator for the aliasing in its output, for the frame, level and sample
 * that a read picks, and for bit-exact agreement with a plain scalar model. Marked and ramp tables
 * make a read name its own source, so expected values can be worked out by hand. Pair steps the
 * oscillator and the model with identical settings, while fourAtOnceDifference sets one
 * processSubSamples call against single processSample calls on a twin. Both sides need the same
 * drift seed and the same calls in the same order, since their state carries over from sample to
 * sample.
 */
#include "oscillators/WavetableOscillator.h"

#include "dsp/Random.h"
#include "support/AliasingProbe.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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
        // Frame 3, level 7 holds 307 throughout. As the samples of a level are all equal, phase
        // and interpolation cannot alter the reading, and an in-between value shows a blend: 150
        // is halfway between frames 1 and 2 at level 0.
        for (int l = 0; l < WavetableFrame::kNumMipLevels; ++l)
            levels[static_cast<size_t>(l)].assign(Wavetable::kFrameSize, static_cast<float>(100 * f + l));
    }
    return t;
}

WavetableOscillator steadyOscillator(const Wavetable& table, float position, double frequency)
{
    WavetableOscillator osc;
    // Seed 0 stands for an oscillator without drift here. A caller that wants drift sets another
    // seed before the first sample.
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
            // A new oscillator for each frequency starts at phase 0, which matches the naive
            // reader's start at n = 0.
            auto osc = steadyOscillator(table, c.position, f);
            osc.cubic = c.cubic;
            const double corrected = osmerin::test::measureAliasing([&] { return osc.processSample(); }, kAliasingRate, f);
            auto drifting = steadyOscillator(table, c.position, f);
            drifting.cubic = c.cubic;
            drifting.driftState = 67890;
            const double withDrift = osmerin::test::measureAliasing([&] { return drifting.processSample(); }, kAliasingRate, f);
            // Naive: the full-band level 0 read at the same phases.
            const auto& frame = table.frames[static_cast<size_t>(std::lround(c.position * 63.0f))];
            // The cases use positions 0 and 1 only, so lround lands exactly on frame 0 or 63 and
            // the naive reader needs no blend between frames.
            const auto& level0 = frame.mipLevels[0];
            const double increment = f / kAliasingRate;
            long long n = 0;
            const double naive = osmerin::test::measureAliasing(
                [&] {
                    // The phase is computed from the sample count and not added up, so rounding
                    // errors cannot pile up and colour the naive figure.
                    const double x = static_cast<double>(n++) * increment;
                    const double p = (x - std::floor(x)) * 2048.0;
                    const int i = static_cast<int>(p) & 2047;
                    const float t = static_cast<float>(p - std::floor(p));
                    return level0[static_cast<size_t>(i)] + (level0[static_cast<size_t>((i + 1) & 2047)] - level0[static_cast<size_t>(i)]) * t;
                },
                kAliasingRate, f);
            std::printf("WT %-12s pos %.0f %s %8.2f Hz  naive %7.1f  mip %7.1f  with drift %7.1f dBc\n",
                        table.name.c_str(), c.position, c.cubic ? "cubic " : "linear", f, naive, corrected, withDrift);
            // Only the drift-free result has a limit. The naive and the drifting figures are
            // printed for comparison.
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
    // Five samples at 100 Hz and a rate of 1000 Hz advance by 5 * 0.1 = 0.5 cycle, so a table set
    // later joins at the phase it would have had.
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
    // The expected level is log2(r) + 0.2, held between 0 and 11. r = 0.5 gives -0.8 and so level
    // 0; r = 8 gives 3.2, a fifth of the way from level 3 to level 4; r = 2048 gives 11.2, held at
    // 11. Position 0.375 across five frames is 0.375 * 4 = 1.5, halfway between 100 and 200.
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
    // The advance after a NaN phase must bring the phase back to 0; otherwise the NaN would carry
    // into every later sample.
    EXPECT_EQ(osc.processSample(), 0.0f);
    EXPECT_EQ(osc.phase, 0.0);

    // FM that drives the read frequency below 20 Hz reads as 20 Hz (r 20).
    osc.table = &table;
    osc.position = 0.0f;
    osc.driftState = 0;
    osc.setFrequency(440.0f);
    osc.fmAmount = -0.99999f;
    // The modulated frequency is 440 * 0.00001 = 0.0044 Hz, far below the floor. With 20 Hz in its
    // place, log2(20) + 0.2 is about 4.52, and in frame 0 a level reads as its own number.
    EXPECT_NEAR(osc.processSample(), std::log2(20.0f) + 0.2f, 1e-3f);
}

TEST(WavetableOscillator, CubicReadWrapsAroundTheFrame)
{
    Wavetable ramp;
    ramp.frames.resize(1);
    auto& levels = ramp.frames[0].mipLevels;
    // All levels hold the same ramp, so the level choice does not matter and a sample's value is
    // its index. The jump from 2047 to 0 makes a wrong neighbour obvious.
    levels.assign(WavetableFrame::kNumMipLevels, std::vector<float>(Wavetable::kFrameSize));
    for (auto& level : levels)
        for (int k = 0; k < Wavetable::kFrameSize; ++k)
            level[static_cast<size_t>(k)] = static_cast<float>(k);
    WavetableOscillator osc;
    osc.prepare(48000.0);
    osc.cubic = true;
    // The expected curve is written out separately: t = 0 gives b and t = 1 gives c, while a and d
    // only shape the path between them.
    auto catmullRom = [](float a, float b, float c, float d, float t) {
        return b + t * ((c - a) * 0.5f + t * ((a - 2.5f * b + 2.0f * c - 0.5f * d) + t * ((d - a) * 0.5f + 1.5f * (b - c))));
    };
    // The neighbours 2047, 0, 1 and 2 at t = 0.25 give -143.75, because the far larger left
    // neighbour makes the slope at sample 0 steeply negative.
    EXPECT_NEAR(osc.readFrame(ramp.frames[0], 2048, 0.25f / 2048.0f, 1.0f), catmullRom(2047.0f, 0.0f, 1.0f, 2.0f, 0.25f), 1e-3f)
        << "i = 0 takes the last sample as its left neighbour";
    EXPECT_NEAR(osc.readFrame(ramp.frames[0], 2048, 2047.5f / 2048.0f, 1.0f), catmullRom(2046.0f, 2047.0f, 0.0f, 1.0f, 0.5f), 1e-2f)
        << "i = N - 1 wraps to samples 0 and 1";
    osc.cubic = false;
    // Linear reading halfway between 2047 and the wrapped 0 gives 1023.5.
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
        // The flag is saved before the call because new targets are drawn at the start of the
        // sample that follows a wrap, and the same call then sets the flag anew.
        const bool wrappedBefore = osc.wrapped;
        osc.processSample();
        if (osc.positionDriftTarget != target)
        {
            EXPECT_TRUE(wrappedBefore) << "sample " << i;
            target = osc.positionDriftTarget;
            ++changes;
        }
        // The drift moves a small part of the way to its target on each sample, and the targets
        // lie within these bounds, so it cannot pass them.
        EXPECT_LE(std::abs(osc.positionDrift), 0.02f);
        EXPECT_LE(std::abs(osc.phaseDrift), 0.0005f);
    }
    // At 0.1 cycle per sample, 1000 samples hold about 100 cycles; 90 leaves room for the start
    // and for rounding.
    EXPECT_GT(changes, 90);
    osc.reset();
    EXPECT_EQ(osc.positionDrift, 0.0f);
    EXPECT_EQ(osc.phaseDriftTarget, 0.0f);
}

namespace
{
// The oscillator as it was before its reads were cached and vectorised: a
// log2 and four reads with modulo indexing every sample.  The current one
// must match it bit for bit.
class ReferenceWavetableOscillator : public Oscillator
{
public:
    using MipChoice = WavetableOscillator::MipChoice;

    void reset() override
    {
        // driftState is left alone, so the random sequence goes on after a reset and does not
        // start over.
        phase = 0.0;
        wrapped = false;
        wrapOvershoot = 0.0;
        positionDrift = 0.0f;
        phaseDrift = 0.0f;
        positionDriftTarget = 0.0f;
        phaseDriftTarget = 0.0f;
    }

    MipChoice levelFor(float readFrequency, int frameSize, int levelCount) const
    {
        if (levelCount <= 0 || frameSize <= 0)
            return {};
        const int top = levelCount - 1;
        // The ratio is the step through the frame, in table samples for each output sample. 440 Hz
        // at a rate of 176400 Hz gives 5.11, its log2 is 2.35, and the 0.2 of headroom makes 2.55:
        // levels 2 and 3 with weight 0.55.
        const float ratio = readFrequency / static_cast<float>(sampleRate) * static_cast<float>(frameSize);
        // The guard keeps zero, negative and NaN ratios away from log2 and sends them to level 0.
        // An infinite ratio passes it and goes to the top level on the next line.
        const float octave = ratio > 0.0f ? std::log2(ratio) + 0.2f : 0.0f;
        const float m = std::isfinite(octave) ? std::max(0.0f, octave) : static_cast<float>(top);
        const int o = static_cast<int>(std::min(m, static_cast<float>(top)));
        // At the top both indices are equal and the weight can exceed 1. readFrame skips the blend
        // in that case, so the weight has no effect.
        return { o, std::min(top, o + 1), m - static_cast<float>(o) };
    }

    float readFrame(const WavetableFrame& frame, int frameSize, float readPhase, float readFrequency) const
    {
        return readFrame(frame, frameSize, readPhase, levelFor(readFrequency, frameSize, static_cast<int>(frame.mipLevels.size())));
    }

    float readFrame(const WavetableFrame& frame, int frameSize, float readPhase, const MipChoice& level) const
    {
        // This covers a frame without levels and also a level choice that was made for a frame
        // with more of them.
        if (frameSize <= 0 || level.upper >= static_cast<int>(frame.mipLevels.size()))
            return 0.0f;
        const float x = std::isfinite(readPhase) ? readPhase : 0.0f;
        const float p = static_cast<float>(frameSize) * x;
        const int i = std::clamp(static_cast<int>(p), 0, frameSize - 1);
        // t is measured from the clamped index. Phase 1.0 gives p = 2048, i = 2047 and t = 1,
        // which lands on sample 0, as a full cycle should.
        const float t = p - static_cast<float>(i);
        const int n = frameSize;
        auto read = [&](const std::vector<float>& y) {
            // A level shorter than the frame size reads as silence, which keeps the indices below
            // from running past its end.
            if (static_cast<int>(y.size()) < n)
                return 0.0f;
            const float b = y[static_cast<size_t>(i)];
            const float c = y[static_cast<size_t>((i + 1) % n)];
            if (! cubic)
                return b + (c - b) * t;
            // Adding n before the modulo keeps the index from going negative at i = 0. The modulo
            // serves any frame size down to 1, where all four neighbours are the same sample.
            const float a = y[static_cast<size_t>((i + n - 1) % n)];
            const float d = y[static_cast<size_t>((i + 2) % n)];
            return b + t * ((c - a) * 0.5f + t * ((a - 2.5f * b + 2.0f * c - 0.5f * d) + t * ((d - a) * 0.5f + 1.5f * (b - c))));
        };
        const float low = read(frame.mipLevels[static_cast<size_t>(level.lower)]);
        if (level.upper != level.lower)
        {
            const float high = read(frame.mipLevels[static_cast<size_t>(level.upper)]);
            return low + (high - low) * level.weight;
        }
        return low;
    }

    float peekSample() const
    {
        if (table == nullptr || table->frames.empty())
            return 0.0f;
        // Position, phase and frequency are used as they stand, without drift or FM, and no state
        // changes, so a peek between samples does not disturb the sound.
        return readPosition(position, static_cast<float>(phase), frequency);
    }

    float processSample() override
    {
        if (table == nullptr || table->frames.empty())
        {
            // Time goes on without a table, and the FM amount is dropped so that it cannot reach a
            // later sample.
            advancePhase(phaseIncrement);
            fmAmount = 0.0f;
            return 0.0f;
        }
        double increment = phaseIncrement;
        float readFrequency = frequency;
        // Amounts up to and including 1e-7 keep the stored increment and frequency exactly, so
        // such FM gives the same bits as none.
        if (std::abs(fmAmount) > 1e-7f)
        {
            // The product is rounded to float and only then widened again. Keeping it in double
            // could change the low bits of the increment, and the phases would no longer compare
            // equal.
            const double modulated = static_cast<double>(static_cast<float>(static_cast<double>(frequency) * (1.0 + static_cast<double>(fmAmount))));
            const double nyquist = sampleRate * 0.5;
            // The phase may stand still but not run backwards: fm = -1 gives an increment of 0.
            // The read frequency has its own floor of 20 Hz, so modulation cannot hand zero or
            // less to the level choice.
            increment = std::clamp(modulated, 0.0, nyquist) / sampleRate;
            readFrequency = std::clamp(static_cast<float>(modulated), 20.0f, static_cast<float>(nyquist));
        }
        if (wrapped)
        {
            // The position is drawn first, then the phase. Both advance the same random state, so
            // swapping the two lines would change both targets.
            positionDriftTarget = 0.02f * osmerin::random::signedDraw(driftState);
            phaseDriftTarget = 0.0005f * osmerin::random::signedDraw(driftState);
        }
        // Each sample closes 0.2 % of the gap, about 63 % of it after 500 samples, so a new target
        // causes no jump.
        positionDrift += (positionDriftTarget - positionDrift) * 0.002f;
        phaseDrift += (phaseDriftTarget - phaseDrift) * 0.002f;
        float x = static_cast<float>(phase) + phaseDrift;
        if (x >= 1.0f)
            x -= 1.0f;
        // Adding 1 to a tiny negative value can round to exactly 1.0f. readFrame accepts that and
        // lands on sample 0.
        if (x < 0.0f)
            x += 1.0f;
        const float out = readPosition(position + positionDrift, x, readFrequency);
        advancePhase(increment);
        fmAmount = 0.0f;
        return out;
    }

    const Wavetable* table = nullptr;
    float position = 0.0f;
    bool cubic = false;
    float fmAmount = 0.0f;
    std::uint32_t driftState = 67890;
    float positionDrift = 0.0f;
    float phaseDrift = 0.0f;
    float positionDriftTarget = 0.0f;
    float phaseDriftTarget = 0.0f;

private:
    float readPosition(float framePosition, float readPhase, float readFrequency) const
    {
        const int count = static_cast<int>(table->frames.size());
        if (count == 1)
            return readFrame(table->frames[0], table->frameSize, readPhase, readFrequency);
        const float clamped = std::isfinite(framePosition) ? std::clamp(framePosition, 0.0f, 1.0f) : 0.0f;
        // With 64 frames, position 0.5 gives q = 31.5 and mixes frames 31 and 32 equally. Position
        // 1 gives q = 63, where both reads use the last frame and the weight is 0.
        const float q = clamped * static_cast<float>(count - 1);
        const int k = std::min(count - 1, static_cast<int>(q));
        const auto& first = table->frames[static_cast<size_t>(k)];
        const auto& second = table->frames[static_cast<size_t>(std::min(count - 1, k + 1))];
        const MipChoice level = levelFor(readFrequency, table->frameSize, static_cast<int>(first.mipLevels.size()));
        const float a = readFrame(first, table->frameSize, readPhase, level);
        // One level choice serves both frames when they have equally many levels. Otherwise the
        // second gets its own, as a level picked for the first may not exist in it.
        const float b = second.mipLevels.size() == first.mipLevels.size()
                            ? readFrame(second, table->frameSize, readPhase, level)
                            : readFrame(second, table->frameSize, readPhase, readFrequency);
        return a + (b - a) * (q - static_cast<float>(k));
    }
};

constexpr double kVoiceRate = 176400.0;

std::uint32_t bits(float v)
{
    // Comparing the patterns as integers tells +0 from -0 and lets a NaN equal itself, which a
    // float comparison would not.
    return std::bit_cast<std::uint32_t>(v);
}

// An oscillator and its reference, driven with the same calls.
struct Pair
{
    WavetableOscillator osc;
    ReferenceWavetableOscillator ref;

    explicit Pair(double rate, std::uint32_t drift)
    {
        osc.prepare(rate);
        ref.prepare(rate);
        // The seeds are set after prepare and are equal, so both sides draw the same drift targets
        // at the same wraps.
        osc.driftState = drift;
        ref.driftState = drift;
    }
    void setTable(const Wavetable* t)
    {
        osc.table = t;
        ref.table = t;
    }
    void setPosition(float p)
    {
        osc.position = p;
        ref.position = p;
    }
    void setCubic(bool c)
    {
        osc.cubic = c;
        ref.cubic = c;
    }
    void setFrequency(float f)
    {
        osc.setFrequency(f);
        ref.setFrequency(f);
    }
    void setFm(float fm)
    {
        osc.fmAmount = fm;
        ref.fmAmount = fm;
    }
    // One sample; false (with a failure naming the case) at the first
    // difference in output or state.
    bool step(const std::string& what, int n)
    {
        const float a = osc.processSample();
        const float b = ref.processSample();
        // Comparing the state as well as the output catches a difference at the sample where it
        // arises, even if the output does not show it yet.
        if (bits(a) == bits(b) && osc.phase == ref.phase && osc.wrapped == ref.wrapped
            && bits(osc.positionDrift) == bits(ref.positionDrift) && bits(osc.phaseDrift) == bits(ref.phaseDrift))
            return true;
        ADD_FAILURE() << what << ", sample " << n << ": " << a << " against " << b << " (phase " << osc.phase << " / "
                      << ref.phase << ")";
        return false;
    }
};

// Frequencies at 4 x 44.1 kHz from 0.1 Hz to far above Nyquist, with the
// frequencies where the level choice steps (log2 r + 0.2 an integer) and
// the floats either side of them.
std::vector<float> sweepFrequencies()
{
    std::vector<float> f { 0.1f, 1.0f, 19.9f, 20.0f, 86.1328125f, 440.0f, 1234.56f, 7040.0f, 22050.0f,
                           88200.0f, 88200.5f, 132300.0f, 352800.0f, 1e30f, 0.0f, -440.0f };
    for (int j = 0; j <= 12; ++j)
    {
        // The lower level becomes j where log2(r) + 0.2 = j. For j = 3 that is 2^2.8 * 176400 /
        // 2048, about 599.9 Hz. Three floats down and then seven pushes upwards give the edge
        // itself and three values on either side.
        float edge = static_cast<float>(std::exp2(j - 0.2) * kVoiceRate / Wavetable::kFrameSize);
        for (int u = 0; u < 3; ++u)
            edge = std::nextafter(edge, 0.0f);
        for (int u = 0; u < 7; ++u, edge = std::nextafter(edge, 1e38f))
            f.push_back(edge);
    }
    return f;
}

// Every frame boundary of a table and the floats either side.
std::vector<float> sweepPositions(int frames)
{
    std::vector<float> p { 0.37f, -0.5f, 2.0f };
    // The minimum of 1 avoids a division by zero for a one-frame table, which then gets positions
    // around 0 and 1.
    const int last = std::max(1, frames - 1);
    for (int j = 0; j <= last; ++j)
    {
        const float at = static_cast<float>(j) / static_cast<float>(last);
        p.push_back(std::nextafter(at, -1.0f));
        p.push_back(at);
        p.push_back(std::nextafter(at, 2.0f));
    }
    return p;
}

// Tables the built-ins do not cover: one frame; levels missing from a
// frame; a short level; frame sizes of 0 to 3 and one larger than the rows.
std::vector<Wavetable> oddTables()
{
    auto filled = [](int frames, int frameSize) {
        Wavetable t;
        t.frameSize = frameSize;
        t.frames.resize(static_cast<size_t>(frames));
        std::uint32_t state = 12345;
        for (auto& frame : t.frames)
        {
            // The rows have kFrameSize samples whatever frameSize says. Sizes 1 to 3 make the
            // neighbours wrap onto each other, size 0 leaves nothing to read, and 4096 is longer
            // than the rows, so each level counts as too short.
            frame.mipLevels.assign(WavetableFrame::kNumMipLevels, std::vector<float>(Wavetable::kFrameSize));
            for (auto& level : frame.mipLevels)
                for (float& v : level)
                    v = osmerin::random::signedDraw(state);
        }
        return t;
    };
    std::vector<Wavetable> tables;
    tables.push_back(filled(1, Wavetable::kFrameSize));
    auto ragged = filled(6, Wavetable::kFrameSize);
    // Frame 2 has fewer levels than frames 1 and 3, so a blend on either side of it joins frames
    // with unequal level counts. Frame 4 has one level of only 100 samples, and frame 5 has none
    // at all.
    ragged.frames[2].mipLevels.resize(7);
    ragged.frames[4].mipLevels[3].resize(100);
    ragged.frames[5].mipLevels.clear();
    tables.push_back(std::move(ragged));
    for (int n : { 0, 1, 2, 3, 4096 })
        tables.push_back(filled(3, n));
    // The last entry has no frames and takes the same silent path as no table.
    tables.push_back(Wavetable {});
    return tables;
}
} // namespace

TEST(WavetableOscillatorReference, SteadyTonesMatchOverEveryTablePositionAndFrequency)
{
    generateBuiltInWavetables(kVoiceRate / 4.0);
    const auto frequencies = sweepFrequencies();
    for (size_t t = 0; t < builtInTables.size(); ++t)
        for (bool cubic : { false, true })
        {
            // One pair for the whole sweep, as a voice keeps its oscillator
            // while position and frequency move.
            Pair still(kVoiceRate, 0);
            still.setTable(&builtInTables[t]);
            still.setCubic(cubic);
            for (float position : sweepPositions(static_cast<int>(builtInTables[t].frames.size())))
                for (float f : frequencies)
                {
                    still.setPosition(position);
                    still.setFrequency(f);
                    const std::string what = builtInTables[t].name + (cubic ? " cubic" : " linear") + " at position "
                                             + std::to_string(position) + ", " + std::to_string(f) + " Hz";
                    // The phase carries over from one setting to the next, so these short runs
                    // start at many different places in the cycle.
                    for (int n = 0; n < 24; ++n)
                        ASSERT_TRUE(still.step(what, n));
                }
        }
}

TEST(WavetableOscillatorReference, FrequencyPositionAndFmChangingEverySampleMatch)
{
    generateBuiltInWavetables(kVoiceRate / 4.0);
    constexpr int kSamples = 12000;
    for (size_t t = 0; t < builtInTables.size(); ++t)
        for (bool cubic : { false, true })
            for (bool fm : { false, true })
            {
                Pair p(kVoiceRate, 67890u + static_cast<std::uint32_t>(t));
                p.setTable(&builtInTables[t]);
                p.setCubic(cubic);
                std::uint32_t state = 777;
                const std::string what = builtInTables[t].name + (cubic ? " cubic" : " linear") + (fm ? " with FM" : "");
                for (int n = 0; n < kSamples; ++n)
                {
                    // 0.1 Hz up to twice the running rate, position up and down.
                    const double x = static_cast<double>(n) / kSamples;
                    // A geometric sweep gives each octave equal time: from 0.1 Hz through about
                    // 188 Hz at the midpoint towards 352800 Hz.
                    p.setFrequency(static_cast<float>(0.1 * std::pow(2.0 * kVoiceRate / 0.1, x)));
                    // The position runs three times from 1.1 down to -0.1 and back, so it passes
                    // both ends and has to be clamped there.
                    p.setPosition(static_cast<float>(1.2 * std::abs(2.0 * std::fmod(3.0 * x, 1.0) - 1.0) - 0.1));
                    if (fm)
                    {
                        const float u = osmerin::random::signedDraw(state);
                        // Ordinary amounts are mixed with the edge cases: 0, 1e-7 right at the
                        // threshold, -2e-7 just past it, and -1, which stops the phase.
                        const float amounts[] = { 1.5f * u, 0.0f, 1e-7f, -2e-7f, -1.0f, 1.5f * u };
                        p.setFm(amounts[n % 6]);
                    }
                    ASSERT_TRUE(p.step(what, n));
                    if (n == kSamples / 2)
                        p.osc = WavetableOscillator(p.osc); // a copy carries on where it was
                }
            }
}

TEST(WavetableOscillatorReference, TableChangesMatch)
{
    generateBuiltInWavetables(kVoiceRate / 4.0);
    const auto odd = oddTables();
    const auto marked = markedTable(5);
    std::vector<const Wavetable*> tables { &builtInTables[0], nullptr, &marked, &builtInTables[8] };
    for (const auto& t : odd)
        tables.push_back(&t);
    tables.push_back(&builtInTables[3]);
    for (bool cubic : { false, true })
    {
        Pair p(kVoiceRate, 4242);
        p.setCubic(cubic);
        std::uint32_t state = 99;
        for (int round = 0; round < 40; ++round)
            for (size_t k = 0; k < tables.size(); ++k)
            {
                // The list has 13 tables and 7 shares no factor with 13, so each round visits
                // every table once, and its starting point moves on by one from round to round.
                p.setTable(tables[(k * 7 + static_cast<size_t>(round)) % tables.size()]);
                p.setPosition(0.5f + 0.6f * osmerin::random::signedDraw(state));
                // The draw maps to 30 * 2^0 up to 30 * 2^13, which is 30 Hz to 245760 Hz and so
                // reaches well past Nyquist at 88200 Hz.
                p.setFrequency(
                    static_cast<float>(30.0 * std::exp2(13.0 * (0.5 + 0.5 * osmerin::random::signedDraw(state)))));
                const std::string what = "table " + std::to_string(k) + " round " + std::to_string(round)
                                         + (cubic ? " cubic" : " linear");
                for (int n = 0; n < 37; ++n)
                {
                    // A sample uses up its FM amount, so the four samples after it run unmodulated
                    // and the change between the two paths is tested as well.
                    if (n % 5 == 0)
                        p.setFm(osmerin::random::signedDraw(state));
                    ASSERT_TRUE(p.step(what, n));
                }
                ASSERT_EQ(bits(p.osc.peekSample()), bits(p.ref.peekSample())) << what;
            }
    }
}

TEST(WavetableOscillatorReference, DirectReadsMatch)
{
    generateBuiltInWavetables(kVoiceRate / 4.0);
    const auto odd = oddTables();
    std::vector<const Wavetable*> tables { &builtInTables[0], &builtInTables[4], &builtInTables[8] };
    for (const auto& t : odd)
        tables.push_back(&t);
    std::vector<float> phases { 0.0f, std::nextafter(1.0f, 0.0f), 1.0f, -0.25f, 1.5f, 3e9f,
                                std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    for (int k = 0; k < 2048; ++k)
    {
        phases.push_back(static_cast<float>(k) / 2048.0f);
        phases.push_back((static_cast<float>(k) + 0.37f) / 2048.0f);
    }
    const auto frequencies = sweepFrequencies();

    // The sweep straddles every step of the level choice.
    ReferenceWavetableOscillator probe;
    probe.prepare(kVoiceRate);
    int steps = 0;
    // Twelve levels have eleven steps between them. A lower count would mean that the frequencies
    // miss some of the level edges.
    for (size_t i = 1; i < frequencies.size(); ++i)
        steps += probe.levelFor(frequencies[i], 2048, 12).lower > probe.levelFor(frequencies[i - 1], 2048, 12).lower ? 1 : 0;
    EXPECT_GE(steps, 11);

    for (bool cubic : { false, true })
        for (const Wavetable* table : tables)
        {
            WavetableOscillator osc;
            ReferenceWavetableOscillator ref;
            osc.cubic = ref.cubic = cubic;
            const int n = table->frameSize;
            // A table of 64 frames is read at frames 0, 9, 18 and so on up to 63, so the last one
            // is included. Small tables are read in full.
            const size_t frameStride = table->frames.size() > 8 ? 9 : 1;
            for (size_t i = 0; i < frequencies.size(); ++i)
                for (double rate : { kVoiceRate, 48000.0 })
                {
                    // A new rate must not reuse the level chosen at the old one.
                    osc.prepare(rate);
                    ref.prepare(rate);
                    for (size_t a = 0; a < table->frames.size(); a += frameStride)
                    {
                        const float f = frequencies[i];
                        const auto& first = table->frames[a];
                        const auto& second = table->frames[std::min(a + 1, table->frames.size() - 1)];
                        const int levels = static_cast<int>(first.mipLevels.size());
                        const auto mine = osc.levelFor(f, n, levels);
                        const auto theirs = ref.levelFor(f, n, levels);
                        ASSERT_TRUE(mine.lower == theirs.lower && mine.upper == theirs.upper && bits(mine.weight) == bits(theirs.weight))
                            << table->name << " at " << f << " Hz, " << rate << " Hz rate";
                        // Every phase at some frequencies, some phases at every one.
                        const size_t stride = i % 8 == 0 ? 1 : 61;
                        // Starting at i % stride picks another subset of phases at the next
                        // frequency, so the sparse runs together cover more of the cycle.
                        for (size_t x = i % stride; x < phases.size(); x += stride)
                        {
                            const float ph = phases[x];
                            const float single = osc.readFrame(first, n, ph, f);
                            // The pair read uses the level choice made for the first frame. Where
                            // the second frame lacks that level its share is silent, and b0
                            // expects the same.
                            const float pair = osc.readFramePair(first, second, n, ph, mine, 0.3f);
                            const float a0 = ref.readFrame(first, n, ph, theirs);
                            const float b0 = ref.readFrame(second, n, ph, theirs);
                            if (bits(single) != bits(ref.readFrame(first, n, ph, f)) || bits(pair) != bits(a0 + (b0 - a0) * 0.3f))
                                FAIL() << table->name << " frame " << a << " phase " << ph << " at " << f << " Hz"
                                       << (cubic ? " cubic" : " linear") << ": " << single << ", " << pair;
                        }
                    }
            }
        }
}

namespace
{
class WavetableOscillatorFourAtOnce : public ::testing::Test
{
protected:
    // This runs even when an ASSERT ends a test early, so a forced instruction set does not carry
    // over into later tests. Passing 0 hands the choice back to Highway.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

// What afterEach sees of a sample, and what a slot records from it.
struct Wrap
{
    bool wrapped;
    double overshoot;
    double increment;
    bool operator==(const Wrap&) const = default;
};

// processSubSamples on one oscillator and four processSample calls on its
// twin; empty when outputs, what afterEach saw and the state all agree.
std::string fourAtOnceDifference(WavetableOscillator& batched, WavetableOscillator& single, float f, const float* fm)
{
    float expected[WavetableOscillator::kSubSamples];
    Wrap expectedWraps[WavetableOscillator::kSubSamples];
    for (int i = 0; i < WavetableOscillator::kSubSamples; ++i)
    {
        if (fm != nullptr)
            single.fmAmount = fm[i];
        // The twin gets the frequency before every single sample, while the batched call gets it
        // once for the whole group; the results must be equal all the same.
        single.setFrequency(f);
        expected[i] = single.processSample();
        expectedWraps[i] = { single.wrapped, single.wrapOvershoot, single.phaseIncrement };
    }
    float out[WavetableOscillator::kSubSamples];
    Wrap wraps[WavetableOscillator::kSubSamples];
    int calls = 0;
    // The callback reads the oscillator's own fields during the call, so they must already hold
    // the values of sub-sample i and not those from the end of the group.
    batched.processSubSamples(f, fm, out, [&](int i) {
        wraps[i] = { batched.wrapped, batched.wrapOvershoot, batched.phaseIncrement };
        // Calls in order add up to 4. A call out of turn adds 100, and no later call can bring the
        // total back down.
        calls += i == calls ? 1 : 100;
    });
    std::string why;
    for (int i = 0; i < WavetableOscillator::kSubSamples; ++i)
    {
        if (bits(out[i]) != bits(expected[i]))
            why += " sample " + std::to_string(i) + " " + std::to_string(out[i]) + " against " + std::to_string(expected[i]);
        if (! (wraps[i] == expectedWraps[i]))
            why += " wrap of sample " + std::to_string(i);
    }
    if (calls != WavetableOscillator::kSubSamples)
        why += " afterEach out of order";
    // The seed and both targets are compared too, because a difference in them might reach the
    // output only at a later wrap.
    const bool sameState = bits(batched.frequency) == bits(single.frequency) && batched.phase == single.phase
                           && batched.phaseIncrement == single.phaseIncrement && batched.wrapped == single.wrapped
                           && batched.wrapOvershoot == single.wrapOvershoot && batched.driftState == single.driftState
                           && bits(batched.positionDrift) == bits(single.positionDrift)
                           && bits(batched.phaseDrift) == bits(single.phaseDrift)
                           && bits(batched.positionDriftTarget) == bits(single.positionDriftTarget)
                           && bits(batched.phaseDriftTarget) == bits(single.phaseDriftTarget)
                           && bits(batched.fmAmount) == bits(single.fmAmount);
    if (! sameState)
        why += " state";
    return why;
}

enum class Fm
{
    // The batched call gets a null pointer in place of the amounts.
    none,
    wide,  // large and small amounts, tiny ones (|fm| <= 1e-7) among them
    tiny,  // only amounts that leave the frequency alone
    gentle // slow and shallow: the levels mostly hold while their weight moves
};

struct FourAtOnceCase
{
    const char* name;
    int table; // a built-in table, or -1 - i for odd table i
    bool cubic;
    float position0;
    float position1;
    // The frequency moves geometrically between the two values by way of their ratio, so
    // frequency0 must not be 0. The positions above move linearly.
    float frequency0;
    float frequency1;
    Fm fm;
    std::uint32_t drift;
    // This is written straight into the oscillator and so can lie outside the 0.0005 that the
    // drawn targets keep to.
    float phaseDrift = 0.0f;
};
} // namespace

// The four sub-samples at once against four single samples on a twin, bit
// for bit, on every instruction set the reads are compiled for.  Positions
// and frequencies move every host sample; the drift redraws at every wrap.
TEST_F(WavetableOscillatorFourAtOnce, EqualsFourSingleSamplesBitForBitOnEveryTarget)
{
    generateBuiltInWavetables(kVoiceRate / 4.0);
    const auto odd = oddTables();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float nyquist = static_cast<float>(kVoiceRate / 2.0);
    std::vector<FourAtOnceCase> cases;
    for (int t = 0; t < static_cast<int>(builtInTables.size()); ++t)
        for (bool cubic : { false, true })
        {
            cases.push_back({ "sweep across levels and frames", t, cubic, 0.0f, 1.0f, 20.0f, nyquist, Fm::none, 67890 });
            cases.push_back({ "wide FM", t, cubic, 0.3f, 0.7f, 50.0f, 20000.0f, Fm::wide, 4242 });
        }
    for (bool cubic : { false, true })
    {
        cases.push_back({ "held at position 0", 2, cubic, 0.0f, 0.0f, 440.0f, 440.0f, Fm::none, 67890 });
        cases.push_back({ "held at position 1", 2, cubic, 1.0f, 1.0f, 440.0f, 441.0f, Fm::none, 67890 });
        cases.push_back({ "positions beyond the ends", 3, cubic, -0.5f, 1.5f, 300.0f, 3000.0f, Fm::none, 1 });
        cases.push_back({ "position NaN", 3, cubic, nan, nan, 440.0f, 880.0f, Fm::none, 67890 });
        cases.push_back({ "position infinite", 3, cubic, inf, inf, 440.0f, 880.0f, Fm::none, 67890 });
        cases.push_back({ "near Nyquist", 0, cubic, 0.2f, 0.25f, 0.95f * nyquist, 1.2f * nyquist, Fm::none, 5 });
        cases.push_back({ "tiny FM", 1, cubic, 0.4f, 0.6f, 200.0f, 2000.0f, Fm::tiny, 67890 });
        cases.push_back({ "gentle FM across levels", 5, cubic, 0.1f, 0.9f, 100.0f, 40000.0f, Fm::gentle, 777 });
        // 1 / 63 puts the position right at a frame boundary, where a small drift to either side
        // changes which frames are read.
        cases.push_back({ "frame boundaries under drift", 6, cubic, 1.0f / 63.0f, 5.0f / 63.0f, 1000.0f, 1000.0f,
                          Fm::none, 67890 });
        // 30000 Hz wraps about every 5.9 samples and Nyquist every 2, so by the end one group of
        // four holds two wraps and two redraws of the drift.
        cases.push_back({ "fast wraps", 7, cubic, 0.5f, 0.5f, 30000.0f, nyquist, Fm::wide, 3 });
        cases.push_back({ "phase drift not finite", 4, cubic, 0.5f, 0.5f, 440.0f, 440.0f, Fm::none, 67890, nan });
        // The drift starts at three cycles and shrinks by 0.2 % a sample, so at first the read
        // phase is still past 1 after a whole cycle has been subtracted.
        cases.push_back({ "phase drift out of range", 4, cubic, 0.5f, 0.5f, 440.0f, 440.0f, Fm::none, 0, 3.0f });
        // Odd table k is stored as -1 - k, and the same formula turns it back: k = 2 is stored as
        // -3, and -1 - (-3) is 2.
        for (int k = 0; k < static_cast<int>(odd.size()); ++k)
            cases.push_back({ "odd table", -1 - k, cubic, 0.0f, 1.0f, 40.0f, 60000.0f, Fm::wide, 67890 });
    }
    // An odd table also plays at one level, so the direct reads serve it too.
    for (int k = 0; k < static_cast<int>(odd.size()); ++k)
        cases.push_back({ "odd table, steady", -1 - k, true, 0.3f, 0.3f, 1000.0f, 1000.0f, Fm::none, 67890 });

    constexpr int kHostSamples = 1500;
    // The list holds the instruction sets that were compiled in and that this CPU can run, so the
    // coverage depends on the machine.
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (const auto& c : cases)
        {
            const Wavetable* table = c.table >= 0 ? &builtInTables[static_cast<size_t>(c.table)]
                                                  : &odd[static_cast<size_t>(-1 - c.table)];
            WavetableOscillator batched;
            batched.prepare(kVoiceRate);
            batched.table = table;
            batched.cubic = c.cubic;
            batched.driftState = c.drift;
            batched.phaseDrift = c.phaseDrift;
            // The twin is copied only after every setting has been made, the phase drift included,
            // so both start from equal state.
            WavetableOscillator single = batched;
            std::uint32_t state = 99;
            const std::string what = std::string(hwy::TargetName(target)) + ": " + c.name + ", " + table->name + " ("
                                     + std::to_string(c.table) + ")" + (c.cubic ? " cubic" : " linear");
            for (int h = 0; h < kHostSamples; ++h)
            {
                const float x = static_cast<float>(h) / static_cast<float>(kHostSamples - 1);
                const float position = c.position0 + (c.position1 - c.position0) * x;
                batched.position = single.position = position;
                // From 20 Hz to 88200 Hz the halfway point is about 1328 Hz. With equal ends the
                // factor is 1 and the frequency holds still.
                const float f = c.frequency0 * std::pow(c.frequency1 / c.frequency0, x);
                float fm[WavetableOscillator::kSubSamples];
                for (int i = 0; i < WavetableOscillator::kSubSamples; ++i)
                {
                    const float u = osmerin::random::signedDraw(state);
                    const float wide[] = { 1.5f * u, 0.0f, 1e-7f, -1e-7f, -1.0f, 3.0f * u, 2e-7f, 0.01f * u };
                    const float tiny[] = { 1e-7f, -1e-7f, 0.0f, 5e-8f * u };
                    // n counts sub-samples over the whole run, so the eight wide amounts spread
                    // over two host samples and neighbouring groups of four get different mixes.
                    const int n = WavetableOscillator::kSubSamples * h + i;
                    fm[i] = c.fm == Fm::wide   ? wide[static_cast<size_t>(n) % 8]
                            : c.fm == Fm::tiny ? tiny[static_cast<size_t>(n) % 4]
                                               : 0.02f * std::sin(0.01f * static_cast<float>(n));
                }
                const std::string why = fourAtOnceDifference(batched, single, f, c.fm == Fm::none ? nullptr : fm);
                ASSERT_EQ(why, "") << what << ", host sample " << h << " at " << f << " Hz, position " << position;
            }
            // Whatever the four left selected serves the single reads after them.
            ASSERT_EQ(bits(batched.peekSample()), bits(single.peekSample())) << what;
            for (int n = 0; n < 8; ++n)
                ASSERT_EQ(bits(batched.processSample()), bits(single.processSample())) << what << ", after, " << n;
        }
    }
}

// A table swapped between calls, none at all, and one without frames.
TEST_F(WavetableOscillatorFourAtOnce, TableChangesBetweenCallsMatch)
{
    generateBuiltInWavetables(kVoiceRate / 4.0);
    const auto odd = oddTables();
    std::vector<const Wavetable*> tables { &builtInTables[0], nullptr, &builtInTables[8], &odd[1], &odd.back(),
                                           &builtInTables[3], &odd[0] };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (bool cubic : { false, true })
        {
            WavetableOscillator batched;
            batched.prepare(kVoiceRate);
            batched.cubic = cubic;
            WavetableOscillator single = batched;
            std::uint32_t state = 31;
            for (int round = 0; round < 200; ++round)
            {
                // Neighbours in the list differ in kind, such as a built-in table followed by
                // none, so whatever was selected for the last table must not be used for the next.
                batched.table = single.table = tables[static_cast<size_t>(round) % tables.size()];
                batched.position = single.position = 0.5f + 0.6f * osmerin::random::signedDraw(state);
                const float f = 30.0f * std::exp2(13.0f * (0.5f + 0.5f * osmerin::random::signedDraw(state)));
                // The first group meets the new table with the phase and drift of the old one; the
                // other eight run on with it.
                for (int h = 0; h < 9; ++h)
                    ASSERT_EQ(fourAtOnceDifference(batched, single, f, nullptr), "")
                        << hwy::TargetName(target) << ", round " << round << ", host sample " << h;
            }
        }
    }
}
