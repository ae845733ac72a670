/*
 * Measures and pins down how BezierOscillator renders its shapes: aliasing against an uncorrected
 * drawing, the segment layout, noise colours, blending, modulation, phase handling and jitter
 * ranges. The later tests run it in lockstep with ReferenceBezierOscillator, feeding both the same
 * settings and pseudo-random modulation and demanding equal bits at every sample, once through
 * processSample and once in groups of four through processSubSamples. Most tests work by writing
 * the oscillator's public state directly, so the order of those writes, prepare, setFrequency and
 * the first render matters. The drives in kDrives supply the settings for both lockstep runners.
 */
#include "oscillators/BezierOscillator.h"
#include "oscillators/MinBlepTable.h"
#include "ReferenceBezierOscillator.h"

#include "support/AliasingProbe.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>
#include <string>

namespace
{
using osmerin::test::kAliasingFrequencies;
using osmerin::test::kAliasingRate;

const char* shapeName(SubShape s)
{
    // Numeric loops below cast 0 to 4 to SubShape, so the label for noise comes from the default
    // branch, as would any value outside the enumeration.
    switch (s)
    {
        case SubShape::saw: return "saw";
        case SubShape::square: return "square";
        case SubShape::triangle: return "triangle";
        case SubShape::sine: return "sine";
        default: return "noise";
    }
}

// An oscillator whose per-cycle jitter is silenced (zero xorshift states stay
// zero), so a render shows the band-limiting alone.
BezierOscillator steadyOscillator(SubShape shape, float warmth, double frequency, double rate = kAliasingRate)
{
    BezierOscillator osc;
    osc.jitterState = 0;
    osc.jitterNoise.state = 0;
    osc.shape = shape;
    osc.warmth = warmth;
    // The rate has to be in place before the frequency is set, because the phase increment is the
    // frequency divided by the rate.
    osc.prepare(rate);
    osc.setFrequency(static_cast<float>(frequency));
    return osc;
}

// The same drawn cycle sampled without any correction.
double naiveAliasing(SubShape shape, float warmth, double frequency)
{
    auto osc = steadyOscillator(shape, warmth, frequency);
    const double increment = frequency / kAliasingRate;
    // The phase is derived from a running sample count instead of being summed, so rounding errors
    // do not pile up over a long measurement. With an increment of 0.3, sample 4 gives x = 1.2 and
    // a phase of 0.2.
    long long n = 0;
    return osmerin::test::measureAliasing(
        [&] {
            const double x = static_cast<double>(n++) * increment;
            osc.phase = x - std::floor(x);
            // peekSample returns the drawn value at the phase just written, without the
            // band-limiting that processSample applies, which is what makes this the naive figure.
            return osc.peekSample();
        },
        kAliasingRate, frequency);
}

double correctedAliasing(SubShape shape, float warmth, double frequency, bool steady = true)
{
    auto osc = steadyOscillator(shape, warmth, frequency);
    // steadyOscillator leaves both generators at zero, where xorshift would stay; any non-zero
    // seeds wake them again. Fixed seeds keep the jittered measurement repeatable.
    if (! steady)
    {
        osc.jitterState = 67890;
        osc.jitterNoise.state = 12345;
    }
    return osmerin::test::measureAliasing([&] { return osc.processSample(); }, kAliasingRate, frequency);
}
} // namespace

TEST(BezierOscillatorAliasing, CorrectedShapesAreFarCleanerThanNaive)
{
    // The probe's own floor for these renders lies near -95 dBc; a shape whose
    // naive drawing is already that clean cannot show 30 dB more.
    constexpr double kFloorDb = -90.0;
    struct Case
    {
        SubShape shape;
        float warmth;
    };
    const Case cases[] = {
        { SubShape::saw, 0.0f }, { SubShape::square, 0.0f }, { SubShape::triangle, 0.0f },
        { SubShape::saw, 0.3f }, { SubShape::square, 0.3f }, { SubShape::triangle, 0.3f },
        { SubShape::saw, 1.0f }, { SubShape::square, 1.0f }, { SubShape::triangle, 1.0f },
        { SubShape::sine, 0.0f },
    };
    // Three renders per shape and frequency: the naive drawing sets the limit, the steady render
    // is judged against it, and the jittered one is only printed, not asserted.
    for (const auto& c : cases)
        for (double f : kAliasingFrequencies)
        {
            const double naive = naiveAliasing(c.shape, c.warmth, f);
            const double corrected = correctedAliasing(c.shape, c.warmth, f);
            const double jittered = correctedAliasing(c.shape, c.warmth, f, false);
            std::printf("VA %-8s w=%.1f %8.2f Hz  naive %7.1f  corrected %7.1f  with jitter %7.1f dBc\n",
                        shapeName(c.shape), c.warmth, f, naive, corrected, jittered);
            const std::string label = std::string(shapeName(c.shape)) + " warmth " + std::to_string(c.warmth)
                                      + " at " + std::to_string(f) + " Hz";
            // The larger of the two limits counts. A naive level of -40 dBc demands -70 or lower,
            // while -75 would demand -105 and is therefore relaxed to the floor of -90.
            EXPECT_LE(corrected, std::max(naive - 30.0, kFloorDb)) << label;
            // At 440 Hz an absolute limit applies as well, so a naive level of -40 dBc no longer
            // permits -70: the result must reach -80.
            if (f == 440.0)
                EXPECT_LE(corrected, -80.0) << label;
        }
}

