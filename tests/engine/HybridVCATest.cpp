#include "engine/HybridVCA.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr double kHostRate = 48000.0;
constexpr double kRate = 4.0 * kHostRate;

float threeSteps(float a, float L, float h)
{
    float w = h + (a - L) * h / (1.0f + h);
    for (int i = 0; i < 2; ++i)
        w = w + (a - w - std::log(std::max(w, 1e-12f))) * w / (1.0f + w);
    return w;
}

HybridVCA prepared()
{
    HybridVCA vca;
    vca.prepare(kHostRate);
    vca.reset();
    return vca;
}

// Lets the 500 Hz control smoothing arrive.
void settle(HybridVCA& vca, float control, float x = 0.0f)
{
    for (int n = 0; n < 4000; ++n)
        vca.processNonlinearCoreADAA(x, control, 0.0f);
}
} // namespace

TEST(HybridVCA, PrepareSetsTheOperatingPointForControlZero)
{
    HybridVCA vca;
    vca.prepare(kHostRate);
    const float h = 0.001f / 1.019f;
    EXPECT_FLOAT_EQ(vca.operatingPoint, h);
    EXPECT_NEAR(vca.operatingArgument, -6.92559576f, 1e-6f);
    EXPECT_FLOAT_EQ(vca.outputScale, 1.02f / 0.826532602f);
    EXPECT_FLOAT_EQ(vca.sampleRate, 192000.0f);
    EXPECT_FLOAT_EQ(vca.controlCoefficient, 1.0f - std::exp(-1000.0f * std::numbers::pi_v<float> / 192000.0f));
    EXPECT_FLOAT_EQ(vca.distortionCoefficient, 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 11000.0f / 192000.0f));
    EXPECT_FLOAT_EQ(vca.dcBlockerPole, 1.0f - 113.097336f / 48000.0f);
    EXPECT_FLOAT_EQ(vca.dcBlockerGain, (1.0f + vca.dcBlockerPole) / 2.0f);
    EXPECT_GT(vca.outputOffset, 0.0f);
    EXPECT_LT(vca.outputOffset, 1e-4f);
}

TEST(HybridVCA, ControlZeroLeavesOnlyTheBleed)
{
    HybridVCA vca = prepared();
    for (float x : { 0.3f, -2.0f, 7.0f, 0.0f, -15.0f })
        EXPECT_EQ(vca.processNonlinearCoreADAA(x, 0.0f, 0.0f), 0.001f * x) << "x " << x;
}

TEST(HybridVCA, SilenceStaysSilentAtAnyControl)
{
    for (float control : { 0.05f, 0.3f, 0.7f, 1.0f })
    {
        HybridVCA vca = prepared();
        settle(vca, control);
        EXPECT_NEAR(vca.processNonlinearCoreADAA(0.0f, control, 0.0f), 0.0f, 1e-6f) << "control " << control;
        EXPECT_NEAR(vca.processNonlinearCoreADAA(0.0f, control, 1.0f), 0.0f, 1e-6f) << "control " << control;
    }
}

TEST(HybridVCA, SmallSignalGainFollowsTheControl)
{
    for (float control : { 0.1f, 0.25f, 0.5f, 1.0f })
    {
        HybridVCA vca = prepared();
        settle(vca, control);
        const float expected = 0.995245039f * control + 0.001f;
        float high = -1.0f, low = 1.0f;
        for (int n = 0; n < 8000; ++n)
        {
            const float x = 1e-2f * std::sin(2.0f * std::numbers::pi_v<float> * 100.0f * static_cast<float>(n) / 192000.0f);
            const float y = vca.processNonlinearCoreADAA(x, control, 0.0f);
            if (n > 2000)
            {
                high = std::max(high, y);
                low = std::min(low, y);
            }
        }
        // The bias moves the working point a little above the operating
        // point, which raises the slope by about 1 % at control 0.1; the
        // slope there is omega' = w0 / (1 + w0).
        const float w0 = vca.operatingPoint + vca.outputOffset / vca.outputScale;
        const float slope = 2.2000003f * 0.452384055f * vca.outputScale * vca.gainScale * w0 / (1.0f + w0) + 0.001f;
        EXPECT_NEAR((high - low) / 2.0f / 1e-2f, slope, 0.002f * slope) << "control " << control;
        EXPECT_NEAR(slope, expected, 0.012f * expected) << "control " << control;

        // The gain the voice derives from the cell's fields.
        const float h = vca.operatingPoint;
        EXPECT_NEAR(0.995245039f * vca.outputScale * vca.gainScale * (h / (1.0f + h)) + 0.001f, expected, 1e-5f) << "control " << control;
    }

    HybridVCA vca = prepared();
    settle(vca, 1.0f, 0.01f);
    EXPECT_NEAR(vca.processNonlinearCoreADAA(0.01f, 1.0f, 0.0f), 0.995f * 0.01f + 0.001f * 0.01f, 1e-4f);
}

TEST(HybridVCA, OperatingPointIsRecomputedOnlyWhileTheControlMoves)
{
    HybridVCA vca = prepared();
    settle(vca, 0.6f);
    const float held = vca.lastControl;
    for (int n = 0; n < 1000; ++n)
        vca.processNonlinearCoreADAA(0.2f, 0.6f, 0.0f);
    EXPECT_EQ(vca.lastControl, held);

    vca.reset();
    EXPECT_EQ(vca.lastControl, -1.0f);
    vca.processNonlinearCoreADAA(0.2f, 0.6f, 0.0f);
    EXPECT_EQ(vca.lastControl, vca.control);
}

