/*
 * Checks a 63-tap half-band filter that doubles and halves the sample rate: first its taps, then
 * its answer to impulse, constant, silent and sine inputs. Each upsample call turns one sample
 * into two and each decimate call turns two into one, with separate histories kept in one object.
 * The first calls only fill those histories, so the constant and sine tests judge later outputs.
 */
#include "dsp/OversamplingFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{

TEST(OversamplingFilterTest, ImpulseResponseIsTheSymmetricHalfBand)
{
    EXPECT_EQ(OversamplingFilter::tap(31), 0.5f);
    double sum = 0.0;
    for (int k = 0; k < 63; ++k)
    {
        const int d = std::abs(k - 31);
        EXPECT_EQ(OversamplingFilter::tap(k), OversamplingFilter::tap(62 - k)) << "symmetry at " << k;
        // Taps at an even distance from the centre vanish, so apart from the centre only the 32
        // taps at odd distances contribute.
        if (d != 0 && d % 2 == 0)
            EXPECT_EQ(OversamplingFilter::tap(k), 0.0f) << "even distance " << d;
        sum += OversamplingFilter::tap(k);
    }
    EXPECT_NEAR(sum, 0.99999466, 5e-8);
    EXPECT_EQ(OversamplingFilter::tap(30), 0.31688333f);
    EXPECT_EQ(OversamplingFilter::tap(0), -1.9752271e-5f);
}

TEST(OversamplingFilterTest, UpsampledImpulseReproducesTwiceTheTaps)
{
    OversamplingFilter f;
    std::vector<float> out;
    // 40 calls give 80 outputs, enough for the last tap, which lands at index 63.
    for (int n = 0; n < 40; ++n)
    {
        float a, b;
        f.upsample(n == 0 ? 1.0f : 0.0f, a, b);
        out.push_back(a);
        out.push_back(b);
    }
    EXPECT_FLOAT_EQ(out[1], -3.9504542e-5f);
    // The impulse enters as high-rate sample 1 and meets the centre 31 later.
    EXPECT_EQ(out[32], 1.0f);
    for (int k = 0; k < 63; ++k)
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(k + 1)], 2.0f * OversamplingFilter::tap(k)) << "tap " << k;
    EXPECT_EQ(out[0], 0.0f);
}

TEST(OversamplingFilterTest, ConstantInputSettlesOnTheDcGain)
{
    const float c = 0.75f;
    OversamplingFilter f;
    float first = 0, second = 0, decimated = 0;
    for (int n = 0; n < 100; ++n)
    {
        f.upsample(c, first, second);
        decimated = f.decimate(c, c);
    }
    // `first` meets only the centre tap; `second` all the others, whose sum is
    // the DC gain less the centre, so the pair averages the DC gain.
    EXPECT_EQ(first, c);
    // This is about 0.749992, against exactly 2 * 0.5 * 0.75 = 0.75 for first.
    EXPECT_NEAR(second, 2.0f * (0.99999466f - 0.5f) * c, 2e-7f);
    EXPECT_NEAR((first + second) / 2.0f, 0.99999466f * c, 2e-7f);
    EXPECT_NEAR(decimated, 0.99999466f * c, 2e-7f);
}

TEST(OversamplingFilterTest, SilenceGivesExactZeroAndScalingIsExact)
{
    OversamplingFilter silent, unit, scaled;
    for (int n = 0; n < 200; ++n)
    {
        float a, b;
        silent.upsample(0.0f, a, b);
        ASSERT_EQ(a, 0.0f);
        ASSERT_EQ(b, 0.0f);
        ASSERT_EQ(silent.decimate(0.0f, 0.0f), 0.0f);

        const float x = std::sin(0.37f * static_cast<float>(n));
        float ua, ub, sa, sb;
        unit.upsample(x, ua, ub);
        // Scaling by a power of two changes only the exponent, so rounding falls the same way and
        // equality can be exact; a factor such as 3 would need a tolerance.
        scaled.upsample(4.0f * x, sa, sb);
        ASSERT_EQ(sa, 4.0f * ua) << "sample " << n;
        ASSERT_EQ(sb, 4.0f * ub) << "sample " << n;
        ASSERT_EQ(scaled.decimate(4.0f * x, -4.0f * x), 4.0f * unit.decimate(x, -x)) << "sample " << n;
    }
}

// Interpolation of a passband sine matches the ideal band-limited signal: the
// image lies in the stopband and the ripple is negligible.
TEST(OversamplingFilterTest, InterpolatedPassbandSineIsCleanAndDelayed)
{
    OversamplingFilter f;
    const double w = 2.0 * std::numbers::pi * 0.2; // 0.2 of the input rate
    double maxError = 0.0;
    for (int n = 0; n < 2000; ++n)
    {
        float a, b;
        f.upsample(static_cast<float>(std::sin(w * n)), a, b);
        if (n < 100)
            continue;
        // High-rate sample m stands for input time (m - 32) / 2.
        const int m0 = 2 * n;
        // The delay is 16 input samples: for n = 100 the pair stands for the times 84 and 84.5.
        const double ideal0 = std::sin(w * (m0 - 32) / 2.0);
        const double ideal1 = std::sin(w * (m0 + 1 - 32) / 2.0);
        maxError = std::max({ maxError, std::abs(a - ideal0), std::abs(b - ideal1) });
    }
    EXPECT_LT(maxError, 1e-4);
}

TEST(OversamplingFilterTest, DecimatorRejectsTheStopband)
{
    // A tone above 0.25 of the high rate folds back when every second sample is dropped: 0.3 would
    // appear at 0.4 of the output rate. The filter has to remove it first.
    for (double f : { 0.3, 0.35, 0.42, 0.48 }) // of the input (high) rate
    {
        OversamplingFilter filter;
        std::vector<float> out;
        for (int n = 0; n < 4000; ++n)
        {
            const float a = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * (2 * n)));
            const float b = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * (2 * n + 1)));
            out.push_back(filter.decimate(a, b));
        }
        double energy = 0.0;
        for (std::size_t i = 100; i < out.size(); ++i)
            energy += static_cast<double>(out[i]) * out[i];
        // 0.5 is the mean square of a sine of amplitude 1, so the result is in decibels relative
        // to the input.
        const double rmsDb = 10.0 * std::log10(energy / static_cast<double>(out.size() - 100) / 0.5);
        EXPECT_LT(rmsDb, -95.0) << "frequency " << f;
    }
}

} // namespace