TEST(BezierOscillatorAliasing, BlendedShapesAreCorrectedToo)
{
    for (SubShape shape : { SubShape::saw, SubShape::square, SubShape::triangle })
        for (double f : kAliasingFrequencies)
        {
            auto osc = steadyOscillator(shape, 0.0f, f);
            // Halfway between the shape and its successor both drawings contribute edges, so the
            // corrections have to follow the blended heights. No naive blend is measured here,
            // hence a fixed limit instead of a relative one.
            osc.morphAmount = 0.5f;
            const double blended = osmerin::test::measureAliasing([&] { return osc.processSample(); }, kAliasingRate, f);
            std::printf("VA blend %-8s->next 0.5 %8.2f Hz  corrected %7.1f dBc\n", shapeName(shape), f, blended);
            EXPECT_LE(blended, -80.0) << shapeName(shape) << " at " << f << " Hz";
        }
}

TEST(BezierOscillator, SegmentsAtWarmthZeroAreStraightWithShortEdges)
{
    struct Case
    {
        const char* name;
        SubShape shape;
        float pulseWidth;
        float warmth;
        std::vector<std::pair<float, float>> intervals;
    };
    // At warmth 0 an edge reaches 0.001 of the cycle to each side: width 0.5 gives 0.499 to 0.501,
    // and the edge at the cycle end keeps only its left half, 0.999 to 1. In the last case the
    // reach is 0.4 of the short side, 0.4 * 0.01 = 0.004, which gives 0.006 to 0.014 and 0.996 to
    // 1.
    const Case cases[] = {
        { "saw", SubShape::saw, 0.5f, 0.0f, { { 0.0f, 0.999f }, { 0.999f, 1.0f } } },
        { "square", SubShape::square, 0.5f, 0.0f, { { 0.0f, 0.499f }, { 0.499f, 0.501f }, { 0.501f, 0.999f }, { 0.999f, 1.0f } } },
        { "triangle", SubShape::triangle, 0.5f, 0.0f, { { 0.0f, 0.499f }, { 0.499f, 0.501f }, { 0.501f, 0.999f }, { 0.999f, 1.0f } } },
        { "width 0 clamps to 0.01", SubShape::square, 0.0f, 0.0f, { { 0.0f, 0.009f }, { 0.009f, 0.011f }, { 0.011f, 0.999f }, { 0.999f, 1.0f } } },
        { "width 1 clamps to 0.99", SubShape::square, 1.0f, 0.0f, { { 0.0f, 0.989f }, { 0.989f, 0.991f }, { 0.991f, 0.999f }, { 0.999f, 1.0f } } },
        { "edge at most 0.4 of the short side", SubShape::square, 0.01f, 1.0f, { { 0.0f, 0.006f }, { 0.006f, 0.014f }, { 0.014f, 0.996f }, { 0.996f, 1.0f } } },
    };
    for (const auto& c : cases)
    {
        BezierOscillator osc;
        // Jitter shifts width and edges by far more than the 1e-6 tolerance, so both generators
        // are silenced before the segments are built.
        osc.jitterState = 0;
        osc.jitterNoise.state = 0;
        osc.shape = c.shape;
        osc.pulseWidth = c.pulseWidth;
        osc.warmth = c.warmth;
        // The builder is called directly, without prepare or a rendered sample, so the intervals
        // depend on shape, width and warmth alone.
        osc.buildSegmentsForShape(c.shape);
        // A wrong count ends the test here, before the loop compares entries that the builder did
        // not fill.
        ASSERT_EQ(osc.segmentCount, static_cast<int>(c.intervals.size())) << c.name;
        for (size_t i = 0; i < c.intervals.size(); ++i)
        {
            EXPECT_NEAR(osc.segments[i].start, c.intervals[i].first, 1e-6f) << c.name << " segment " << i;
            EXPECT_NEAR(osc.segments[i].end, c.intervals[i].second, 1e-6f) << c.name << " segment " << i;
        }
    }

    // At warmth 0 every piece is a straight line.
    auto osc = steadyOscillator(SubShape::saw, 0.0f, 440.0);
    // The ramp climbs from -1 to 1 over the first 0.999 of the cycle, so x = 0.1 gives 0.2 / 0.999
    // - 1, about -0.7998. A curved segment would miss at least one of these three points.
    for (float x : { 0.1f, 0.4995f, 0.9f })
    {
        osc.phase = x;
        EXPECT_NEAR(osc.peekSample(), 2.0f * x / 0.999f - 1.0f, 1e-5f) << "saw ramp at " << x;
    }
    // The fall covers 2 in 0.001 of a cycle, a slope of 2000, so its middle at 0.9995 is 0. A
    // phase error of 5e-8 already moves the value by 1e-4, which is why the tolerance is wider
    // than on the ramp.
    osc.phase = 0.9995;
    EXPECT_NEAR(osc.peekSample(), 0.0f, 1e-4f) << "saw fall midway";
}

