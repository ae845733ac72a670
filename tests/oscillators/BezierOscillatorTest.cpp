#include "oscillators/BezierOscillator.h"

#include "support/AliasingProbe.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using osmerin::test::kAliasingFrequencies;
using osmerin::test::kAliasingRate;

const char* shapeName(SubShape s)
{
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
    osc.prepare(rate);
    osc.setFrequency(static_cast<float>(frequency));
    return osc;
}

// The same drawn cycle sampled without any correction.
double naiveAliasing(SubShape shape, float warmth, double frequency)
{
    auto osc = steadyOscillator(shape, warmth, frequency);
    const double increment = frequency / kAliasingRate;
    long long n = 0;
    return osmerin::test::measureAliasing(
        [&] {
            const double x = static_cast<double>(n++) * increment;
            osc.phase = x - std::floor(x);
            return osc.peekSample();
        },
        kAliasingRate, frequency);
}

double correctedAliasing(SubShape shape, float warmth, double frequency, bool steady = true)
{
    auto osc = steadyOscillator(shape, warmth, frequency);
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
            EXPECT_LE(corrected, std::max(naive - 30.0, kFloorDb)) << label;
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
            osc.morphAmount = 0.5f;
            const double blended = osmerin::test::measureAliasing([&] { return osc.processSample(); }, kAliasingRate, f);
            std::printf("VA blend %-8s->next 0.5 %8.2f Hz  corrected %7.1f dBc\n", shapeName(shape), f, blended);
            EXPECT_LE(blended, -80.0) << shapeName(shape) << " at " << f << " Hz";
        }
}
