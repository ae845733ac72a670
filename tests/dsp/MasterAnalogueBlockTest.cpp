/*
 * Checks a stereo audio block from its smallest parts outwards: first the soft-limiting rail and
 * the slew limiter alone, then the oversampled path of one channel, then whole samples through
 * processSample. Expected values are worked out by hand or come from a second block run in
 * parallel, so many comparisons are exact. A block must be prepared before use, and setDrive only
 * moves targets that later smoothing steps approach.
 */
#include "dsp/MasterAnalogueBlock.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using osmerin::dsp::AnalyticRemoteRail;
using osmerin::dsp::MasterAnalogueBlock;

namespace
{

std::unique_ptr<MasterAnalogueBlock> preparedBlock(double rate = 48000.0)
{
    auto block = std::make_unique<MasterAnalogueBlock>();
    block->prepare(rate);
    return block;
}

double lnCosh(double l)
{
    return std::log(std::cosh(l));
}

TEST(AnalyticRemoteRailTest, LinearRegionPassesAndLargeStepsUseTheAntiderivative)
{
    AnalyticRemoteRail rail;
    rail.configure(8.0, 10.0);
    // Inputs under the threshold come back untouched even when the step is large. The mean over
    // the step from 0 to 3.25 would give 1.625 instead.
    EXPECT_EQ(rail.process(3.25), 3.25);
    EXPECT_EQ(rail.process(-7.5), -7.5);

    // Configuring again puts the previous input back to 0; otherwise the next step would start
    // from -7.5 and the value worked out below would not hold.
    rail.configure(8.0, 10.0);
    // From 0 to 9: (F(9) - F(0)) / 9 with F(u) = 32 + 8 (u - 8) + 4 ln cosh((u - 8) / 2).
    const double expected = (32.0 + 8.0 + 4.0 * lnCosh(0.5)) / 9.0;
    // With ln cosh 0.5 near 0.1201 this is 40.4805 / 9, about 4.498: the average of the curve over
    // the step, well below its end value of 8.924.
    EXPECT_NEAR(rail.process(9.0), expected, 1e-12);

    // Successive inputs closer than (1 + |mid|) 1e-9 take the curve at the midpoint.
    const double held = rail.process(9.0);
    EXPECT_NEAR(held, 8.0 + 2.0 * std::tanh(0.5), 1e-12);
}

TEST(AnalyticRemoteRailTest, OutputStaysBelowTheCeilingAndNonFiniteBecomesZero)
{
    struct Case
    {
        const char* name;
        double threshold;
        double ceiling;
    };
    for (const Case& c : { Case { "summer", 8.0, 10.0 }, Case { "output", 12.297496293627189, 17.0 } })
    {
        AnalyticRemoteRail rail;
        rail.configure(c.threshold, c.ceiling);
        double peak = 0.0;
        for (int n = 0; n < 20000; ++n)
        {
            // A fast sine under a slow envelope comes close to 1000 yet moves by less than 14 per
            // sample, so the rail is held deep in saturation and also crosses its whole range.
            const double x = 1000.0 * std::sin(0.013 * n) * std::sin(0.0007 * n);
            peak = std::max(peak, std::abs(rail.process(x)));
        }
        EXPECT_LE(peak, c.ceiling) << c.name;
        EXPECT_GT(peak, c.threshold) << c.name;

        // A non-finite input is taken as 0 from wherever the rail stands.
        AnalyticRemoteRail zeroFed = rail;
        // The copy was taken before this call, so both rails start from the same previous input
        // and must average over the same step down to 0.
        EXPECT_EQ(rail.process(std::numeric_limits<double>::quiet_NaN()), zeroFed.process(0.0)) << c.name;
        EXPECT_EQ(rail.previousInput, 0.0) << c.name;
        EXPECT_EQ(rail.process(std::numeric_limits<double>::infinity()), 0.0) << c.name;
    }
}

TEST(MasterAnalogueBlockTest, PrepareSetsRatesCoefficientsRailsAndSlew)
{
    auto b = preparedBlock(48000.0);
    EXPECT_EQ(b->oversampledRate, 192000.0);
    EXPECT_EQ(b->inputCoefficient, static_cast<float>(1.0 - std::exp(-454545.45454545465 / 192000.0)));
    EXPECT_EQ(b->dcCoefficient, static_cast<float>(std::exp(-62.831853071795862 / 192000.0)));
    // The glide has a time constant of 960 oversampled steps, which is 5 ms at 192 kHz; the
    // coefficient is about 0.00104.
    EXPECT_EQ(b->driveSmoothingCoefficient, static_cast<float>(1.0 - std::exp(-1.0 / 960.0)));
    for (const auto& ch : b->channels)
    {
        EXPECT_EQ(ch.summerRail.threshold, 8.0);
        EXPECT_EQ(ch.summerRail.ceiling, 10.0);
        EXPECT_EQ(ch.driveRail.threshold, 8.0);
        EXPECT_EQ(ch.driveRail.ceiling, 10.0);
        EXPECT_EQ(ch.outputRail.threshold, 12.297496293627189);
        EXPECT_EQ(ch.outputRail.ceiling, 17.0);
        EXPECT_EQ(ch.summerSlew.maxStep, 5000000.0 / 192000.0);
        EXPECT_EQ(ch.outputSlew.maxStep, 8000000.0 / 192000.0);
    }
    for (int k = 0; k < 3; ++k)
    {
        EXPECT_EQ(b->stageGains[k], 1.0);
        // A slope of ln(10) / 80 per unit of drive makes 4 units worth a factor of 10^(1/20), the
        // 1.1220185 that the glide test expects at drive 5 against 1 at drive 1.
        EXPECT_DOUBLE_EQ(b->gainSlopes[k], std::log(10.0) / 80.0);
    }
    EXPECT_EQ(b->noiseState, 314159u);
}

TEST(MasterAnalogueBlockTest, SlewLimiterTurnsAStepIntoARamp)
{
    MasterAnalogueBlock::SlewLimiter slew { 0.0, 0.5 };
    const double expected[] { 0.5, 1.0, 1.5, 2.0, 2.0 };
    for (double e : expected)
        EXPECT_EQ(slew.process(2.0), e);
    EXPECT_EQ(slew.process(-10.0), 1.5);
}

TEST(MasterAnalogueBlockTest, SilenceInGivesExactSilenceOut)
{
    auto b = preparedBlock();
    // Moving the drive target makes the stage gains glide during the run, so the silence also has
    // to survive changing gains.
    b->setDrive(5.0f);
    for (int n = 0; n < 4000; ++n)
    {
        float l = 0.0f, r = 0.0f;
        b->processSample(l, r);
        ASSERT_EQ(l, 0.0f) << "sample " << n;
        ASSERT_EQ(r, 0.0f) << "sample " << n;
    }
}

TEST(MasterAnalogueBlockTest, SmallSignalGainIsMinusFiveDecibels)
{
    auto b = preparedBlock();
    const double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int n = 0; n < 48000; ++n)
    {
        const float x = static_cast<float>(0.1 * std::sin(w * n));
        float l = x, r = -x;
        b->processSample(l, r);
        // The first half second lets the filters settle. The measured half holds 500 whole periods
        // of 48 samples, so no partial cycle skews the ratio.
        if (n >= 24000)
        {
            inEnergy += static_cast<double>(x) * x;
            outEnergy += static_cast<double>(l) * l;
            ASSERT_NEAR(r, -l, 1e-6f);
        }
    }
    EXPECT_NEAR(std::sqrt(outEnergy / inEnergy), 4.9126 / 8.705961, 1e-3);
}