TEST(BezierOscillator, NoiseColoursFollowTheirRecipes)
{
    // The white source: the unsigned reading of the noise generator.
    std::uint32_t state = 123456789;
    // The expected white sequence is computed up front from a seed that must equal the noise state
    // of a freshly prepared oscillator, since the test never writes noiseState. Changing that
    // default means changing the seed here too.
    std::vector<float> white(64);
    for (auto& w : white)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // The factor is 2 to the power -31, which maps the 32-bit state onto -1 to 1: a state of
        // 2147483648 becomes 0. The product is formed in double because a float cannot hold all 32
        // bits.
        w = static_cast<float>(static_cast<double>(state) * 4.656612873077393e-10 - 1.0);
    }
    struct Case
    {
        const char* name;
        float colour;
    };
    for (const Case c : { Case { "white", 0.0f }, Case { "first difference", 0.5f }, Case { "second difference", 1.0f },
                          Case { "brown", -1.0f } })
    {
        BezierOscillator osc;
        osc.shape = SubShape::noise;
        osc.jitterState = 0;
        osc.noiseColor = c.colour;
        osc.prepare(44100.0);
        float brown = 0.0f;
        for (size_t i = 0; i < white.size(); ++i)
        {
            // The brown colour is a leaky average of the white source, using the coefficient that
            // prepare left in the oscillator. It is updated for every colour but enters the
            // expectation only at -1, scaled by 3.5.
            brown = osc.brownCoefficient * brown + (1.0f - osc.brownCoefficient) * white[i];
            const float w0 = white[i];
            // Samples before the first count as 0, so the difference filters start from an empty
            // history. For white values 0.5, 0.2, -0.1 the first difference gives 0.5, -0.3, -0.3
            // and the second 0.5, -0.8, 0.
            const float w1 = i >= 1 ? white[i - 1] : 0.0f;
            const float w2 = i >= 2 ? white[i - 2] : 0.0f;
            float expected = w0;
            if (c.colour == 0.5f)
                expected = w0 - w1;
            else if (c.colour == 1.0f)
                expected = (w0 - w1) - (i >= 1 ? w1 - w2 : 0.0f);
            else if (c.colour == -1.0f)
                expected = 3.5f * brown;
            EXPECT_NEAR(osc.processSample(), expected, 1e-5f) << c.name << " sample " << i;
        }
    }

    BezierOscillator osc;
    osc.shape = SubShape::noise;
    osc.prepare(44100.0);
    // Peeking at noise returns 0 and must leave the generator alone; otherwise a display that
    // peeks would change the sequence heard afterwards.
    const auto before = osc.noiseState;
    EXPECT_EQ(osc.peekSample(), 0.0f);
    EXPECT_EQ(osc.noiseState, before) << "peeking draws nothing";
}

TEST(BezierOscillator, SineIsNeitherCorrectedNorBlockedAndBlendNeedsAllItsConditions)
{
    auto sine = steadyOscillator(SubShape::sine, 0.0f, 1000.0, 48000.0);
    auto reference = steadyOscillator(SubShape::sine, 0.0f, 1000.0, 48000.0);
    for (int i = 0; i < 200; ++i)
    {
        // The reference never calls processSample: it is peeked at and its phase advanced by hand.
        // Equality therefore shows that the sine leaves without delay, correction or DC blocking.
        const float expected = reference.peekSample();
        reference.phase += 1000.0 / 48000.0;
        // One subtraction is enough because the increment is 1/48. The 200 samples run through a
        // little more than four cycles, so the wrap is covered.
        if (reference.phase >= 1.0)
            reference.phase -= 1.0;
        const float v = sine.processSample();
        EXPECT_NEAR(v, expected, 1e-6f) << "sample " << i;
        if (i == 0)
            EXPECT_EQ(v, 0.0f) << "the sine starts at 0";
        if (i == 1)
            EXPECT_GT(v, 0.0f) << "rising";
    }

    struct Case
    {
        const char* name;
        SubShape shape;
        float morph;
        int mode;
    };
    // Each case fails exactly one condition for blending. The comparison is exact, so the blend
    // has to be skipped altogether; mixing in the next shape at a tiny weight would already fail.
    const Case off[] = {
        { "amount 0.001", SubShape::saw, 0.001f, 0 },
        { "sine", SubShape::sine, 0.8f, 0 },
        { "spectral mode", SubShape::square, 0.8f, 1 },
    };
    for (const auto& c : off)
    {
        auto blended = steadyOscillator(c.shape, 0.2f, 700.0, 48000.0);
        auto plain = steadyOscillator(c.shape, 0.2f, 700.0, 48000.0);
        blended.morphAmount = c.morph;
        blended.morphMode = c.mode;
        for (int i = 0; i < 500; ++i)
            ASSERT_EQ(blended.processSample(), plain.processSample()) << c.name << " sample " << i;
    }
    auto blended = steadyOscillator(SubShape::saw, 0.2f, 700.0, 48000.0);
    auto plain = steadyOscillator(SubShape::saw, 0.2f, 700.0, 48000.0);
    blended.morphAmount = 0.5f;
    float difference = 0.0f;
    // The counterpart to the cases above, which would also pass if blending never worked at all.
    // The largest gap over about seven cycles is taken, since the two shapes may coincide at
    // single points.
    for (int i = 0; i < 500; ++i)
        difference = std::max(difference, std::abs(blended.processSample() - plain.processSample()));
    EXPECT_GT(difference, 0.1f) << "amount 0.5 blends toward the square";
}

