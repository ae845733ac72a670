#include "engine/LutADAA.h"
#include "engine/SharedCurveADAA.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
std::uint32_t bits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// A repeatable sequence in [-1, 1).
struct SignedUnits
{
    std::uint32_t state;
    float operator()()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(state)) * 4.65661287e-10f;
    }
};
} // namespace

// The shared-table saturators must give exactly what a LutADAA with the same
// Bezier curve gives, through reconfigurations, repeated inputs, resets and
// inputs beyond the table.
TEST(SharedCurveADAA, MatchesLutADAASampleForSample)
{
    BezierCurveCache cache(4);
    LutADAA reference;
    SharedCurveADAA shared;
    const DriveCurves* held = nullptr;

    SignedUnits next { 12345u };

    float drive = 1.0f;
    for (int i = 0; i < 20000; ++i)
    {
        if (i % 700 == 0)
        {
            drive = 1.0f + 2.0f * (next() + 1.0f);
            const float x = drive - 1.0f;
            const float q = (0.25f * x) * (0.25f * x);
            const float g = (1.0f + 0.06f * x) * (1.0f + 0.06f * x);
            reference.configureBezier(2.0f, -(0.333f + 0.417f * q), 0.333f + 0.417f * q, g);
            const auto* curves = cache.acquire(drive);
            if (held != nullptr)
                cache.release(held);
            held = curves;
            shared.setCurve(&curves->oscSum);
        }
        if (i % 4999 == 0)
        {
            reference.reset();
            shared.reset();
        }
        float x;
        switch ((i / 50) % 4)
        {
            case 0: x = 3.0f * next(); break;                   // wide steps
            case 1: x = 0.5f + 0.004f * next(); break;          // steps below the table step
            case 2: x = 0.25f; break;                           // a held value
            default: x = 12.0f * next(); break;                 // beyond the table
        }
        ASSERT_EQ(bits(shared.process(x)), bits(reference.process(x))) << "sample " << i << ", input " << x;
    }
}

TEST(SharedCurveADAA, CacheSharesEqualDrivesAndKeepsRecentCurves)
{
    BezierCurveCache cache(6);
    const auto* a = cache.acquire(2.0f);
    const auto* b = cache.acquire(2.0f);
    EXPECT_EQ(a, b) << "one table for one drive";
    EXPECT_EQ(cache.builds(), 1);
    cache.release(a);
    cache.release(b);

    // One voice walks through four drives, releasing each; the next voice
    // finds all four without building.
    const DriveCurves* held = nullptr;
    for (const float d : { 2.1f, 2.2f, 2.3f, 2.4f })
    {
        const auto* c = cache.acquire(d);
        if (held != nullptr)
            cache.release(held);
        held = c;
    }
    const auto buildsAfterFirst = cache.builds();
    const DriveCurves* second = nullptr;
    for (const float d : { 2.1f, 2.2f, 2.3f, 2.4f })
    {
        const auto* c = cache.acquire(d);
        if (second != nullptr)
            cache.release(second);
        second = c;
    }
    EXPECT_EQ(cache.builds(), buildsAfterFirst);
    EXPECT_EQ(second, held);
}

namespace
{
// Equal bits, or both not a number: which of two NaN operands an operation
// passes on (and so the sign of the NaN) is the compiler's choice.
bool same(float a, float b)
{
    return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

// The channel pair under test and two saturators processed one input at a
// time, all on the slot-sum curve of one drive.
struct SaturatorPairs
{
    BezierCurveCache cache { 4 };
    const DriveCurves* held = nullptr;
    std::array<SharedCurveADAA, 4> saturators;

    void takeDrive(float drive)
    {
        const auto* curves = cache.acquire(drive);
        if (held != nullptr)
            cache.release(held);
        held = curves;
        for (auto& s : saturators)
            s.setCurve(&curves->oscSum);
    }
};

class SharedCurveLanesTest : public ::testing::Test
{
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
} // namespace

// The channel pair over groups of four inputs (the drive stage's four
// sub-samples, the slot sum's twelve), bit for bit as process one input after
// another, through drive changes, resets, held values, steps below the table
// step, inputs beyond the table, not-a-number and silence (+0 and -0, from
// rest and from a held value), on every SIMD target.
TEST_F(SharedCurveLanesTest, PairEqualsProcessOnEachChannelOnEveryTarget)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (const int n : { 4, 12 })
        {
            SaturatorPairs pairs;
            auto& [pairLeft, pairRight, left, right] = pairs.saturators;
            SignedUnits next { 777u };
            for (int block = 0; block < 6000; ++block)
            {
                if (block % 50 == 0)
                    pairs.takeDrive(1.0f + 2.0f * (next() + 1.0f));
                if (block % 1999 == 0)
                    for (auto* s : { &pairLeft, &pairRight, &left, &right })
                        s->reset();
                float l[12], r[12];
                for (int i = 0; i < n; ++i)
                {
                    switch ((block / 20) % 7)
                    {
                        case 0: l[i] = 3.0f * next(); break;
                        case 1: l[i] = 0.5f + 0.004f * next(); break;
                        case 2: l[i] = i % 3 == 0 ? 0.25f : 0.0f; break;
                        case 3: l[i] = 12.0f * next(); break;
                        case 4: l[i] = i == 5 && block % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : 9.0f + next(); break;
                        case 5: l[i] = 0.0f; break;
                        default: l[i] = 1.0e-4f * next(); break;
                    }
                    r[i] = (block / 40) % 2 == 0 ? -0.7f * l[i] : l[i];
                }
                float expectedLeft[12], expectedRight[12];
                for (int i = 0; i < n; ++i)
                {
                    expectedLeft[i] = left.process(l[i]);
                    expectedRight[i] = right.process(r[i]);
                }
                SharedCurveADAA::processPair(pairLeft, pairRight, l, r, n);
                for (int i = 0; i < n; ++i)
                {
                    ASSERT_TRUE(same(l[i], expectedLeft[i]))
                        << hwy::TargetName(target) << " n " << n << " block " << block << " input " << i << ": " << l[i] << " against " << expectedLeft[i];
                    ASSERT_TRUE(same(r[i], expectedRight[i]))
                        << hwy::TargetName(target) << " n " << n << " block " << block << " input " << i << ": " << r[i] << " against " << expectedRight[i];
                }
                ASSERT_TRUE(same(pairLeft.prevInput, left.prevInput)) << block;
                ASSERT_TRUE(same(pairLeft.prevAntiderivative, left.prevAntiderivative)) << block;
                ASSERT_TRUE(same(pairRight.prevInput, right.prevInput)) << block;
                ASSERT_TRUE(same(pairRight.prevAntiderivative, right.prevAntiderivative)) << block;
            }
        }
    }
}

