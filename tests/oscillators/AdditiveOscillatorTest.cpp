#include "oscillators/AdditiveOscillator.h"

#include "support/AliasingProbe.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace
{
using osmerin::test::kAliasingFrequencies;
using osmerin::test::kAliasingRate;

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
    osc.driftCoefficient.fill(0.0f);
    for (auto& f : osc.flutter)
        f.coefficient = 0.0f;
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
        auto osc = preparedOscillator(kAliasingRate, static_cast<float>(f), 1.0f, c.width);
        silenceMovement(osc);
        const double faded = osmerin::test::measureAliasing([&] { return osc.processSample(); }, kAliasingRate, f);
        auto moving = preparedOscillator(kAliasingRate, static_cast<float>(f), 1.0f, c.width);
        const double withMovement = osmerin::test::measureAliasing([&] { return moving.processSample(); }, kAliasingRate, f);

        // Naive: the same 32 windowed partials summed at every frequency.
        auto reference = preparedOscillator(kAliasingRate, static_cast<float>(f), 1.0f, c.width);
        reference.updateWindowAmplitudes(static_cast<float>(f));
        long long n = 0;
        const double naive = osmerin::test::measureAliasing(
            [&] {
                const double t = static_cast<double>(n++) / kAliasingRate;
                double sum = 0.0, norm = 0.0;
                for (int k = 0; k < AdditiveOscillator::kNumPartials; ++k)
                {
                    const double a = reference.window[static_cast<size_t>(k)];
                    sum += a * std::sin(2.0 * std::numbers::pi * (k + 1) * f * t);
                    norm += a * a;
                }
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
    const float h = 176400.0f / 8.0f;
    const float a1 = wide.window[0];
    EXPECT_NEAR(wide.targetAmplitude[0], a1 * (std::cos((21000.0f - 0.85f * h) / (0.15f * h) * std::numbers::pi_v<float>) + 1.0f) / 2.0f, 1e-6f);
    EXPECT_EQ(wide.targetAmplitude[1], 0.0f);
    EXPECT_EQ(wide.targetAmplitude[4], 0.0f) << "105 kHz is above half the running rate";
    EXPECT_NEAR(wide.normaliser, std::sqrt(wide.window[0] * wide.window[0] + wide.window[1] * wide.window[1]
                                           + wide.window[2] * wide.window[2] + wide.window[3] * wide.window[3]), 1e-6f);
}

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
    osc.firstUpdate = false;
    osc.updateCounter = 5;
    osc.amplitude.fill(0.0f);
    osc.amplitudeStep.fill(0.0f);
    osc.amplitude[0] = std::abs(x);
    osc.partialPhase[0] = x < 0.0f ? 0.75f : 0.25f;
    osc.normaliser = 1.0f;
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
    EXPECT_EQ(AdditiveOscillator::diagLegacyOutputClamp, legacy != nullptr && legacy[0] == '1');
}

TEST(AdditiveOscillator, FrequencyModulationFloorsAtTwentyHertzAndNothingBecomesNaN)
{
    auto osc = preparedOscillator(176400.0, 440.0f);
    osc.phase = 0.0;
    osc.fmAmount = -0.999f;
    osc.processSample();
    EXPECT_NEAR(osc.phase, 20.0 / 176400.0, 1e-12);
    EXPECT_EQ(osc.fmAmount, 0.0f);

    auto broken = preparedOscillator(176400.0, std::numeric_limits<float>::quiet_NaN());
    for (int i = 0; i < 1000; ++i)
    {
        const float v = broken.processSample();
        ASSERT_TRUE(std::isfinite(v)) << "sample " << i;
    }
    for (float p : broken.partialPhase)
        EXPECT_TRUE(p >= 0.0f && p < 1.0f);
}
