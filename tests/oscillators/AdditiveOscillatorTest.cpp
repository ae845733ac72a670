/*
 * Checks the additive oscillator for aliasing, window shape, amplitude ramps, output clip and odd
 * frequencies, then compares it with a scalar copy of itself. A sample passes through a table
 * update every sixteenth call, a sum of 32 partials, normalising, a soft clip that remembers its
 * last input, and the advance of all phases. The comparison plays both oscillators through the
 * same notes, parameter moves and frequency modulation, and checks outputs as well as final
 * states. Random generators are part of that state, so a single extra or missing draw shows up as
 * a difference.
 */
#include "oscillators/AdditiveOscillator.h"

#include "support/AliasingProbe.h"
#include "support/SignalAnalysis.h"

#include "dsp/Antiderivative.h"
#include "dsp/Random.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace
{
using osmerin::test::kAliasingFrequencies;
using osmerin::test::kAliasingRate;

// Centre and width are plain fields, so writing them does not rebuild the window. They are set
// here before the first sample, which computes the amplitudes from them.
AdditiveOscillator preparedOscillator(double rate, float frequency, float centre = 1.0f, float width = 4.0f)
{
    AdditiveOscillator osc;
    osc.center = centre;
    osc.width = width;
    osc.prepare(rate);
    osc.setFrequency(frequency);
    return osc;
}

// Drift, flutter, jitter and wobble held still, so a render shows the
// band-limiting alone.
void silenceMovement(AdditiveOscillator& osc)
{
    // Must follow prepare, which sets the coefficients anew. With a coefficient of 0 the drift and
    // flutter filters stay at the value they hold, and a xorshift generator cannot leave state 0.
    osc.driftCoefficient.fill(0.0f);
    osc.flutter.coefficient.fill(0.0f);
    osc.cycleJitterState = 0;
    osc.wobbleNoise.state = 0;
}
} // namespace

TEST(AdditiveOscillatorAliasing, PartialsStayInsideTheHostBand)
{
    // Width 4 barely touches the output clip; width 32 drives it hard, and
    // what the clip adds is only first-order antiderivative-limited.
    struct Case
    {
        float width;
        double boundDb;
    };
    for (const Case c : { Case { 4.0f, -80.0 }, Case { 32.0f, -65.0 } })
    for (double f : kAliasingFrequencies)
    {
        // The bound applies to this still oscillator alone. The moving and naive measurements are
        // only printed for comparison, since random movement adds sidebands that are not aliasing.
        auto osc = preparedOscillator(kAliasingRate, static_cast<float>(f), 1.0f, c.width);
        silenceMovement(osc);
        const double faded = osmerin::test::measureAliasing([&] { return osc.processSample(); }, kAliasingRate, f);
        auto moving = preparedOscillator(kAliasingRate, static_cast<float>(f), 1.0f, c.width);
        const double withMovement = osmerin::test::measureAliasing([&] { return moving.processSample(); }, kAliasingRate, f);

        // Naive: the same 32 windowed partials summed at every frequency.
        auto reference = preparedOscillator(kAliasingRate, static_cast<float>(f), 1.0f, c.width);
        // Fills the window table without rendering a sample, so the naive sum uses the same
        // partial weights as the oscillator.
        reference.updateWindowAmplitudes(static_cast<float>(f));
        long long n = 0;
        const double naive = osmerin::test::measureAliasing(
            [&] {
                // Time comes from an integer count instead of a running sum, so no rounding error
                // builds up over the measurement.
                const double t = static_cast<double>(n++) / kAliasingRate;
                double sum = 0.0, norm = 0.0;
                for (int k = 0; k < AdditiveOscillator::kNumPartials; ++k)
                {
                    const double a = reference.window[static_cast<size_t>(k)];
                    sum += a * std::sin(2.0 * std::numbers::pi * (k + 1) * f * t);
                    norm += a * a;
                }
                // Divides by the root of the summed squares, as the oscillator's normaliser does,
                // but without fading any partial and without a clip.
                return static_cast<float>(sum / std::sqrt(norm));
            },
            kAliasingRate, f);
        std::printf("ADD width %2.0f %8.2f Hz  naive %7.1f  faded %7.1f  with movement %7.1f dBc\n", c.width, f, naive,
                    faded, withMovement);
        EXPECT_LE(faded, c.boundDb) << "width " << c.width << " at " << f << " Hz";
    }
}

TEST(AdditiveOscillator, WindowAndBandEdges)
{
    auto osc = preparedOscillator(176400.0, 440.0f);
    osc.updateWindowAmplitudes(440.0f);
    EXPECT_FLOAT_EQ(osc.window[0], 1.0f) << "centre 1 has window 1";
    // Above the centre the window's sigma is 0.85 times half the width, here 1.7. Partial 2 is one
    // step away and gets exp(-1 / 5.78), about 0.841.
    const float sigma = 0.85f * 2.0f;
    for (int i : { 1, 2, 5 })
        EXPECT_NEAR(osc.window[static_cast<size_t>(i)], std::exp(-(i * i) / (2.0f * sigma * sigma)), 1e-6f) << "partial " << i + 1;

    // At half the running rate nothing counts: the normaliser floors at 1e-6.
    osc.updateWindowAmplitudes(88200.0f);
    EXPECT_FLOAT_EQ(osc.normaliser, 1e-6f);
    for (float t : osc.targetAmplitude)
        EXPECT_EQ(t, 0.0f);

    // Partial 1 inside the raised-cosine band, partial 2 above the host
    // Nyquist frequency but below half the running rate: faded and silent,
    // both counted in the normaliser.
    auto wide = preparedOscillator(176400.0, 21000.0f, 1.0f, 32.0f);
    wide.updateWindowAmplitudes(21000.0f);
    // The running rate is four times the host rate, so the host Nyquist frequency is an eighth of
    // it, 22050 Hz. The fade starts at 85% of that, 18742.5 Hz; 21000 Hz is about 68% of the way
    // through and keeps about 0.229 of its amplitude.
    const float h = 176400.0f / 8.0f;
    const float a1 = wide.window[0];
    EXPECT_NEAR(wide.targetAmplitude[0], a1 * (std::cos((21000.0f - 0.85f * h) / (0.15f * h) * std::numbers::pi_v<float>) + 1.0f) / 2.0f, 1e-6f);
    EXPECT_EQ(wide.targetAmplitude[1], 0.0f);
    EXPECT_EQ(wide.targetAmplitude[4], 0.0f) << "105 kHz is above half the running rate";
    // Partials 2 to 4, at 42, 63 and 84 kHz, are silent but still counted. Fading a partial out
    // therefore does not make the remaining ones louder.
    EXPECT_NEAR(wide.normaliser, std::sqrt(wide.window[0] * wide.window[0] + wide.window[1] * wide.window[1]
                                           + wide.window[2] * wide.window[2] + wide.window[3] * wide.window[3]), 1e-6f);
}