TEST(BezierOscillator, FrequencyModulationAndPhaseLifecycle)
{
    auto osc = steadyOscillator(SubShape::saw, 0.0f, 1000.0, 48000.0);
    osc.phase = 0.3;
    osc.fmAmount = -1.0f;
    // The increment is scaled by 1 + fmAmount, so -1 makes it 0. The amount applies to a single
    // sample and has to be written again before the next one.
    osc.processSample();
    EXPECT_DOUBLE_EQ(osc.phase, 0.3) << "a deviation of -1 freezes the phase";
    EXPECT_EQ(osc.fmAmount, 0.0f) << "cleared after the sample";
    // An amount of 1000 would ask for about 20.9 cycles per sample. The step is held at 0.5, which
    // takes the phase from 0.3 to 0.8.
    osc.fmAmount = 1000.0f;
    osc.pwmOffset = 0.2f;
    osc.processSample();
    EXPECT_DOUBLE_EQ(osc.phase, 0.8) << "limited to half the rate";
    EXPECT_EQ(osc.pwmOffset, 0.0f);
    EXPECT_DOUBLE_EQ(osc.phaseIncrement, 1000.0 / 48000.0) << "the increment is restored";

    // Changing the rate must not restart a sounding cycle; only reset returns the phase to 0 and
    // the level jitter to its neutral factor of 1.
    osc.prepare(96000.0);
    EXPECT_DOUBLE_EQ(osc.phase, 0.8) << "prepare keeps the phase";
    osc.reset();
    EXPECT_EQ(osc.phase, 0.0);
    EXPECT_EQ(osc.levelJitter, 1.0f);
}

TEST(BezierOscillator, NoteStartPhaseBringsNoStrayCorrection)
{
    // A phase placed from outside (note start, sync) is not an edge the
    // oscillator crossed; the first sample is the drawn value.
    auto osc = steadyOscillator(SubShape::square, 0.0f, 440.0);
    // The run leaves corrections from many edges pending, so the later checks also show that reset
    // drops them.
    for (int i = 0; i < 1000; ++i)
        osc.processSample();
    osc.reset();
    osc.phase = 0.7;
    // Phase 0.7 lies past the pulse width of 0.5, in the low half of the square. A jump from the
    // reset phase of 0 to 0.7 that was taken for a crossed edge would pull this first sample away
    // from -1.
    EXPECT_NEAR(osc.processSample(), -1.0f, 1e-3f);
    for (int i = 0; i < 64; ++i)
        EXPECT_LT(std::abs(osc.processSample()), 1.2f) << "sample " << i;
}

TEST(BezierOscillator, TriangleFollowsItsCornersWithoutJumps)
{
    // The corrected triangle stays on the drawn one, delayed by the ramp
    // delay; only the corners themselves are rounded, by a tiny amount.
    for (double f : { 110.0, 440.0, 1760.0 })
    {
        auto osc = steadyOscillator(SubShape::triangle, 0.0f, f);
        auto drawing = steadyOscillator(SubShape::triangle, 0.0f, f);
        // h is the part of a cycle covered by one sample, so a delay given in samples becomes a
        // phase shift when multiplied by h.
        const double h = f / kAliasingRate;
        const double delay = MinBlepTable::instance().rampDelay;
        osc.dcCoefficient = 1.0f; // the drawing has no DC blocker
        double worst = 0.0;
        for (int n = 0; n < 20000; ++n)
        {
            // The drawing is read at an earlier position to match the oscillator's delay. Early
            // samples give a negative x, and subtracting the floor brings it back into the cycle:
            // -0.03 becomes 0.97.
            const double x = static_cast<double>(n) * h - delay * h;
            drawing.phase = x - std::floor(x);
            const float expected = drawing.peekSample();
            const float v = osc.processSample();
            // The opening samples are skipped because the shifted drawing already shows the end of
            // a previous cycle, which the oscillator never played.
            if (n > 100)
                worst = std::max(worst, static_cast<double>(std::abs(v - expected)));
        }
        // The allowance grows with the increment, as a delayed slope and a rounded corner both
        // deviate in proportion to the travel per sample. It is sixteen times wider at 1760 Hz
        // than at 110 Hz.
        EXPECT_LT(worst, 16.0 * h) << f << " Hz";
    }
}

TEST(BezierOscillator, StaysFiniteUnderStress)
{
    auto osc = steadyOscillator(SubShape::square, 0.7f, 440.0);
    // Only this generator is woken; jitterNoise stays at zero.
    osc.jitterState = 67890;
    std::uint32_t r = 1;
    for (int i = 0; i < 200000; ++i)
    {
        // Unsigned arithmetic wraps by definition, so the sequence is the same on every platform.
        // The top 24 bits fit a float exactly, which keeps u at or above 0 and strictly below 1, a
        // valid phase as it stands.
        r = r * 1664525u + 1013904223u;
        const float u = static_cast<float>(r >> 8) / 16777216.0f;
        // The amount spans -2 to 2. Below -1 the increment turns negative, so the phase also runs
        // backwards across the cycle start.
        osc.fmAmount = 4.0f * u - 2.0f;
        osc.pwmOffset = u - 0.5f;
        if ((i % 997) == 0)
            osc.phase = u;
        // This comes after the ordinary phase write, so at sample 0, where both conditions hold,
        // the NaN wins. The oscillator has to recover within the same sample, as the checks below
        // run at once.
        if ((i % 5003) == 0)
            osc.phase = std::numeric_limits<double>::quiet_NaN();
        if ((i % 331) == 0)
        {
            // 331 leaves remainder 1 when divided by 5, so successive changes step through the
            // shapes 0, 1, 2, 3, 4 in turn. The dirty flag goes with them because shape and blend
            // are written directly.
            osc.shape = static_cast<SubShape>(i % 5);
            osc.morphAmount = u;
            osc.segmentsDirty = true;
        }
        const float v = osc.processSample();
        ASSERT_TRUE(std::isfinite(v)) << "sample " << i;
        ASSERT_LT(std::abs(v), 8.0f) << "sample " << i;
        // Comparisons with NaN are false, so this also catches a phase that stayed NaN.
        ASSERT_TRUE(osc.phase >= 0.0 && osc.phase < 1.0) << "sample " << i;
    }
}

