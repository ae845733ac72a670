/*
 * Checks the correction tables that smooth steps and corners, the vectorised routine that adds
 * them to a 64-cell ring, and the frequency and phase handling of the oscillator base. The
 * vectorised routine is compared bit for bit with a scalar loop on every available instruction
 * set. The base is exercised through a WavetableOscillator that has no table, so that only its
 * phase arithmetic acts.
 */
#include "oscillators/BezierOscillator.h"
#include "oscillators/MinBlepTable.h"
#include "oscillators/WavetableOscillator.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

TEST(MinBlepTable, ResidualsEndAtZeroAndTheStepStartsFromBelow)
{
    const auto& table = MinBlepTable::instance();
    // The residuals are what remains after the ideal step or ramp is taken away. They must end at
    // exactly 0, or every correction would stop with a small jump.
    EXPECT_EQ(table.blepResidual[MinBlepTable::kPoints - 1], 0.0f);
    EXPECT_EQ(table.blampResidual[MinBlepTable::kPoints - 1], 0.0f);
    // The minimum-phase step starts near 0, so its residual starts near -1.
    EXPECT_NEAR(table.blepResidual[0], -1.0f, 0.01f);
    // The ramp residual starts one centroid delay high; the virtual-analogue
    // model plays its drawing the whole part of it late.
    EXPECT_FLOAT_EQ(table.rampDelay, table.blampResidual[0] / 64.0f);
    // kDrawDelay has to be the whole part of the table's ramp delay. A table with a different
    // delay needs a matching constant.
    EXPECT_GE(table.rampDelay, static_cast<float>(BezierOscillator::kDrawDelay));
    EXPECT_LT(table.rampDelay, static_cast<float>(BezierOscillator::kDrawDelay + 1));
    EXPECT_EQ(&table, &MinBlepTable::instance());
}

TEST(MinBlepTable, CorrectionNearOneSampleReadsTheLastIntervalOnly)
{
    const auto& table = MinBlepTable::instance();
    float ring[64] {};
    addTableCorrection(ring, 5, table.blepResidual, 1.0f, 0.99999f);
    for (float v : ring)
        EXPECT_TRUE(std::isfinite(v));
    // Cell 5 + 63 holds the value 63.99999 samples after the step: the last interval.
    const float last = ring[(5 + 63) & 63];
    // The table position is 63.99999 * 64 = 4095.99936, so the value lies between entries 4095 and
    // 4096 at a fraction of 0.99936. The cell index 68 wraps to 4.
    EXPECT_NEAR(last, table.blepResidual[4095] + (table.blepResidual[4096] - table.blepResidual[4095]) * 0.99936f, 1e-6f);
}

namespace
{
// The scalar correction loop the vectorised one replaces, as the
// virtual-analogue model ran it.
void referenceStepAndCorner(float* ring, int ringPosition, float step, float corner, float d, int lead)
{
    const auto& table = MinBlepTable::instance();
    // The last index that still has a neighbour at k + 1 for the interpolation.
    constexpr int kLast = MinBlepTable::kPoints - 2;
    // The ramp residual is stored in table points; this converts it to samples.
    constexpr float kPointScale = 1.0f / static_cast<float>(MinBlepTable::kPointsPerSample);
    for (int j = 0; j < MinBlepTable::kSamples; ++j)
    {
        const float elapsed = static_cast<float>(j) + d;
        const float u = elapsed * static_cast<float>(MinBlepTable::kPointsPerSample);
        // With d = 1 the last round gives u = 4096, which is clamped to 4095. The fraction below
        // comes from the unclamped u and is 0, so entry 4095 is read, and the vectorised code must
        // do the same.
        const int i = std::clamp(static_cast<int>(u), 0, kLast);
        const float t = u - static_cast<float>(static_cast<int>(u));
        const auto k = static_cast<size_t>(i);
        float stepKernel = table.blepResidual[k] + (table.blepResidual[k + 1] - table.blepResidual[k]) * t;
        float rampKernel = (table.blampResidual[k] + (table.blampResidual[k + 1] - table.blampResidual[k]) * t) * kPointScale;
        // During the lead the late drawing does not show the edge yet, so the whole band-limited
        // step is needed and not just its residual. Right at the edge the step residual of about
        // -1 becomes 0, and the ramp part, rampDelay - rampDelay, is 0 too.
        if (j < lead)
        {
            stepKernel += 1.0f;
            rampKernel -= table.rampDelay - elapsed;
        }
        // The index wraps around the ring: position 60 with j = 10 lands in cell 6. The order of
        // the additions matters, since float sums depend on it and the comparison is bitwise.
        ring[(ringPosition + j) & 63] += step * stepKernel + corner * rampKernel;
    }
}

class MinBlepCorrection : public ::testing::Test
{
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
} // namespace

TEST_F(MinBlepCorrection, VectorisedCorrectionEqualsTheScalarLoopOnEveryTarget)
{
    const auto& table = MinBlepTable::instance();
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        // Seeding inside the loop gives every target the same corrections.
        std::uint32_t r = 12345;
        auto uniform = [&r] {
            r = r * 1664525u + 1013904223u;
            return static_cast<float>(r >> 8) / 16777216.0f;
        };
        float ring[64];
        float expected[64];
        for (int k = 0; k < 64; ++k)
            ring[k] = expected[k] = uniform() - 0.5f;
        // Every ring position and lead, fractions across [0, 1] with both ends.
        for (int n = 0; n < 20000; ++n)
        {
            const int position = n % 64;
            // The lead switches after each full round of 64 positions, so 128 corrections cover
            // every pairing.
            const int lead = (n / 64) % 2 == 0 ? BezierOscillator::kDrawDelay : 0;
            const float d = n % 97 == 0 ? 0.0f : n % 89 == 0 ? 1.0f : n % 83 == 0 ? 0.99999994f : uniform();
            const float step = 4.0f * uniform() - 2.0f;
            const float corner = n % 3 == 0 ? 0.0f : 0.1f * (uniform() - 0.5f);
            table.addStepAndCorner(ring, position, step, corner, d, lead);
            referenceStepAndCorner(expected, position, step, corner, d, lead);
            ASSERT_EQ(std::memcmp(ring, expected, sizeof ring), 0)
                << hwy::TargetName(target) << ": correction " << n << " at fraction " << d << ", position " << position;
            // Clearing the cell also keeps the sums from growing over the 20000 corrections.
            ring[position] = expected[position] = 0.0f; // consumed, as a model reads the ring
        }
    }
}