// The target for partial 1 is 1 here, so the first sample must stand at 0.0625. The second
// oscillator keeps its drift and flutter, which act on phase and output but not on the stored
// amplitude.
TEST(AdditiveOscillator, RampsFromSilenceOverSixteenSamples)
{
    auto osc = preparedOscillator(176400.0, 440.0f);
    silenceMovement(osc);
    osc.processSample();
    osc.updateWindowAmplitudes(440.0f);
    const float target = osc.targetAmplitude[0];
    auto fresh = preparedOscillator(176400.0, 440.0f);
    fresh.processSample();
    EXPECT_NEAR(fresh.amplitude[0], target / 16.0f, 1e-7f) << "first sample at one sixteenth";
    for (int i = 1; i < 16; ++i)
        fresh.processSample();
    EXPECT_NEAR(fresh.amplitude[0], target, 1e-6f) << "sixteenth sample at the target";
}

// One output of the clip for the normalised input x after x1: a single
// partial at a quarter cycle (sine 1, or -1 at three quarters) carries x.
float clipOutput(float x1, float x)
{
    auto osc = preparedOscillator(176400.0, 440.0f);
    silenceMovement(osc);
    // Clearing firstUpdate and moving the counter off 0 stops the next sample from recomputing the
    // tables, which would overwrite the amplitudes set below.
    osc.firstUpdate = false;
    osc.updateCounter = 5;
    osc.amplitude.fill(0.0f);
    osc.amplitudeStep.fill(0.0f);
    osc.amplitude[0] = std::abs(x);
    // The sign is carried by the phase because the sum skips partials whose amplitude is below a
    // small positive limit, and a negative amplitude would fall under it.
    osc.partialPhase[0] = x < 0.0f ? 0.75f : 0.25f;
    osc.normaliser = 1.0f;
    // The clip works on a pair of inputs, so its memory is set to x1 by hand before the single
    // sample.
    osc.lastClipInput = x1;
    return osc.processSample();
}

