#include "oscillators/AdditiveOscillator.h"

#include "support/AliasingProbe.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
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
