// The antiderivative step with the fast tanh for its midpoint, against the
// libm form it replaced, over a dense grid of inputs and steps.
#include "dsp/Antiderivative.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// The step as it was, with libm's tanh.
float referenceTanhAntiderivativeStep(float x, float previous)
{
    const float d = x - previous;
    const float m = std::tanh((x + previous) * 0.5f);
    if (std::abs(d) < 0.001f && std::abs(d * m) < 1.0e-7f)
        return m;
    return osmerin::regularisedQuotient(osmerin::lnCosh(x) - osmerin::lnCosh(previous), m, d);
}

float ulpOf(float v)
{
    const float a = std::abs(v);
    return std::nextafter(a, std::numeric_limits<float>::infinity()) - a;
}

// The midpoint moves by a few ulp, and reaches the output scaled by
// e / (d + e) <= 1; the one place the two may part further is a step right at
// the threshold |d m| = 1e-7 that picks the midpoint, where they may take
// different branches.
TEST(AntiderivativeTest, TanhStepMatchesTheLibmFormWithinTheMidpointsUlps)
{
    int compared = 0;
    int branchFlips = 0;
    double worstUlps = 0.0;
    float worstX = 0.0f, worstPrevious = 0.0f;
    for (int i = 0; i <= 2048; ++i)
    {
        const float x = -8.0f + 16.0f * static_cast<float>(i) / 2048.0f;
        for (int j = 0; j < 1024; ++j)
        {
            // Steps from 1e-9 to 10, either sign, log-spaced.
            const float magnitude = std::pow(10.0f, -9.0f + 10.0f * static_cast<float>(j >> 1) / 511.0f);
            const float previous = x - ((j & 1) ? magnitude : -magnitude);
            const float d = x - previous;
            const float oldMid = std::tanh((x + previous) * 0.5f);
            const float newMid = osmerin::fastmath::tanh((x + previous) * 0.5f);
            const bool oldTakesMid = std::abs(d) < 0.001f && std::abs(d * oldMid) < 1.0e-7f;
            const bool newTakesMid = std::abs(d) < 0.001f && std::abs(d * newMid) < 1.0e-7f;
            if (oldTakesMid != newTakesMid)
            {
                ++branchFlips;
                EXPECT_NEAR(std::abs(d * oldMid), 1.0e-7f, 1.0e-12f) << "x " << x << ", previous " << previous;
                continue;
            }
            const float expected = referenceTanhAntiderivativeStep(x, previous);
            const float y = osmerin::tanhAntiderivativeStep(x, previous);
            const double ulps = std::abs(static_cast<double>(y) - expected) / (ulpOf(oldMid) + ulpOf(expected));
            ++compared;
            if (ulps > worstUlps)
            {
                worstUlps = ulps;
                worstX = x;
                worstPrevious = previous;
            }
        }
    }
    EXPECT_LE(worstUlps, 4.0) << "at x " << worstX << ", previous " << worstPrevious;
    EXPECT_LT(branchFlips, compared / 10000) << "midpoint branch taken differently too often";
}

} // namespace