TEST(AdditiveOscillator, SoftClipCases)
{
    struct Case
    {
        const char* name;
        float x1;
        float x;
        float expected;
        float tolerance;
    };
    // Inside the knee the clip's integral is u * u / 2. From 0.2 to 0.6 this gives (0.18 - 0.02) /
    // 0.4 = 0.4, the mean of the two inputs.
    const Case cases[] = {
        { "equal inputs give the curve", 0.9f, 0.9f, AdditiveOscillator::softClip(0.9f), 1e-6f },
        { "inside the knee: the mean", 0.2f, 0.6f, 0.4f, 1e-5f },
        { "far above: the ceiling of 1", 50.0f, 60.0f, 1.0f, 1e-4f },
        { "far below: the ceiling of -1", -50.0f, -40.0f, -1.0f, 1e-4f },
        { "tiny step: the midpoint", 0.8f, 0.8000001f, AdditiveOscillator::softClip(0.80000005f), 1e-6f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(clipOutput(c.x1, c.x), c.expected, c.tolerance) << c.name;
    EXPECT_FLOAT_EQ(AdditiveOscillator::softClip(0.5f), 0.5f);
    EXPECT_NEAR(AdditiveOscillator::softClip(-100.0f), -1.0f, 1e-6f);
    const char* legacy = std::getenv("OSMERIN_ADDITIVE_LEGACY_CLAMP");
    // The switch counts as on only when the variable starts with the character 1; an unset or
    // empty one leaves it off.
    EXPECT_EQ(AdditiveOscillator::diagLegacyOutputClamp, legacy != nullptr && legacy[0] == '1');
}

TEST(AdditiveOscillator, FrequencyModulationFloorsAtTwentyHertzAndNothingBecomesNaN)
{
    auto osc = preparedOscillator(176400.0, 440.0f);
    osc.phase = 0.0;
    // 440 * (1 - 0.999) is 0.44 Hz, which the floor raises to 20 Hz. One sample then moves the
    // phase by 20 / 176400.
    osc.fmAmount = -0.999f;
    osc.processSample();
    EXPECT_NEAR(osc.phase, 20.0 / 176400.0, 1e-12);
    // The amount is cleared after use, so a modulator has to write it again before each sample.
    EXPECT_EQ(osc.fmAmount, 0.0f);

    auto broken = preparedOscillator(176400.0, std::numeric_limits<float>::quiet_NaN());
    // A NaN frequency fails the comparison with half the rate, so the partials get target 0 rather
    // than NaN. A thousand samples include over sixty table updates.
    for (int i = 0; i < 1000; ++i)
    {
        const float v = broken.processSample();
        ASSERT_TRUE(std::isfinite(v)) << "sample " << i;
    }
    for (float p : broken.partialPhase)
        EXPECT_TRUE(p >= 0.0f && p < 1.0f);
}

namespace
{
// The oscillator as it was before its partial loops ran in SIMD lanes, kept
// verbatim (but for the name and the clamp switch, which the child process of
// LegacyClampMatchesTheReference turns on) to compare the current one with.
struct ReferencePartialFlutter
{
    std::uint32_t state = 123456789;
    float coefficient = 0.0001f;
    float value = 0.0f;
};

class ReferenceAdditiveOscillator : public Oscillator
{
public:
    static constexpr int kNumPartials = 32;
    // Knee and range add up to 1, so the clipped output approaches but does not pass 1 in
    // magnitude.
    static constexpr float kClipKnee = 0.6534f;
    static constexpr float kClipRange = 0.3466f;
    // A partial below this level is left out of the sum, and its flutter generator does not
    // advance either. A faster version has to skip the same draws to stay in step.
    static constexpr float kSilentAmplitude = 1e-8f;
    // The square of 1e-20 is already below the smallest normal float, so weaker partials are set
    // to 0 before squaring.
    static constexpr float kNegligibleAmplitude = 1e-20f;

    // NaN compares unequal to any frequency, so the first call is sure to compute the partial
    // increments.
    ReferenceAdditiveOscillator()
        : incrementFrequency(std::numeric_limits<float>::quiet_NaN())
    {
        wobbleNoise.state = 12345;
        driftCoefficient.fill(0.0001f);
        for (int i = 0; i < kNumPartials; ++i)
            kDriftScale[static_cast<size_t>(i)] = static_cast<float>(i) / 32.0f;
    }

    // The factor is 2^-31, so the 32-bit range maps onto -1 to 1: a draw of 2^31 gives 0.
    static float unsignedDraw(std::uint32_t& x)
    {
        return static_cast<float>(osmerin::random::xorshift32(x)) * 4.656612873077393e-10f - 1.0f;
    }

    // The integral of softClip. The constant 0.21346578 is half the knee squared, which joins the
    // two parts at the knee; 0.12013156 is the range squared, which makes the derivative of the
    // second part knee + range * tanh(v).
    static float clipAntiderivative(float u)
    {
        const float magnitude = std::abs(u);
        if (magnitude <= kClipKnee)
            return 0.5f * u * u;
        const float a = magnitude - kClipKnee;
        const float v = a / kClipRange;
        return kClipKnee * a + 0.21346578f + 0.12013156f * osmerin::lnCosh(v);
    }

    // Returns a phase in [0, 1) for any input, with 0 for NaN and infinities. The checks after the
    // additions matter for tiny negative values: -1e-9 + 1 rounds to 1.0f, which the floor then
    // takes to 0.
    static float wrapOnce(float p)
    {
        if (! std::isfinite(p))
            return 0.0f;
        if (p >= 1.0f)
            p -= 1.0f;
        if (p < 0.0f)
            p += 1.0f;
        if (! (p >= 0.0f && p < 1.0f))
            p -= std::floor(p);
        return p >= 0.0f && p < 1.0f ? p : 0.0f;
    }

    // Corrects by one turn at most and uses comparisons as numbers, so the loop has no branches.
    // Values it cannot bring into range are left for the check that follows in
    // advancePartialPhaseIncrements.
    static float wrapOnceFast(float p)
    {
        p -= static_cast<float>(p >= 1.0f);
        return p + static_cast<float>(p < 0.0f);
    }

    // Leaves x unchanged up to the knee and bends it with a tanh above. For x = 1 the argument is
    // 1, and the result is 0.6534 + 0.3466 * 0.7616, about 0.917.
    static float softClip(float x)
    {
        const float magnitude = std::abs(x);
        if (magnitude <= kClipKnee)
            return x;
        return std::copysign(kClipKnee + kClipRange * std::tanh((magnitude - kClipKnee) / kClipRange), x);
    }

    void resetPartialPhases()
    {
        for (int i = 0; i < kNumPartials; ++i)
        {
            // Fractions of golden-ratio multiples spread the starting phases: 0.618 for partial 1,
            // 0.236 for partial 2. The partials thus do not peak together at the start of a note.
            const double x = static_cast<double>(i + 1) * 0.6180339887498949;
            partialPhase[static_cast<size_t>(i)] = static_cast<float>(x - std::floor(x));
        }
    }

    void prepare(double newSampleRate) override
    {
        Oscillator::prepare(newSampleRate);
        const float fs = static_cast<float>(newSampleRate);
        const float twoPi = 2.0f * std::numbers::pi_v<float>;
        for (int i = 0; i < kNumPartials; ++i)
        {
            const auto k = static_cast<size_t>(i);
            // Each partial gets its own fixed seed, so the drifts are unrelated to one another yet
            // repeat exactly after each prepare.
            driftNoiseState[k] = 100000u + 7919u * static_cast<std::uint32_t>(i);
            // The coefficient of a one-pole low-pass. Its corner rises from 0.3 Hz for partial 1
            // to about 0.78 Hz for partial 32; the flutter below goes from 1 Hz to about 2.9 Hz.
            driftCoefficient[k] = 1.0f - std::exp(-twoPi * (0.3f + static_cast<float>(i) / 64.0f) / fs);
            driftValue[k] = 0.0f;
            flutter[k] = { 200000u + 6271u * static_cast<std::uint32_t>(i),
                           1.0f - std::exp(-twoPi * (1.0f + static_cast<float>(i) / 16.0f) / fs), 0.0f };
        }
        resetPartialPhases();
        amplitude.fill(0.0f);
        targetAmplitude.fill(0.0f);
        amplitudeStep.fill(0.0f);
        // From here on the drift and flutter run. An oscillator that was never prepared plays
        // without either.
        prepared = true;
        updateCounter = 0;
        normaliser = 0.0f;
        firstUpdate = true;
        amplitudesDirty = true;
        incrementFrequency = std::numeric_limits<float>::quiet_NaN();
        lastClipInput = 0.0f;
    }

    // Starts a new note but leaves the drift, the flutter and the random states as they are, so
    // consecutive notes do not repeat the same movement.
    void reset() override
    {
        phase = 0.0;
        wrapped = false;
        wrapOvershoot = 0.0;
        resetPartialPhases();
        amplitude.fill(0.0f);
        targetAmplitude.fill(0.0f);
        amplitudeStep.fill(0.0f);
        updateCounter = 0;
        normaliser = 0.0f;
        firstUpdate = true;
        amplitudesDirty = true;
        incrementFrequency = std::numeric_limits<float>::quiet_NaN();
        wobbleNoise.counter = 0;
        wobbleNoise.rows.fill(0.0f);
        wobble = 0.0f;
        lastClipInput = 0.0f;
    }

    // Works from the slowest-changing values to the fastest: window, tilt and stretch when marked
    // dirty, wobble gains when the wobble has changed, and the fade on each call. Whoever changes
    // centre, width, tilt or stretch has to set amplitudesDirty.
    void updateWindowAmplitudes(float f)
    {
        if (amplitudesDirty)
        {
            const float w = std::max(0.15f, width * 0.5f);
            for (int i = 0; i < kNumPartials; ++i)
            {
                const auto k = static_cast<size_t>(i);
                const float n = static_cast<float>(i + 1);
                const float d = n - center;
                // The window falls off more slowly below the centre than above it. The floor of
                // 0.15 on w keeps sigma positive at width 0.
                const float sigma = d < 0.0f ? 1.3f * w : 0.85f * w;
                window[k] = std::exp(-(d * d) / (2.0f * sigma * sigma));
                log2Index[k] = std::log2(n);
                // Tilt is a gain in decibels proportional to the octave above partial 1. Partial
                // 32 is five octaves up, so tilt 1 raises it by 6 dB.
                tiltGain[k] = std::abs(tilt) > 1e-6f ? std::pow(10.0f, 6.0f * tilt * std::log2(n) / 5.0f / 20.0f) : 1.0f;
                stretchFactor[k] = 1.0f + static_cast<float>(i) * stretch * 0.001f;
            }
            amplitudesDirty = false;
            wobbleGainsStale = true;
            // The increments include the stretch factors, so they have to be recomputed even if
            // the frequency stays the same.
            incrementFrequency = std::numeric_limits<float>::quiet_NaN();
        }

        if (! (wobble == wobbleGainSource) || wobbleGainsStale)
        {
            for (int i = 0; i < kNumPartials; ++i)
            {
                const auto k = static_cast<size_t>(i);
                wobbleGain[k] = std::abs(wobble) > 1e-6f ? std::pow(10.0f, wobble * log2Index[k] / 5.0f / 20.0f) : 1.0f;
            }
            wobbleGainSource = wobble;
            wobbleGainsStale = false;
        }

        const float fs = static_cast<float>(sampleRate);
        const float hostNyquist = fs / 8.0f;
        float sum = 0.0f;
        for (int i = 0; i < kNumPartials; ++i)
        {
            const auto k = static_cast<size_t>(i);
            const float fn = static_cast<float>(i + 1) * f * stretchFactor[k];
            float target = 0.0f;
            if (fn < fs * 0.5f)
            {
                float a = window[k] * tiltGain[k] * wobbleGain[k];
                if (a < kNegligibleAmplitude)
                    a = 0.0f;
                // Summed before the fade is applied, so the normaliser does not depend on how far
                // a partial has faded.
                sum += a * a;
                if (fn >= hostNyquist)
                    target = 0.0f;
                else if (fn > 0.85f * hostNyquist)
                    target = a * (std::cos((fn - 0.85f * hostNyquist) / (0.15f * hostNyquist) * std::numbers::pi_v<float>) + 1.0f) * 0.5f;
                else
                    target = a;
            }
            targetAmplitude[k] = target;
            // The ramp starts from the amplitude reached so far and takes sixteen samples, the
            // interval between updates, so a new target causes no jump.
            amplitudeStep[k] = (target - amplitude[k]) / 16.0f;
        }
        normaliser = std::max(1e-6f, std::sqrt(sum));
    }

    void advancePartialPhaseIncrements(float f)
    {
        // Written as a negated equality so that NaN also counts as changed, both for a NaN
        // frequency and for the marker set elsewhere.
        if (! (f == incrementFrequency))
        {
            const float fs = static_cast<float>(sampleRate);
            for (int i = 0; i < kNumPartials; ++i)
            {
                const auto k = static_cast<size_t>(i);
                partialIncrement[k] = static_cast<float>(i + 1) * f * stretchFactor[k] / fs;
            }
            incrementFrequency = f;
        }
        if (prepared)
        {
            for (size_t k = 0; k < kNumPartials; ++k)
            {
                const float u = unsignedDraw(driftNoiseState[k]);
                driftValue[k] += driftCoefficient[k] * (u - driftValue[k]);
                // The drift scale is 0 for partial 1 and rises to 31/32, so the fundamental stays
                // in tune. The brackets fix the order of the additions, and with it the rounding
                // that the comparison depends on.
                const float p = partialPhase[k] + (partialIncrement[k] + kDriftScale[k] * (driftValue[k] * 0.005f));
                partialPhase[k] = wrapOnceFast(p);
            }
        }
        else
        {
            for (size_t k = 0; k < kNumPartials; ++k)
                partialPhase[k] = wrapOnceFast(partialPhase[k] + partialIncrement[k]);
        }
        // Runs after the fast wrap and repairs what it missed, such as a NaN, a step of more than
        // one turn, or a sum rounded to exactly 1.
        for (auto& p : partialPhase)
            if (! (p >= 0.0f && p < 1.0f))
                p = wrapOnce(p);
    }

    float processSample() override
    {
        const float fs = static_cast<float>(sampleRate);
        double increment = phaseIncrement;
        float f = frequency;
        if (std::abs(fmAmount) > 1e-7f)
        {
            f = f * (1.0f + fmAmount);
            // The limits apply only to a modulated frequency; without modulation the value set by
            // setFrequency is used as it is.
            f = f < 20.0f ? 20.0f : std::min(f, fs * 0.5f);
            increment = static_cast<double>(f) / sampleRate;
        }

        if (updateCounter == 0 || firstUpdate)
        {
            updateWindowAmplitudes(f);
            firstUpdate = false;
        }
        updateCounter = (updateCounter + 1) % 16;

        const auto& sine = getSineTable();
        float sum = 0.0f;
        for (int i = 0; i < kNumPartials; ++i)
        {
            const auto k = static_cast<size_t>(i);
            // The ramp advances before the silence test, so a partial starting from 0 can rise
            // above the limit.
            amplitude[k] += amplitudeStep[k];
            if (amplitude[k] < kSilentAmplitude)
                continue;
            // Reads the 4096-entry sine table with linear interpolation. The mask on the second
            // index lets the last entry blend into the first.
            const float x = partialPhase[k] * 4096.0f;
            const int index = static_cast<int>(x);
            const float t = x - static_cast<float>(index);
            const float a = sine[static_cast<size_t>(index & 4095)];
            const float b = sine[static_cast<size_t>((index + 1) & 4095)];
            float m = 1.0f;
            if (prepared)
            {
                auto& fl = flutter[k];
                fl.value += fl.coefficient * (unsignedDraw(fl.state) - fl.value);
                // With the flutter value between -1 and 1, the amplitude moves by at most 0.01035,
                // about 1%.
                m = 1.0f + 0.3f * 0.0345f * fl.value;
            }
            sum += amplitude[k] * (a + (b - a) * t) * m;
        }

        const float x = sum / normaliser;
        float y = 0.0f;
        if (legacyClamp)
        {
            y = std::clamp(x, -1.0f, 1.0f);
        }
        else
        {
            const float x1 = lastClipInput;
            const float difference = x - x1;
            const float middle = 0.5f * (x + x1);
            const float clippedMiddle = softClip(middle);
            // The midpoint is used only if the step is small and its product with the midpoint
            // value is below 1e-7. At a midpoint of 0.5, a step of 1.5e-7 gives 7.5e-8 and
            // qualifies, whereas 9.99e-4 goes through the quotient.
            if (std::abs(difference) < 0.001f && std::abs(difference * clippedMiddle) < 1e-7f)
                y = clippedMiddle;
            else
                y = osmerin::regularisedQuotient(clipAntiderivative(x) - clipAntiderivative(x1), clippedMiddle, difference);
            lastClipInput = x;
        }

        advancePhase(increment);
        if (wrapped)
        {
            // A completed cycle of the main phase shifts each partial by a random amount that
            // grows with the square root of its number: up to 1.59e-4 of a cycle for partial 1 and
            // four times that for partial 16.
            for (int i = 0; i < kNumPartials; ++i)
            {
                const auto k = static_cast<size_t>(i);
                const float r = osmerin::random::signedDraw(cycleJitterState);
                partialPhase[k] = wrapOnce(partialPhase[k] + r * std::sqrt(static_cast<float>(i + 1)) * 1.59e-4f);
            }
            // The new wobble reaches the sound at the next table update, up to sixteen samples
            // later.
            wobble = wobbleNoise.nextSample() * 0.5f;
        }
        // Comes after the jitter and takes the modulated frequency, so partials and main phase
        // move at the same pitch.
        advancePartialPhaseIncrements(f);
        fmAmount = 0.0f;
        return y;
    }

    bool legacyClamp = AdditiveOscillator::diagLegacyOutputClamp;
    std::array<float, kNumPartials> kDriftScale {};
    float lastClipInput = 0.0f;
    float center = 1.0f;
    float width = 4.0f;
    float tilt = 0.0f;
    float stretch = 0.0f;
    float fmAmount = 0.0f;
    std::uint32_t cycleJitterState = 67890;
    PinkNoiseCycle wobbleNoise;
    float wobble = 0.0f;
    std::array<std::uint32_t, kNumPartials> driftNoiseState {};
    std::array<float, kNumPartials> driftCoefficient {};
    std::array<float, kNumPartials> driftValue {};
    std::array<ReferencePartialFlutter, kNumPartials> flutter {};
    bool prepared = false;
    std::array<float, kNumPartials> partialPhase {};
    std::array<float, kNumPartials> amplitude {};
    std::array<float, kNumPartials> targetAmplitude {};
    std::array<float, kNumPartials> amplitudeStep {};
    int updateCounter = 0;
    float normaliser = 0.0f;
    bool firstUpdate = true;
    std::array<float, kNumPartials> window {};
    std::array<float, kNumPartials> tiltGain {};
    std::array<float, kNumPartials> log2Index {};
    std::array<float, kNumPartials> stretchFactor {};
    std::array<float, kNumPartials> partialIncrement {};
    bool amplitudesDirty = true;
    // The frequency the stored increments belong to; NaN marks them as out of date.
    float incrementFrequency;
    std::array<float, kNumPartials> wobbleGain {};
    float wobbleGainSource = 0.0f;
    bool wobbleGainsStale = true;
};

// One setting, played as the slot plays an oscillator: four sub-samples per
// host sample, a frequency set before each, note starts with the slot's
// partial phase offset and onset warm-up, and parameter moves mid-note.
struct ReferenceCase
{
    const char* name;
    double rate;
    float frequency;
    float centre, width, tilt, stretch;
    float fmDepth;   // fmAmount = depth·sin(2π·fmRate·t)
    float fmRate;
    float drift;     // relative random walk of the frequency per host sample
    bool prepared;
};

// The cases aim at particular branches. A depth of 3 takes 200 Hz down to 200 * (1 - 3) = -400,
// which ends at the 20 Hz floor, and 5e-8 lies under the 1e-7 limit and must have no effect. The
// unprepared case runs without drift and flutter.
const ReferenceCase kReferenceCases[] {
    { "defaults at 440 Hz", 176400.0, 440.0f, 1.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true },
    { "20 Hz, wide window", 176400.0, 20.0f, 16.0f, 32.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, true },
    { "bright tilt and stretch", 176400.0, 220.0f, 8.0f, 12.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, true },
    { "dark tilt, negative stretch", 176400.0, 110.0f, 3.0f, 1.0f, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f, true },
    { "narrowest window", 176400.0, 330.0f, 32.0f, 0.0f, 0.0f, 0.3f, 0.0f, 0.0f, 0.0f, true },
    { "partials through the fade band", 176400.0, 3000.0f, 4.0f, 32.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, true },
    { "fundamental in the fade band", 176400.0, 20000.0f, 1.0f, 8.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, true },
    { "above the host Nyquist frequency", 176400.0, 30000.0f, 1.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true },
    { "above half the running rate", 176400.0, 100000.0f, 1.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true },
    { "FM sweeping the band", 176400.0, 1000.0f, 2.0f, 16.0f, 0.0f, 0.0f, 0.9f, 300.0f, 0.0f, true },
    { "FM held at 20 Hz and at half the rate", 176400.0, 200.0f, 1.0f, 6.0f, -0.3f, 0.0f, 3.0f, 50.0f, 0.0f, true },
    { "FM below its threshold", 176400.0, 440.0f, 1.0f, 4.0f, 0.0f, 0.0f, 5e-8f, 10.0f, 0.0f, true },
    { "drifting frequency", 176400.0, 440.0f, 5.0f, 8.0f, 0.2f, 0.15f, 0.0f, 0.0f, 0.002f, true },
    { "FM and drift at 48 kHz", 192000.0, 880.0f, 6.0f, 10.0f, -0.5f, -0.4f, 0.05f, 5.0f, 0.001f, true },
    { "unprepared", 44100.0, 440.0f, 1.0f, 4.0f, 0.0f, 0.0f, 0.2f, 3.0f, 0.0f, false },
    { "not a number", 176400.0, std::numeric_limits<float>::quiet_NaN(), 1.0f, 4.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true },
};

constexpr int kHostSamples = 15000;
// 15000 host samples make three notes. The parameter moves every 1700 do not line up with the note
// starts, so they land in the middle of notes.
constexpr int kNoteInterval = 5000;
constexpr int kParameterInterval = 1700;
constexpr int kSub = AdditiveOscillator::kSubSamples;

// What the slot reads of an oscillator after each sub-sample.
struct SubSampleRecord
{
    float out;
    bool wrapped;
    double wrapOvershoot;
    double phase;
};

float wrapPartialPhase(float p)
{
    if (! std::isfinite(p))
        return 0.0f;
    // Uses floor rather than a single subtraction because a start offset can span several turns:
    // partial 32 with offset 0.3 moves by 9.6.
    if (p >= 1.0f || p < 0.0f)
        p -= std::floor(p);
    return p >= 0.0f && p < 1.0f ? p : 0.0f;
}

// The slot's onset sum of the warm-up.
template <typename Osc>
float onsetSum(const Osc& osc)
{
    const auto& sine = getSineTable();
    float sum = 0.0f;
    for (size_t k = 0; k < 32; ++k)
    {
        const float amplitude = osc.amplitude[k];
        const float phase = osc.partialPhase[k];
        // Skips the partials the oscillator itself would skip; the negated comparison drops a NaN
        // amplitude too.
        if (! (amplitude >= 1e-8f) || ! std::isfinite(phase))
            continue;
        const float x = phase * 4096.0f;
        const float whole = std::floor(x);
        const int index = static_cast<int>(whole) & 4095;
        const float a = sine[static_cast<size_t>(index)];
        const float b = sine[static_cast<size_t>((index + 1) & 4095)];
        sum += amplitude * (a + (b - a) * (x - whole));
    }
    return sum;
}

// Drives an oscillator through a case.  renderHostSample(f, fm or null,
// records) renders four sub-samples.
template <typename Osc, typename Render>
std::vector<SubSampleRecord> play(Osc& osc, const ReferenceCase& c, Render&& renderHostSample)
{
    osc.center = c.centre;
    osc.width = c.width;
    osc.tilt = c.tilt;
    osc.stretch = c.stretch;
    if (c.prepared)
        osc.prepare(c.rate);
    std::vector<SubSampleRecord> records(static_cast<size_t>(kHostSamples * kSub));
    std::uint32_t walkState = 4242;
    float walk = 0.0f;
    for (int h = 0; h < kHostSamples; ++h)
    {
        // Notes 0, 1 and 2 start with phase offsets 0, 0.15 and 0.3. The reset has to come first,
        // since it would erase the offsets.
        if (h % kNoteInterval == 0)
        {
            const int note = h / kNoteInterval;
            if (note > 0)
                osc.reset();
            const float offset = 0.15f * static_cast<float>(note);
            osc.phase = static_cast<double>(offset);
            if (offset > 0.000001f)
                for (size_t k = 0; k < 32; ++k)
                    osc.partialPhase[k] = wrapPartialPhase(osc.partialPhase[k] + static_cast<float>(k + 1) * offset);
            // Only note 1 is odd. Its centre and width stay in force for note 2, because reset
            // does not restore them.
            if (note % 2 == 1)
            {
                osc.center = std::min(32.0f, c.centre + 2.5f);
                osc.width = c.width * 0.5f;
                osc.amplitudesDirty = true;
            }
            // The slot's warm-up on every other note.
            if (note == 1)
            {
                osc.setFrequency(c.frequency);
                osc.updateWindowAmplitudes(osc.frequency);
                // Starts the note at full amplitude instead of ramping from silence. The next
                // sample recomputes the targets, finds no distance left to cover and keeps the
                // steps at zero.
                osc.amplitude = osc.targetAmplitude;
                osc.amplitudeStep.fill(0.0f);
                // Gives the clip the level at which the note begins; from 0 its first output would
                // average over a jump that is not in the signal.
                osc.lastClipInput = onsetSum(osc) / osc.normaliser;
            }
            // One sample outside the groups of four (a mode morph's render
            // leaves the slot so): the target updates then fall inside them.
            if (note == 2)
                osc.processSample();
        }
        if (h % kParameterInterval == kParameterInterval - 1)
        {
            osc.tilt = std::clamp(osc.tilt + 0.25f, -1.0f, 1.0f);
            osc.stretch = -osc.stretch;
            osc.amplitudesDirty = true;
        }
        // The fixed seed yields the same walk in each call, so both oscillators receive identical
        // frequencies.
        walk += c.drift * osmerin::random::signedDraw(walkState);
        const float f = c.frequency * (1.0f + walk);
        float fm[kSub];
        for (int i = 0; i < kSub; ++i)
        {
            const double t = static_cast<double>(h * kSub + i) / c.rate;
            fm[i] = c.fmDepth * static_cast<float>(std::sin(2.0 * std::numbers::pi * c.fmRate * t));
        }
        // A null pointer stands for no modulation and exercises that path in both renderers,
        // instead of passing four zeros.
        renderHostSample(f, c.fmDepth != 0.0f ? fm : nullptr, &records[static_cast<size_t>(h * kSub)]);
    }
    return records;
}

template <typename Osc>
void recordSubSample(const Osc& osc, SubSampleRecord& r)
{
    r.wrapped = osc.wrapped;
    r.wrapOvershoot = osc.wrapOvershoot;
    r.phase = osc.phase;
}

// The slot's loop before the batch: one processSample per sub-sample.
template <typename Osc>
auto perSampleRenderer(Osc& osc)
{
    // The closure holds a reference to the oscillator, which must outlive it. The modulation is
    // written inside the loop because each sample clears it.
    return [&osc](float f, const float* fm, SubSampleRecord* r) {
        for (int i = 0; i < kSub; ++i)
        {
            if (fm != nullptr)
                osc.fmAmount = fm[i];
            osc.setFrequency(f);
            r[i].out = osc.processSample();
            recordSubSample(osc, r[i]);
        }
    };
}

bool sameFloat(float a, float b)
{
    // Accepts equal bits, equal values (so +0 matches -0) and any two NaNs, whose payload may
    // depend on the instructions used.
    return std::memcmp(&a, &b, sizeof a) == 0 || (a == b) || (std::isnan(a) && std::isnan(b));
}

// The first difference of the renders and of the final states, or "".
std::string firstDifference(const std::vector<SubSampleRecord>& expected, const std::vector<SubSampleRecord>& actual,
                            const ReferenceAdditiveOscillator& ref, const AdditiveOscillator& osc)
{
    for (size_t n = 0; n < expected.size(); ++n)
    {
        const auto& e = expected[n];
        const auto& a = actual[n];
        if (! sameFloat(e.out, a.out) || e.wrapped != a.wrapped || ! (e.wrapOvershoot == a.wrapOvershoot)
            || ! (e.phase == a.phase))
            return "sub-sample " + std::to_string(n) + ": output " + std::to_string(e.out) + " expected, "
                   + std::to_string(a.out) + " rendered";
    }
    // Compares the state as well, since a generator or phase that has gone astray may not yet have
    // changed an output. The reference keeps flutter as one struct per partial, the oscillator as
    // arrays, hence the different indexing.
    for (size_t k = 0; k < 32; ++k)
    {
        if (! sameFloat(ref.partialPhase[k], osc.partialPhase[k]) || ! sameFloat(ref.amplitude[k], osc.amplitude[k])
            || ! sameFloat(ref.amplitudeStep[k], osc.amplitudeStep[k]) || ref.flutter[k].state != osc.flutter.state[k]
            || ! sameFloat(ref.flutter[k].value, osc.flutter.value[k]) || ref.driftNoiseState[k] != osc.driftNoiseState[k]
            || ! sameFloat(ref.driftValue[k], osc.driftValue[k]) || ! sameFloat(ref.partialIncrement[k], osc.partialIncrement[k]))
            return "final state of partial " + std::to_string(k + 1);
    }
    if (ref.cycleJitterState != osc.cycleJitterState || ref.wobbleNoise.state != osc.wobbleNoise.state
        || ! sameFloat(ref.wobble, osc.wobble) || ! sameFloat(ref.normaliser, osc.normaliser)
        || ! sameFloat(ref.lastClipInput, osc.lastClipInput) || ref.updateCounter != osc.updateCounter)
        return "final state of the oscillator";
    return "";
}

class AdditiveOscillatorReference : public ::testing::Test
{
protected:
    // Runs even when an assertion ends a test early, so a forced target does not carry over into
    // other tests.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

// The arithmetic is the reference's operation for operation, so every target
// must reproduce it bit for bit, one sample at a time and four at once.
TEST_F(AdditiveOscillatorReference, MatchesTodaysOscillatorOnEveryTarget)
{
    // Listed once: once a target is set for the test, the list holds that
    // target alone.
    const auto targets = hwy::SupportedAndGeneratedTargets();
    for (const auto& c : kReferenceCases)
    {
        ReferenceAdditiveOscillator ref;
        // Rendered once per case, outside the target loop: this code is scalar and does not depend
        // on the chosen target. Its final state stays available for the comparisons below.
        const auto expected = play(ref, c, perSampleRenderer(ref));
        for (const auto target : targets)
        {
            hwy::SetSupportedTargetsForTest(target);
            {
                AdditiveOscillator osc;
                const auto actual = play(osc, c, perSampleRenderer(osc));
                EXPECT_EQ(firstDifference(expected, actual, ref, osc), "")
                    << c.name << ", " << hwy::TargetName(target) << ", per sample";
            }
            {
                AdditiveOscillator osc;
                const auto actual = play(osc, c, [&osc](float f, const float* fm, SubSampleRecord* r) {
                    float out[kSub];
                    // The callback copies phase and wrap data for each sub-sample, because the
                    // oscillator's fields are overwritten by the next one. The four outputs are
                    // read after the call.
                    osc.processSubSamples(f, fm, out, [&](int i) { recordSubSample(osc, r[i]); });
                    for (int i = 0; i < kSub; ++i)
                        r[i].out = out[i];
                });
                EXPECT_EQ(firstDifference(expected, actual, ref, osc), "")
                    << c.name << ", " << hwy::TargetName(target) << ", four sub-samples at once";
            }
        }
    }
}

// The output clip of four samples at once against the reference's clip one
// sample at a time, over a dense sweep: ramps from levels all through
// [-6, 6] (the knee, and the asymptote of ln cosh past 4.12) whose steps
// straddle both midpoint thresholds, jumps, and non-finite samples.
TEST_F(AdditiveOscillatorReference, ClipOfFourSamplesEqualsTheReferenceClip)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    using Ref = ReferenceAdditiveOscillator;
    // Steps of 9.99e-4, 1e-3 and 1.001e-3 surround the first midpoint limit. The smaller ones
    // cross the limit on the product at a level that depends on the clipped value.
    const float steps[] = { 0.0f, 1e-9f, 1.5e-7f, 2e-5f, 9.99e-4f, 1e-3f, 1.001e-3f, 0.03f, 0.9f };
    std::vector<float> input;
    for (float level = -6.0f; level <= 6.0f; level += 0.00073f)
        for (const float step : steps)
            for (int i = 0; i < 4; ++i)
                input.push_back(level + static_cast<float>(i) * step);
    std::uint32_t noise = 99u;
    for (int n = 0; n < 40000; ++n)
    {
        noise = osmerin::random::xorshift32(noise);
        // Odd runs shift the ramps against the groups of four.
        const int length = 1 + static_cast<int>(noise % 7);
        // Separate bit fields of one draw choose the length, the start between -5 and 5, the step
        // and its sign, so the sequence is the same in each run.
        const float start = (static_cast<float>((noise >> 3) & 0xffffu) / 32768.0f - 1.0f) * 5.0f;
        const float step = steps[(noise >> 19) % 9] * ((noise & 0x80000000u) != 0 ? -1.0f : 1.0f);
        for (int i = 0; i < length; ++i)
            input.push_back(start + static_cast<float>(i) * step);
        // Forty times over, NaN, infinities, signed zeros and huge values are placed among the
        // ordinary ramps, at changing positions within a group of four.
        if (n % 1000 == 500)
            for (const float v : { kNaN, 0.3f, kInf, -kInf, -0.0f, 0.0f, 1e30f, -1e30f })
                input.push_back(v);
    }
    // Drops the incomplete group at the end, as the loop below reads four inputs at a time.
    input.resize(input.size() / 4 * 4);

    std::vector<float> expected(input.size());
    // Begins at 0 to match the clip memory of a new oscillator.
    float last = 0.0f;
    for (size_t n = 0; n < input.size(); ++n)
    {
        const float x = input[n];
        if (AdditiveOscillator::diagLegacyOutputClamp)
        {
            expected[n] = std::clamp(x, -1.0f, 1.0f);
            // In clamp mode the clip keeps no memory, so last is left at 0, which the final check
            // expects.
            continue;
        }
        const float difference = x - last;
        const float clippedMiddle = Ref::softClip(0.5f * (x + last));
        if (std::abs(difference) < 0.001f && std::abs(difference * clippedMiddle) < 1e-7f)
            expected[n] = clippedMiddle;
        else
            expected[n] = osmerin::regularisedQuotient(Ref::clipAntiderivative(x) - Ref::clipAntiderivative(last),
                                                       clippedMiddle, difference);
        last = x;
    }

    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        // A new oscillator per target starts with fresh clip memory. That memory then carries over
        // from one group of four to the next, so the groups must be fed in order.
        AdditiveOscillator osc;
        for (size_t n = 0; n < input.size(); n += 4)
        {
            const float x[kSub] { input[n], input[n + 1], input[n + 2], input[n + 3] };
            float y[kSub];
            osc.clipSubSamples(x, y);
            for (size_t i = 0; i < 4; ++i)
                ASSERT_TRUE(sameFloat(y[i], expected[n + i]))
                    << hwy::TargetName(target) << ", sample " << n + i << ": input " << input[n + i] << ", output " << y[i]
                    << " against " << expected[n + i];
        }
        EXPECT_TRUE(sameFloat(osc.lastClipInput, AdditiveOscillator::diagLegacyOutputClamp ? 0.0f : last));
    }
}

// The clamp switch is read once per process: a child process runs the
// comparison with it on.
TEST(AdditiveOscillatorLegacyClamp, MatchesTheReferenceInAChildProcess)
{
    // Also prevents endless nesting, since a child started with the switch on would stop here.
    if (AdditiveOscillator::diagLegacyOutputClamp)
        GTEST_SKIP() << "the clamp is on in this process; the main comparison covers it";
    // The link /proc/self/exe exists on Linux and names the running test binary, wherever it was
    // started from.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    // The filter selects the two fixture tests above and not this one. The quotes keep a path with
    // spaces in one piece, and the child's output is discarded.
    const std::string command = "OSMERIN_ADDITIVE_LEGACY_CLAMP=1 '" + self.string()
                                + "' --gtest_filter=AdditiveOscillatorReference.* > /dev/null 2>&1";
    // The child exits with a non-zero status when one of its tests fails; the printed command
    // allows the run to be repeated by hand.
    EXPECT_EQ(std::system(command.c_str()), 0) << "failed: " << command;
}
} // namespace