TEST(MasterAnalogueBlockTest, DriveGlidesToExactTargetGains)
{
    auto b = preparedBlock();
    b->setDrive(5.0f);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(b->targetStageGains[k], 1.1220185, 1e-7);
    EXPECT_EQ(b->stageGains[0], 1.0);

    double previous = 1.0;
    int settledAt = -1;
    // The loop ends on exact equality, which a glide stalled just short of its target would never
    // reach; settledAt would then stay at -1 and fail the assertion after the loop.
    for (int step = 0; step < 40000 && settledAt < 0; ++step)
    {
        b->stepDriveSmoothing();
        ASSERT_GE(b->stageGains[0], previous);
        previous = b->stageGains[0];
        if (b->smoothedDrive == b->targetDrive)
            settledAt = step;
    }
    ASSERT_GT(settledAt, 0);
    EXPECT_LT(settledAt, 4 * 48000 / 10); // well within 100 ms of host time
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(b->stageGains[k], b->targetStageGains[k]);

    // Drive values out of range or not finite count as the nearest legal drive.
    struct Case
    {
        float in;
        float target;
    };
    for (const Case c : { Case { 7.0f, 5.0f }, Case { 0.5f, 1.0f }, Case { std::numeric_limits<float>::quiet_NaN(), 1.0f },
                          Case { 3.0f, 3.0f } })
    {
        b->setDrive(c.in);
        EXPECT_EQ(b->targetDrive, c.target) << "drive " << c.in;
    }
}

