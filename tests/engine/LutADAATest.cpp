/*
 * Checks a table-driven unit that outputs the mean of a curve over the step between two inputs.
 * Its table holds the integral of the curve from 0, sampled at 64 entries per unit over -8 to 8.
 * The tests read that table directly, then call process in pairs: the first call sets the previous
 * input and the second gives the output under test. Expected values come from closed forms, such
 * as ln cosh for tanh, or from the same quotient worked out again on the public table.
 */
#include "engine/LutADAA.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
float tanhCurve(float x)
{
    return std::tanh(x);
}

// The cubic reaches -1 and 1 at the ends of the clamp, so the curve is odd and stays flat outside.
// Its integral inside, c^4 - 1.5c^2, serves as the exact answer in the reconfiguration test.
float shaperCurve(float x)
{
    const float c = std::clamp(x, -1.0f, 1.0f);
    return 4.0f * c * c * c - 3.0f * c;
}

// The voice's slot-sum curve at analog drive d.
void configureDriveCurve(LutADAA& lut, float drive)
{
    // Drive 1 gives x = 0, control points at -+0.333 and gain 1. Drive 5 gives x = 4, q = 1,
    // control points at -+0.75 and gain 1.24^2 = 1.5376.
    const float x = drive - 1.0f;
    const float q = (0.25f * x) * (0.25f * x);
    const float g = (1.0f + 0.06f * x) * (1.0f + 0.06f * x);
    lut.configureBezier(2.0f, -(0.333f + 0.417f * q), 0.333f + 0.417f * q, g);
}
} // namespace

TEST(LutADAA, TableIsZeroAtOriginAndSymmetricForOddCurves)
{
    struct Case
    {
        const char* name;
        void (*configure)(LutADAA&);
    };
    const Case cases[] {
        { "tanh", [](LutADAA& l) { l.configureGeneric(tanhCurve); } },
        { "shaper", [](LutADAA& l) { l.configureGeneric(shaperCurve); } },
        { "bezier drive 1", [](LutADAA& l) { configureDriveCurve(l, 1.0f); } },
        { "bezier drive 5", [](LutADAA& l) { configureDriveCurve(l, 5.0f); } },
    };
    for (const auto& c : cases)
    {
        LutADAA lut;
        c.configure(lut);
        // 1024 intervals need 1025 points. Entry 512 lies at -8 + 512 / 64 = 0, where the integral
        // starts.
        ASSERT_EQ(lut.curveTable.table.size(), 1025u) << c.name;
        EXPECT_EQ(lut.curveTable.table[512], 0.0f) << c.name;
        // The integral of an odd curve is even, so entries at equal distance from 512 must match;
        // the tolerance grows with the summed value.
        for (int j = 1; j <= 512; ++j)
            ASSERT_NEAR(lut.curveTable.table[512 - j], lut.curveTable.table[512 + j], 2e-5f * (1.0f + lut.curveTable.table[512 + j])) << c.name << " j " << j;
    }
}

TEST(LutADAA, TableIntegratesTheCurveByTrapezoids)
{
    LutADAA lut;
    lut.configureGeneric(tanhCurve);
    for (int i = 0; i <= 1024; i += 16)
    {
        const double x = -8.0 + i / 64.0;
        EXPECT_NEAR(lut.curveTable.table[static_cast<std::size_t>(i)], std::log(std::cosh(x)), 2e-4) << "entry " << i;
    }
}

