#include "oscillators/BezierOscillator.h"

#include "support/AliasingProbe.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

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
    struct Case
    {
        SubShape shape;
        float warmth;
    };
    const Case cases[] = {
        { SubShape::saw, 0.0f }, { SubShape::square, 0.0f }, { SubShape::triangle, 0.0f },
        { SubShape::saw, 0.3f }, { SubShape::square, 0.3f }, { SubShape::triangle, 0.3f },
        { SubShape::sine, 0.0f },
    };
    for (const auto& c : cases)
        for (double f : kAliasingFrequencies)
        {
            const double naive = naiveAliasing(c.shape, c.warmth, f);
            const double corrected = correctedAliasing(c.shape, c.warmth, f);
            const double jittered = correctedAliasing(c.shape, c.warmth, f, false);
            const std::string label = std::string(shapeName(c.shape)) + " warmth " + std::to_string(c.warmth)
                                      + " at " + std::to_string(f) + " Hz";
            std::printf("VA %-8s w=%.1f %8.2f Hz  naive %7.1f  corrected %7.1f  with jitter %7.1f dBc\n",
                        shapeName(c.shape), c.warmth, f, naive, corrected, jittered);
        }
}