TEST(HybridVCA, OmegaKeepsTheThreeStepsWhereTheyArrive)
{
    struct Case
    {
        float control;
        float core;
    };
    const Case cases[] { { 0.3f, -0.2f }, { 0.3f, 0.5f }, { 0.5f, 1.0f }, { 0.8f, -1.5f }, { 1.0f, -5.0f }, { 1.0f, 3.0f }, { 0.1f, 0.2f } };
    for (const auto& c : cases)
    {
        const float m = std::max(0.001f, c.control);
        const float h = m / (1.02f - m);
        const float L = std::log(h) + h;
        const float a = 2.2000003f * 0.826532602f * c.core + L;
        EXPECT_EQ(HybridVCA::omegaFrom(a, L, h), threeSteps(a, L, h)) << "control " << c.control << " core " << c.core;
    }
}

TEST(HybridVCA, OmegaConvergesFarFromTheOperatingPoint)
{
    // Below the operating point the first step goes negative and the two
    // Newton steps ran away (to 50 and more, or negative).
    for (float control : { 0.0f, 0.01f, 0.1f, 0.3f, 0.5f, 0.8f, 1.0f })
        for (float core : { -20.0f, -10.0f, -5.0f, -3.0f, -1.0f, 2.0f, 5.0f, 20.0f })
        {
            const float m = std::max(0.001f, control);
            const float h = m / (1.02f - m);
            const float L = std::log(h) + h;
            const float a = 2.2000003f * 0.826532602f * core + L;
            const float w = HybridVCA::omegaFrom(a, L, h);
            ASSERT_GT(w, 0.0f) << "control " << control << " core " << core;
            EXPECT_NEAR(w + std::log(w), a, 2e-3f) << "control " << control << " core " << core;
        }
}

TEST(HybridVCA, NegativeInputsAtModerateControlStayBounded)
{
    for (float control : { 0.1f, 0.3f, 0.5f })
        for (float amplitude : { 3.0f, 6.0f, 20.0f })
        {
            HybridVCA vca = prepared();
            settle(vca, control);
            float worst = 0.0f;
            for (int n = 0; n < 20000; ++n)
            {
                const float x = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * 50.0f * static_cast<float>(n) / 192000.0f);
                worst = std::max(worst, std::abs(vca.processNonlinearCoreADAA(x, control, 0.0f)));
            }
            EXPECT_LT(worst, 1.0f + 0.3f * amplitude) << "control " << control << " amplitude " << amplitude;
        }
}

TEST(HybridVCA, LargeInputsSaturateWhileThirtyPercentPasses)
{
    // x = 10: v lies beyond the Pade clamp, the core input is 1 + 0.3 (v - 1).
    HybridVCA vca = prepared();
    settle(vca, 1.0f, 10.0f);
    const float v = 0.452384055f * 10.0f + 0.0004f / 0.051704f;
    const float core = 1.0f + 0.3f * (v - 1.0f);
    const float h = vca.operatingPoint;
    const float w = HybridVCA::omegaFrom(2.2000003f * 0.826532602f * core + vca.operatingArgument, vca.operatingArgument, h);
    EXPECT_NEAR(vca.processNonlinearCoreADAA(10.0f, 1.0f, 0.0f), (w - h) * vca.outputScale - vca.outputOffset + 0.01f, 1e-4f);

    // A full linear blend passes v itself.
    HybridVCA linear = prepared();
    settle(linear, 1.0f, 10.0f);
    for (int n = 0; n < 2000; ++n)
        linear.processNonlinearCoreADAA(10.0f, 1.0f, 1.0f);
    const float wl = HybridVCA::omegaFrom(2.2000003f * 0.826532602f * v + linear.operatingArgument, linear.operatingArgument, h);
    EXPECT_NEAR(linear.processNonlinearCoreADAA(10.0f, 1.0f, 1.0f), (wl - h) * linear.outputScale - linear.outputOffset + 0.01f, 1e-4f);
}

// The voice runs its two cells through the pair step; each output must be
// what that cell's own step gives, across controls that move and inputs far
// from the operating point.
TEST(HybridVCA, PairStepMatchesEachCellsOwnStep)
{
    HybridVCA pairL = prepared(), pairR = prepared();
    HybridVCA ownL = prepared(), ownR = prepared();
    const float blends[] { 0.0f, 0.35f, 1.0f };
    for (float blend : blends)
        for (int n = 0; n < 6000; ++n)
        {
            const float t = static_cast<float>(n) / 6000.0f;
            const float control = n < 3000 ? t * 2.0f : std::max(0.0f, 1.0f - t);
            const float xL = 12.0f * std::sin(0.013f * static_cast<float>(n));
            const float xR = -30.0f * std::sin(0.0071f * static_cast<float>(n)) + (n % 97 == 0 ? 80.0f : 0.0f);
            float yL = 0.0f, yR = 0.0f;
            HybridVCA::processPair(pairL, pairR, xL, xR, control, blend, yL, yR);
            ASSERT_EQ(yL, ownL.processNonlinearCoreADAA(xL, control, blend)) << "left, blend " << blend << " n " << n;
            ASSERT_EQ(yR, ownR.processNonlinearCoreADAA(xR, control, blend)) << "right, blend " << blend << " n " << n;
        }
}