TEST(LutADAA, EvaluateDirectFollowsTheCurveKind)
{
    LutADAA lut;
    lut.configureBezier(2.0f, -0.5f, 0.5f, 1.5f);
    struct Case
    {
        float x;
        float expected;
    };
    // |x * 1.5 / 2| >= 1 is the flat part at +-2; the centre of the Bezier is 0.
    const Case cases[] { { 4.0f / 3.0f, 2.0f }, { 5.0f, 2.0f }, { 100.0f, 2.0f }, { -4.0f / 3.0f, -2.0f }, { -9.0f, -2.0f }, { 0.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_NEAR(lut.evaluateDirect(c.x), c.expected, 1e-6f) << "x " << c.x;

    // Bez(t) at t = 0.75 with P1 = -0.5, P2 = 0.5: x = 2/3.
    const float t = 0.75f, u = 0.25f;
    // By terms: -0.015625 - 0.0703125 + 0.2109375 + 0.421875 = 0.546875, so the expected output is
    // 1.09375.
    const float bez = -(u * u * u) + 3 * u * u * t * -0.5f + 3 * u * t * t * 0.5f + t * t * t;
    EXPECT_NEAR(lut.evaluateDirect(2.0f / 3.0f), 2.0f * bez, 1e-6f);

    lut.configureGeneric([](float x) { return x; });
    EXPECT_EQ(lut.evaluateDirect(12.0f), 8.0f);
    EXPECT_EQ(lut.evaluateDirect(-12.0f), -8.0f);
}

TEST(LutADAA, StepRules)
{
    auto lookup = [](const LutADAA& l, float x) {
        const float pos = (x + 8.0f) * 64.0f;
        // At x = 8 the position is 1024; holding the index at 1023 keeps the read of i + 1 inside
        // the table.
        const int i = std::min(static_cast<int>(pos), 1023);
        const float frac = pos - static_cast<float>(i);
        return l.curveTable.table[static_cast<std::size_t>(i)] + (l.curveTable.table[static_cast<std::size_t>(i) + 1] - l.curveTable.table[static_cast<std::size_t>(i)]) * frac;
    };
    auto quotient = [&](const LutADAA& l, float from, float to) {
        // The offset takes the sign of the step, so it widens the denominator and cannot cancel
        // it.
        const float e = std::copysign(1e-5f, to - from);
        return (lookup(l, to) - lookup(l, from) + l.evaluateDirect((to + from) * 0.5f) * e) / (to - from + e);
    };

    struct Case
    {
        const char* name;
        float from;
        float to;
        bool quotientBranch;
    };
    const Case cases[] {
        { "0 to 1", 0.0f, 1.0f, true },
        { "exactly one table step", 0.5f, 0.5f + 1.0f / 64.0f, true },
        { "just below one table step", 0.5f, 0.5f + 0.015f, false },
        { "downward", 1.0f, -0.25f, true },
        { "constant", 0.7f, 0.7f, false },
    };
    // One table step is 1 / 64 = 0.015625, so the row that moves by 0.015 expects the curve at the
    // midpoint.
    for (const auto& c : cases)
    {
        LutADAA lut;
        lut.configureGeneric(tanhCurve);
        lut.process(c.from);
        const float expected = c.quotientBranch ? quotient(lut, c.from, c.to) : std::tanh((c.from + c.to) * 0.5f);
        EXPECT_FLOAT_EQ(lut.process(c.to), expected) << c.name;
        EXPECT_EQ(lut.prevInput, c.to) << c.name;
    }

    // The quotient of 0 to 1 against the exact ln cosh.
    LutADAA lut;
    lut.configureGeneric(tanhCurve);
    lut.process(0.0f);
    EXPECT_NEAR(lut.process(1.0f), (std::log(std::cosh(1.0)) + std::tanh(0.5) * 1e-5) / (1.0 + 1e-5), 1e-4);
}

TEST(LutADAA, StepsBeyondTheTableFollowTheClampedCurve)
{
    struct Case
    {
        const char* name;
        float from;
        float to;
        float expected;
    };
    // Identity curve, clamped to +-8 by the unit: the mean of the clamped
    // curve over the step.
    const Case cases[] {
        { "both above", 9.0f, 12.0f, 8.0f },
        { "both below", -30.0f, -9.0f, -8.0f },
        { "crossing the end", 6.0f, 10.0f, (8.0f * 8.0f / 2 - 6.0f * 6.0f / 2 + 8.0f * 2.0f) / 4.0f },
        { "far beyond and back", 1.0e6f, 0.0f, 8.0f * (1.0e6f - 4.0f) / 1.0e6f },
    };
    // For the crossing row the integral of x from 6 to 8 is 14 and the flat part adds 16, so the
    // mean is 30 / 4 = 7.5.
    for (const auto& c : cases)
    {
        LutADAA lut;
        lut.configureGeneric([](float x) { return x; });
        lut.process(c.from);
        EXPECT_NEAR(lut.process(c.to), c.expected, 1e-3f * std::abs(c.expected) + 1e-3f) << c.name;
    }
}

TEST(LutADAA, ReconfigurationReanchorsAndResetReturnsToZero)
{
    LutADAA lut;
    lut.configureGeneric(tanhCurve);
    lut.process(0.5f);
    lut.configureGeneric(shaperCurve);
    EXPECT_EQ(lut.prevInput, 0.5f);
    // The stored integral must come from the new table, or the next difference would mix two
    // curves.
    EXPECT_FLOAT_EQ(lut.prevAntiderivative, lut.antiderivative(0.5f));

    // The step after the change is a quotient on the new table alone: the
    // mean of the shaper curve over [0.5, 0.75] is c^4 - 1.5c^2 differenced.
    const double expected = ((std::pow(0.75, 4) - 1.5 * 0.75 * 0.75) - (std::pow(0.5, 4) - 1.5 * 0.25)) / 0.25;
    EXPECT_NEAR(lut.process(0.75f), expected, 2e-3);

    lut.reset();
    EXPECT_EQ(lut.prevInput, 0.0f);
    EXPECT_EQ(lut.prevAntiderivative, 0.0f);
    EXPECT_FLOAT_EQ(lut.process(0.0f), 0.0f);
}

TEST(LutADAA, ReconfiguringAndProcessingDoNotAllocate)
{
    LutADAA lut;
    lut.configureGeneric([](float x) { return std::tanh(x); });
    // Counting starts after the first configuration, so whatever that one allocates is left out.
    osmerin::test::AllocationScope scope;
    for (int i = 0; i < 64; ++i)
    {
        const float k = 0.3466f * std::exp(-0.05f * static_cast<float>(i));
        lut.configureGeneric([k](float x) { return std::tanh(x / k) * k; });
        configureDriveCurve(lut, 1.0f + 0.0625f * static_cast<float>(i));
        lut.process(std::sin(0.1f * static_cast<float>(i)));
    }
    EXPECT_EQ(scope.allocations(), 0u);
}