// The slot sum with one slot sounding: the sums of each sub-sample's three
// outputs, and the history after them, bit for bit as process on every input
// and a sum in slot order, for the first and the middle slot, through drive
// changes, small steps, inputs beyond the table, signed zeros and
// not-a-number, on every SIMD target. A history away from rest, or the last
// slot sounding, is left to the general path.
TEST_F(SharedCurveLanesTest, OneSoundingSlotSumsAsProcessOnEveryInput)
{
    constexpr int width = 3;
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        SaturatorPairs pairs;
        auto& [pairLeft, pairRight, left, right] = pairs.saturators;
        SignedUnits next { 4242u };
        int taken = 0;
        for (int block = 0; block < 4000; ++block)
        {
            if (block % 50 == 0)
                pairs.takeDrive(1.0f + 2.0f * (next() + 1.0f));
            const int sounding = (block / 7) % width;
            float xl[4], xr[4];
            for (int k = 0; k < 4; ++k)
            {
                switch ((block / 20) % 6)
                {
                    case 0: xl[k] = 3.0f * next(); break;
                    case 1: xl[k] = 1.0e-3f * next(); break;
                    case 2: xl[k] = k % 2 == 0 ? 0.0f : -0.0f; break;
                    case 3: xl[k] = 9.0f + next(); break;
                    case 4: xl[k] = k == 2 && block % 5 == 0 ? std::numeric_limits<float>::quiet_NaN() : -12.0f * next(); break;
                    default: xl[k] = 0.25f; break;
                }
                xr[k] = (block / 40) % 2 == 0 ? -0.7f * xl[k] : xl[k];
            }
            float expectedLeft[4], expectedRight[4];
            for (int k = 0; k < 4; ++k)
            {
                float sumL = 0.0f, sumR = 0.0f;
                for (int p = 0; p < width; ++p)
                {
                    sumL += left.process(p == sounding ? xl[k] : 0.0f);
                    sumR += right.process(p == sounding ? xr[k] : 0.0f);
                }
                expectedLeft[k] = sumL;
                expectedRight[k] = sumR;
            }
            float sumLeft[4], sumRight[4];
            if (SharedCurveADAA::sumOneSoundingPair(pairLeft, pairRight, xl, xr, width, sounding, sumLeft, sumRight))
            {
                ++taken;
                ASSERT_LT(sounding, width - 1);
                for (int k = 0; k < 4; ++k)
                {
                    ASSERT_TRUE(same(sumLeft[k], expectedLeft[k]))
                        << hwy::TargetName(target) << " block " << block << " sub-sample " << k << ": " << sumLeft[k] << " against " << expectedLeft[k];
                    ASSERT_TRUE(same(sumRight[k], expectedRight[k])) << hwy::TargetName(target) << " block " << block;
                }
            }
            else
            {
                // Nothing was done: the general path takes the groups.
                float l[4 * width], r[4 * width];
                for (int k = 0; k < 4; ++k)
                    for (int p = 0; p < width; ++p)
                    {
                        l[k * width + p] = p == sounding ? xl[k] : 0.0f;
                        r[k * width + p] = p == sounding ? xr[k] : 0.0f;
                    }
                SharedCurveADAA::processPair(pairLeft, pairRight, l, r, 4 * width);
            }
            // The lanes keep a -0 that follows +0 where process keeps the +0;
            // either gives the same steps after it.
            ASSERT_TRUE(pairLeft.prevInput == left.prevInput || std::isnan(left.prevInput)) << block;
            ASSERT_TRUE(same(pairLeft.prevAntiderivative, left.prevAntiderivative)) << block;
            ASSERT_TRUE(pairRight.prevInput == right.prevInput || std::isnan(right.prevInput)) << block;
            ASSERT_TRUE(same(pairRight.prevAntiderivative, right.prevAntiderivative)) << block;
        }
        EXPECT_GT(taken, 1000) << hwy::TargetName(target);
    }
}