TEST(OscillatorBase, SetFrequencyRecomputesOnlyWhenNeeded)
{
    WavetableOscillator osc;
    osc.setFrequency(441.0f);
    EXPECT_DOUBLE_EQ(osc.phaseIncrement, 441.0 / 44100.0) << "before any prepare the rate is 44100";
    // A planted value that reveals whether the next call writes the increment or leaves it.
    osc.phaseIncrement = 0.125;
    osc.setFrequency(441.0f);
    EXPECT_EQ(osc.phaseIncrement, 0.125) << "an unchanged frequency on a valid increment does nothing";
    osc.prepare(48000.0);
    osc.setFrequency(441.0f);
    EXPECT_DOUBLE_EQ(osc.phaseIncrement, 441.0 / 48000.0) << "prepare forces a recomputation";
    osc.prepare(0.0);
    osc.setFrequency(100.0f);
    EXPECT_DOUBLE_EQ(osc.phaseIncrement, 441.0 / 48000.0) << "a rate of 0 keeps the increment";
}

TEST(OscillatorBase, PhaseAdvanceWrapsAsDescribed)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double start;
        double increment;
        double phase;
        bool wrapped;
        double overshoot;
    };
    // The overshoot is the phase before wrapping minus 1: a step of 2.5 from 0 leaves phase 0.5
    // and overshoot 1.5. Running backwards past 0 also brings the phase into range, -0.25 becoming
    // 0.75, but does not count as a wrap. Values that are not finite put the phase at 0.
    const Case cases[] = {
        { "lands exactly on 1", 0.75, 0.25, 0.0, true, 0.0 },
        { "increment of 2.5", 0.0, 2.5, 0.5, true, 1.5 },
        { "negative increment", 0.25, -0.5, 0.75, false, 0.0 },
        { "plain step", 0.25, 0.5, 0.75, false, 0.0 },
        { "phase not finite", nan, 0.1, 0.0, false, 0.0 },
        { "increment not finite", 0.5, inf, 0.0, false, 0.0 },
        { "huge increment", 0.0, 1.0e12 + 0.25, 0.25, true, 1.0e12 - 0.75 },
    };
    for (const auto& c : cases)
    {
        WavetableOscillator osc; // without a table it only advances
        osc.phase = c.start;
        // Written directly, because negative and infinite increments are to reach the advance
        // without passing through setFrequency.
        osc.phaseIncrement = c.increment;
        EXPECT_EQ(osc.processSample(), 0.0f) << c.name;
        EXPECT_DOUBLE_EQ(osc.phase, c.phase) << c.name;
        EXPECT_EQ(osc.wrapped, c.wrapped) << c.name;
        EXPECT_DOUBLE_EQ(osc.wrapOvershoot, c.overshoot) << c.name;
        EXPECT_TRUE(osc.phase >= 0.0 && osc.phase < 1.0) << c.name;
    }
}