TEST(MasterAnalogueBlockTest, NonFiniteInputIsTreatedAsSilence)
{
    auto hit = preparedBlock();
    auto reference = preparedBlock();
    const float bad[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity() };
    for (int n = 0; n < 3000; ++n)
    {
        const float x = 0.3f * std::sin(0.05f * static_cast<float>(n));
        // Three samples, one for each entry of bad, are replaced. The reference gets zeros there,
        // so any trace left in the filter states would show up in later samples.
        const bool poison = n >= 1000 && n < 1003;
        float l = poison ? bad[n - 1000] : x, r = poison ? bad[n - 1000] : x;
        float rl = poison ? 0.0f : x, rr = poison ? 0.0f : x;
        hit->processSample(l, r);
        reference->processSample(rl, rr);
        ASSERT_EQ(l, rl) << "sample " << n;
        ASSERT_EQ(r, rr) << "sample " << n;
    }

    // Fed straight to the oversampled stages, a NaN gives 0 and leaves the
    // states finite.
    auto b = preparedBlock();
    double summer = 1.0, drive = 1.0;
    auto& ch = b->channels[0];
    EXPECT_EQ(b->processOversampled(ch, std::numeric_limits<double>::quiet_NaN(), 1, 1, 1, summer, drive), 0.0);
    EXPECT_TRUE(std::isfinite(ch.inputState));
    EXPECT_EQ(b->processOversampled(ch, 0.0, 1, 1, 1, summer, drive), 0.0);
}

TEST(MasterAnalogueBlockTest, LargeInputsSaturateWithinTheRails)
{
    auto b = preparedBlock();
    auto& ch = b->channels[0];
    double peakSummer = 0.0, peakOut = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        double summer, drive;
        const double y = b->processOversampled(ch, 50.0 * std::sin(0.01 * n), 1, 1, 1, summer, drive);
        peakSummer = std::max(peakSummer, std::abs(summer));
        peakOut = std::max(peakOut, std::abs(y));
        ASSERT_TRUE(std::isfinite(y));
    }
    EXPECT_LE(peakSummer, 10.0);
    // Passing 8 proves that the summer rail was in its curved part, so the ceiling check above is
    // not met merely by a weak signal.
    EXPECT_GT(peakSummer, 8.0);
    EXPECT_LE(peakOut, 17.0 * std::sqrt(10.0));
}

TEST(MasterAnalogueBlockTest, ProcessingAllocatesNothing)
{
    auto b = preparedBlock();
    // Counting begins only after prepare has finished, so the construction of the block is left
    // out.
    osmerin::test::AllocationScope scope;
    b->setDrive(4.0f);
    for (int n = 0; n < 512; ++n)
    {
        float l = 20.0f * std::sin(0.1f * static_cast<float>(n)), r = l;
        b->processSample(l, r);
    }
    EXPECT_EQ(scope.allocations(), 0u);
}

} // namespace