TEST(BezierOscillator, CycleJitterStaysInItsRanges)
{
    for (SubShape shape : { SubShape::saw, SubShape::square })
    {
        BezierOscillator osc;
        osc.shape = shape;
        osc.prepare(48000.0);
        // At 3000 Hz and 48 kHz a cycle lasts 16 samples, so the loop passes through about 1250
        // cycles and as many chances for new jitter values.
        osc.setFrequency(3000.0f);
        for (int i = 0; i < 20000; ++i)
        {
            osc.processSample();
            ASSERT_LE(std::abs(osc.edgeJitter - 1.0f), 0.02f);
            ASSERT_LE(std::abs(osc.levelJitter - 1.0f), 0.003f);
            ASSERT_LE(std::abs(osc.shapeJitter), 0.005f);
            // Only the square has a width to vary. It shares the draw used for the shape, while
            // for the saw the width jitter must stay exactly 0.
            ASSERT_EQ(osc.widthJitter, shape == SubShape::square ? osc.shapeJitter : 0.0f);
        }
    }
}

namespace
{
std::uint32_t bitsOf(float v)
{
    // Comparing bits is stricter than comparing floats: 0 and -0 count as different. Copying the
    // bytes avoids reading a float through an integer pointer, which the language does not allow.
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// How a slot drives an oscillator, and how hard: per sub-sample the warmth,
// FM and PWM writes, per host sample (four sub-samples) a new frequency and
// sync restarts, per parameter update the dirty flag and the settings.
struct Drive
{
    // The table below fills these fields by position, so a new field belongs at the end; inserted
    // earlier, it would silently shift the values of the existing rows.
    const char* name;
    double frequency;
    float warmth = 0.3f;
    float pulseWidth = 0.5f;
    float morph = 0.0f;
    int morphMode = 0;
    bool jitter = true;
    float drift = 0.0f;        // relative frequency wander per host sample
    // The spread is then a fixed 2 percent and drift is ignored. The batched runner takes one
    // frequency per host sample, so there it changes every fourth sample only.
    bool everySample = false;  // a new frequency at every sample instead
    float fmDepth = 0.0f;
    float pwmDepth = 0.0f;
    int syncEvery = 0;         // host samples between restarts (0: none)
    int dirtyEvery = 64;       // samples between parameter updates (0: none)
    bool wander = false;       // the updates change warmth, width, morph and colour
    int samples = 40000;
    // Compounded: 0.0005 over the 10000 host samples of a default run multiplies the frequency by
    // about 148, taking 150 Hz to roughly 22 kHz.
    double sweep = 0.0;        // relative rise of the frequency per host sample
};

// Both oscillators of a comparison start from the same settings.
template <class Oscillator>
void configure(Oscillator& o, SubShape shape, float noiseColour, const Drive& d, double rate)
{
    // The template relies on both oscillator types using the same member names. Warmth is not set
    // here because the runners write it themselves before each render.
    if (! d.jitter)
    {
        o.jitterState = 0;
        o.jitterNoise.state = 0;
    }
    o.shape = shape;
    o.pulseWidth = d.pulseWidth;
    o.noiseColor = noiseColour;
    o.morphAmount = d.morph;
    o.morphMode = d.morphMode;
    o.prepare(rate);
    o.setFrequency(static_cast<float>(d.frequency));
}

// Runs the oscillator and its reference side by side and returns the first
// sample at which their outputs or phases differ (-1 when none does).
long long firstDifference(SubShape shape, float noiseColour, const Drive& d, double rate = 176400.0)
{
    BezierOscillator osc;
    reference::ReferenceBezierOscillator ref;
    // Every change goes through this helper so that neither oscillator can miss one. Random values
    // must be drawn before the call, not inside the lambda, which runs twice and would hand the
    // two oscillators different numbers.
    auto both = [&](auto&& f) {
        f(osc);
        f(ref);
    };
    both([&](auto& o) { configure(o, shape, noiseColour, d, rate); });
    std::uint32_t r = 0x9e3779b9u;
    auto uniform = [&r] {
        r = r * 1664525u + 1013904223u;
        // Shifted to run from -1 up to, but not including, 1.
        return static_cast<float>(r >> 8) / 16777216.0f * 2.0f - 1.0f;
    };
    float warmth = d.warmth;
    float frequency = static_cast<float>(d.frequency);
    // The sweep accumulates in double, as a factor so close to 1 would lose accuracy over
    // thousands of float multiplications.
    double swept = d.frequency;
    for (long long n = 0; n < d.samples; ++n)
    {
        const bool hostSample = n % 4 == 0;
        if (hostSample && d.sweep != 0.0)
        {
            swept *= 1.0 + d.sweep;
            frequency = static_cast<float>(swept);
            both([&](auto& o) { o.setFrequency(frequency); });
        }
        if (d.everySample || (hostSample && d.drift > 0.0f))
        {
            frequency = static_cast<float>(d.frequency) * (1.0f + (d.everySample ? 0.02f : d.drift) * uniform());
            both([&](auto& o) { o.setFrequency(frequency); });
        }
        if (d.syncEvery > 0 && hostSample && (n / 4) % d.syncEvery == 0 && n > 0)
        {
            // The new phase lies between 0 and 0.74 of one increment, like a restart that fell
            // between two samples. It is computed once from osc and given to both, so they land on
            // the same double.
            const double restart = 0.37 * static_cast<double>(uniform() + 1.0f) * osc.phaseIncrement;
            both([&](auto& o) { o.phase = restart; });
        }
        if (d.dirtyEvery > 0 && n % d.dirtyEvery == 0)
        {
            const float u = uniform();
            if (d.wander)
            {
                // Warmth takes a random walk from its last value, whereas width, morph and colour
                // are each set as an offset from the drive's own setting and do not drift away
                // from it.
                warmth = std::clamp(warmth + 0.05f * u, 0.0f, 1.0f);
                both([&](auto& o) {
                    o.pulseWidth = std::clamp(d.pulseWidth + 0.3f * u, 0.01f, 0.99f);
                    o.morphAmount = std::clamp(d.morph + 0.2f * u, 0.0f, 1.0f);
                    o.noiseColor = std::clamp(noiseColour + 0.3f * u, -1.0f, 1.0f);
                });
            }
            // The flag is raised even when no setting moved, so rebuilding unchanged segments has
            // to leave every output bit alone.
            both([&](auto& o) { o.segmentsDirty = true; });
        }
        // Both values are drawn whatever the depths are, so each sample uses the same number of
        // draws. The fields themselves are written only when the drive uses them.
        const float fm = d.fmDepth * uniform();
        const float pwm = d.pwmDepth * uniform();
        both([&](auto& o) {
            o.warmth = warmth;
            if (d.fmDepth != 0.0f)
                o.fmAmount = fm;
            if (d.pwmDepth != 0.0f)
                o.pwmOffset = pwm;
        });
        const float a = osc.processSample();
        const float b = ref.processSample();
        // The wrap flag and the full double phase are compared too, since a phase error can exist
        // some time before it shows in the output. The run stops at the first mismatch because
        // everything after it follows from that one.
        if (bitsOf(a) != bitsOf(b) || osc.phase != ref.phase || osc.wrapped != ref.wrapped)
        {
            std::printf("sample %lld: %.9g against %.9g\n", n, static_cast<double>(a), static_cast<double>(b));
            return n;
        }
    }
    return -1;
}
// The same drives through processSubSamples, against the reference written
// to and run sample by sample as the slot does it: per host sample one
// frequency, warmth and PWM offset, four FM amounts and at most one restart.
long long firstBatchedDifference(SubShape shape, float noiseColour, const Drive& d, double rate = 176400.0)
{
    BezierOscillator osc;
    reference::ReferenceBezierOscillator ref;
    auto both = [&](auto&& f) {
        f(osc);
        f(ref);
    };
    both([&](auto& o) { configure(o, shape, noiseColour, d, rate); });
    std::uint32_t r = 0x85ebca6bu;
    auto uniform = [&r] {
        r = r * 1664525u + 1013904223u;
        return static_cast<float>(r >> 8) / 16777216.0f * 2.0f - 1.0f;
    };
    float warmth = d.warmth;
    float frequency = static_cast<float>(d.frequency);
    double swept = d.frequency;
    const long long hostSamples = d.samples / 4;
    for (long long n = 0; n < hostSamples; ++n)
    {
        if (d.sweep != 0.0)
        {
            swept *= 1.0 + d.sweep;
            frequency = static_cast<float>(swept);
        }
        if (d.drift > 0.0f || d.everySample)
            frequency = static_cast<float>(d.frequency) * (1.0f + (d.everySample ? 0.02f : d.drift) * uniform());
        // The interval is converted from samples to host samples: 64 becomes 16, and 1 would
        // become 0, so it is raised to 1 to keep the remainder valid.
        const int dirtyHostSamples = std::max(d.dirtyEvery / 4, 1);
        if (d.dirtyEvery > 0 && n % dirtyHostSamples == 0)
        {
            const float u = uniform();
            if (d.wander)
            {
                warmth = std::clamp(warmth + 0.05f * u, 0.0f, 1.0f);
                both([&](auto& o) {
                    o.pulseWidth = std::clamp(d.pulseWidth + 0.3f * u, 0.01f, 0.99f);
                    o.morphAmount = std::clamp(d.morph + 0.2f * u, 0.0f, 1.0f);
                    o.noiseColor = std::clamp(noiseColour + 0.3f * u, -1.0f, 1.0f);
                });
            }
            both([&](auto& o) { o.segmentsDirty = true; });
        }
        bool restart[4] {};
        double fraction[4] {};
        if (d.syncEvery > 0 && n > 0 && n % d.syncEvery == 0)
        {
            // The restart moves through the four sub-sample slots. With syncEvery at 37, host
            // samples 37, 74, 111 and 148 restart in slots 1, 2, 3 and 0.
            const auto i = static_cast<size_t>(n / d.syncEvery) % 4;
            restart[i] = true;
            // Every third restart uses a negative fraction to exercise a phase that starts before
            // 0; the others lie from 0 up to 1.
            fraction[i] = n % (3 * d.syncEvery) == 0 ? -0.25 : 0.5 * static_cast<double>(uniform() + 1.0f);
        }
        float fm[4];
        for (float& a : fm)
            a = d.fmDepth * uniform();
        const float pwm = d.pwmDepth * uniform();

        BezierOscillator::SubSampleInputs in;
        // Frequency, warmth and PWM offset hold for all four sub-samples, while FM has an amount
        // for each. A null pointer marks an input as not driven, and the reference loop skips the
        // matching write.
        in.frequency = frequency;
        in.warmth = warmth;
        in.fmAmounts = d.fmDepth != 0.0f ? fm : nullptr;
        in.pwmOffset = d.pwmDepth != 0.0f ? &pwm : nullptr;
        in.restart = d.syncEvery > 0 ? restart : nullptr;
        in.restartFraction = fraction;
        float out[4];
        BezierOscillator::SubSampleWraps wraps;
        osc.processSubSamples(in, out, &wraps);
        for (size_t i = 0; i < 4; ++i)
        {
            // The restart comes before setFrequency, so it scales with the increment of the
            // preceding sub-sample. Swapping the two would change the phase whenever the frequency
            // moves.
            if (restart[i])
            {
                double p = ref.phaseIncrement * fraction[i];
                // Wraps negative results: an increment of 0.01 at fraction -0.25 gives -0.0025 and
                // then 0.9975. A tiny negative value can round to exactly 1 here, which the next
                // line turns into 0.
                p -= std::floor(p);
                ref.phase = p >= 0.0 && p < 1.0 ? p : 0.0;
            }
            ref.setFrequency(frequency);
            ref.warmth = warmth;
            if (in.fmAmounts != nullptr)
                ref.fmAmount = fm[i];
            if (in.pwmOffset != nullptr)
                ref.pwmOffset = pwm;
            const float b = ref.processSample();
            // Besides the sample, the wrap flag, overshoot and increment reported for each slot
            // must agree, as these are what a caller gets to see of the cycle starts inside the
            // batch.
            if (bitsOf(out[i]) != bitsOf(b) || wraps.wrapped[i] != ref.wrapped || wraps.wrapOvershoot[i] != ref.wrapOvershoot
                || wraps.phaseIncrement[i] != ref.phaseIncrement)
            {
                std::printf("sample %lld: %.9g against %.9g\n", 4 * n + static_cast<long long>(i),
                            static_cast<double>(out[i]), static_cast<double>(b));
                return 4 * n + static_cast<long long>(i);
            }
        }
        // Phases inside a batch cannot be read from outside, so they are compared once after the
        // fourth sub-sample and a mismatch is reported at that index.
        if (osc.phase != ref.phase)
            return 4 * n + 3;
    }
    return -1;
}

// Fields left out keep their defaults. At 176400 Hz the increments range from less than a
// millionth of a cycle to about 0.68 for 120 kHz, where a cycle lasts fewer than two samples and
// edges crowd together.
const Drive kDrives[] = {
    { "0.1 Hz", 0.1, 0.3f, 0.5f, 0.0f, 0, true, 0.0f, false, 0.0f, 0.0f, 0, 64, false, 400000 },
    { "20 Hz, warmth 0", 20.0, 0.0f },
    { "110 Hz", 110.0 },
    { "440 Hz, warmth 1", 440.0, 1.0f },
    { "1760 Hz, no jitter", 1760.0, 0.3f, 0.5f, 0.0f, 0, false },
    { "7 kHz", 7000.0, 0.6f },
    { "30 kHz", 30000.0 },
    { "87 kHz, near half the rate", 87000.0 },
    { "120 kHz, above half the rate", 120000.0 },
    { "narrow pulse", 440.0, 0.3f, 0.03f },
    { "wide pulse", 2500.0, 0.8f, 0.97f },
    { "blend 0.5", 440.0, 0.3f, 0.5f, 0.5f },
    { "blend 1", 3000.0, 0.7f, 0.2f, 1.0f },
    { "blend 0.001", 440.0, 0.3f, 0.5f, 0.001f },
    { "spectral morph", 440.0, 0.3f, 0.5f, 0.7f, 1 },
    { "drift", 220.0, 0.3f, 0.5f, 0.0f, 0, true, 0.003f },
    { "drift and blend", 220.0, 0.5f, 0.4f, 0.4f, 0, true, 0.003f },
    { "new frequency every sample", 900.0, 0.3f, 0.5f, 0.0f, 0, true, 0.0f, true },
    { "FM", 440.0, 0.3f, 0.5f, 0.0f, 0, true, 0.0f, false, 0.8f },
    { "deep FM", 2000.0, 0.4f, 0.5f, 0.3f, 0, true, 0.0f, false, 3.0f },
    { "PWM", 330.0, 0.2f, 0.5f, 0.0f, 0, true, 0.0f, false, 0.0f, 0.45f },
    { "PWM every sample, dirty every sample", 1200.0, 0.2f, 0.3f, 0.0f, 0, true, 0.0f, false, 0.0f, 0.3f, 0, 1 },
    { "hard sync", 440.0, 0.3f, 0.5f, 0.0f, 0, true, 0.001f, false, 0.0f, 0.0f, 37 },
    { "sync, FM and blend", 1500.0, 0.5f, 0.5f, 0.6f, 0, true, 0.002f, false, 0.5f, 0.2f, 11 },
    { "dirty at every host sample (sub oscillator)", 110.0, 0.3f, 0.5f, 0.0f, 0, true, 0.002f, false, 0.0f, 0.0f, 0, 4 },
    { "never dirty", 440.0, 0.3f, 0.5f, 0.0f, 0, true, 0.0f, false, 0.0f, 0.0f, 0, 0 },
    { "settings wander", 660.0, 0.4f, 0.5f, 0.3f, 0, true, 0.002f, false, 0.0f, 0.0f, 0, 64, true },
    { "settings wander at every sample", 5000.0, 0.5f, 0.5f, 0.5f, 0, true, 0.0f, true, 0.2f, 0.1f, 5, 1, true },
    { "long run with drift", 55.0, 0.3f, 0.5f, 0.2f, 0, true, 0.003f, false, 0.0f, 0.0f, 0, 64, true, 1500000 },
    // Short edges turn from curves to lines to steps as the increment grows;
    // the updates keep the settings.
    { "sweep across the edge forms", 150.0, 0.3f, 0.5f, 0.0f, 0, true, 0.0f, false, 0.0f, 0.0f, 0, 4, false, 40000, 0.0005 },
    { "sweep across the edge forms, blended", 150.0, 0.6f, 0.3f, 0.5f, 0, true, 0.0f, false, 0.0f, 0.0f, 0, 4, false, 40000, 0.0005 },
};
} // namespace

// The optimised oscillator against its reference copy over every shape and
// the ways a slot drives it: the arithmetic of each output is unchanged, so
// the bound is bit equality at every sample.
// The optimised oscillator against its reference copy over every shape and
// the ways a slot drives it, sample by sample: the arithmetic of each output
// is unchanged, so the bound is bit equality at every sample.
TEST(BezierOscillatorReference, EveryDriveMatchesTheReferenceBitForBit)
{
    for (int s = 0; s <= 4; ++s)
        for (float colour : { 0.0f, -0.8f, 0.7f })
        {
            // Colour matters only to noise, so the other shapes run once, at colour 0, and noise
            // runs three times.
            if (s != static_cast<int>(SubShape::noise) && colour != 0.0f)
                continue;
            for (const auto& d : kDrives)
                EXPECT_EQ(firstDifference(static_cast<SubShape>(s), colour, d), -1)
                    << shapeName(static_cast<SubShape>(s)) << " colour " << colour << ", " << d.name;
        }
    // The per-rate forms of short edges change with the rate.
    EXPECT_EQ(firstDifference(SubShape::square, 0.0f, { "square at 48 kHz", 4000.0, 0.5f, 0.4f }, 48000.0), -1);
}

class BezierOscillatorFourAtOnce : public ::testing::Test
{
protected:
    // The choice of target is global to the process. Passing 0 returns to normal detection, and
    // doing it in TearDown covers a test that ends early.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

// processSubSamples against the reference run sample by sample, on every
// instruction set the vectorised drawing is compiled for; bit equality again.
// Sine and noise never reach the vector code, and the long runs test state
// that the vector code does not keep: those run on the first target only.
TEST_F(BezierOscillatorFourAtOnce, EveryDriveMatchesTheReferenceBitForBitOnEveryTarget)
{
    bool first = true;
    // The list holds targets that were compiled in and that this processor can run, so coverage
    // depends on the machine.
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        // Shapes 0 to 2 are saw, square and triangle. Later targets repeat only these, and the
        // limit of 100000 samples leaves out the 0.1 Hz drive and the long drift run.
        for (int s = 0; s <= (first ? 4 : 2); ++s)
            for (const auto& d : kDrives)
                if (first || d.samples <= 100000)
                    EXPECT_EQ(firstBatchedDifference(static_cast<SubShape>(s), s == 4 ? -0.8f : 0.0f, d), -1)
                        << hwy::TargetName(target) << ": " << shapeName(static_cast<SubShape>(s)) << ", " << d.name;
        first = false;
    }
}

TEST(BezierOscillatorReference, PeekSegmentsAndLifecycleMatchTheReference)
{
    // Shape changes, resets and a new rate between runs; peeks and externally
    // built segments in the middle of a cycle.
    BezierOscillator osc;
    reference::ReferenceBezierOscillator ref;
    auto both = [&](auto&& f) {
        f(osc);
        f(ref);
    };
    both([](auto& o) {
        o.warmth = 0.4f;
        o.prepare(176400.0);
        o.setFrequency(700.0f);
    });
    for (int n = 0; n < 60000; ++n)
    {
        if (n % 7001 == 0)
            both([n](auto& o) {
                // The shape changes with a period of 5 and the blend with a period of 2, so a
                // returning shape meets the other blend: shape 0 runs unblended at sample 0 and
                // blended at 35005.
                o.shape = static_cast<SubShape>((n / 7001) % 5);
                o.morphAmount = (n / 7001) % 2 == 0 ? 0.0f : 0.6f;
                o.segmentsDirty = true;
            });
        // The offset of 4500 puts the first reset well inside the first shape's run, so it meets
        // an oscillator in mid-cycle and not one that has just changed.
        if (n % 9001 == 4500)
            both([](auto& o) { o.reset(); });
        // The rate changes without a reset, so phase and pending corrections have to carry over in
        // the same way on both sides.
        if (n == 30000)
            both([](auto& o) {
                o.prepare(96000.0);
                o.setFrequency(1300.0f);
            });
        if (n % 613 == 0)
        {
            const float a = osc.peekSample();
            const float b = ref.peekSample();
            ASSERT_EQ(bitsOf(a), bitsOf(b)) << "peek at sample " << n;
        }
        // The segments are replaced without raising the dirty flag and often do not belong to the
        // current shape. The optimised oscillator has to carry on from them exactly as the
        // reference does, whatever it worked out from the earlier ones.
        if (n % 2003 == 0)
            both([](auto& o) { o.buildSegmentsForShape(SubShape::triangle); });
        const float a = osc.processSample();
        const float b = ref.processSample();
        ASSERT_EQ(bitsOf(a), bitsOf(b)) << "sample " << n;
    }
}
