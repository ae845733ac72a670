#include "engine/HybridVCA.h"
#include "dsp/Antiderivative.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <numbers>
#include <string>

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

// Today's pair step, kept as the reference the four-sub-sample step is held
// to.  Besides its outputs it reports the intermediate values of each step
// (for the messages and for which path omega took); its arithmetic is
// unchanged.
namespace reference
{
constexpr float kInputGain = 0.452384055f;
constexpr float kHalfInputGain = 0.226192027f;
constexpr float kTwoVt = 0.051704f;
constexpr float kPadeLimit = 2.3221853f;
constexpr float kOutputFactor = 2.2000003f;
constexpr float kInputBleed = 0.001f;
constexpr float kOmegaResidual = 1.0e-3f;
constexpr float kSettledResidual = 0.04f;
constexpr float kSettledArgumentLimit = 256.0f;
constexpr float kLogFloor = 1.0e-12f;

float pade(float v)
{
    if (v >= kPadeLimit)
        return 1.0f;
    if (v <= -kPadeLimit)
        return -1.0f;
    return v * (v * v + 15.0f) / (6.0f * v * v + 15.0f);
}

float padeAntiderivative(float v)
{
    const float a = std::abs(v);
    if (a >= kPadeLimit)
        return a - kPadeLimit + 1.64690769f;
    return v * v * 0.083333336f + 1.0416666f * std::log1p(0.4f * v * v);
}

float solveOmega(float a)
{
    const double target = a;
    double t = target < 1.0 ? target : std::log(target);
    for (int i = 0; i < 100; ++i)
    {
        const double et = std::exp(t);
        const double step = (t + et - target) / (1.0 + et);
        t -= step;
        if (std::abs(step) <= 1.0e-12 * std::max(1.0, std::abs(t)))
            break;
    }
    return static_cast<float>(std::exp(t));
}

// How omegaFrom arrived: the value of the three steps, their residual where
// the check ran (negative where it did not), and whether it solved.
struct OmegaPath
{
    float steps = 0.0f, checked = -1.0f;
    bool solved = false;
};

float omegaFrom(float a, float knownArgument, float knownValue, OmegaPath& path)
{
    const float h = knownValue;
    float w = h + (a - knownArgument) * h / (1.0f + h);
    bool positive = w > 0.0f;
    float residual = 0.0f;
    bool unclamped = true;
    for (int i = 0; i < 2; ++i)
    {
        unclamped = w >= kLogFloor;
        residual = a - w - std::log(std::max(w, kLogFloor));
        w = w + residual * w / (1.0f + w);
        positive = positive && w > 0.0f;
    }
    path = OmegaPath { w, -1.0f, false };
    if (positive && unclamped && std::abs(residual) <= kSettledResidual && std::abs(a) <= kSettledArgumentLimit)
        return w;
    if (positive)
        path.checked = std::abs(a - w - std::log(w));
    if (! positive || ! (std::abs(a - w - std::log(w)) <= kOmegaResidual))
    {
        w = solveOmega(a);
        path.solved = true;
    }
    return w;
}

struct Recompute
{
    bool ran = false;
    float argument = 0.0f, w = 0.0f;
    OmegaPath path;
};

void recomputeOperatingPoint(HybridVCA& cell, Recompute& r)
{
    const float c = std::clamp(cell.control, 0.0f, 1.0f);
    const float m = std::max(0.001f, c);
    const float h = m / (1.02f - m);
    cell.operatingPoint = h;
    cell.operatingArgument = std::log(std::max(h, 1.0e-12f)) + h;
    cell.outputScale = (1.02f * c / m) / cell.gainScale;
    const float u0 = cell.bias / kTwoVt;
    const float p0 = kOutputFactor * pade(u0);
    r.argument = cell.operatingArgument + cell.gainScale * p0;
    const float w = omegaFrom(r.argument, cell.operatingArgument, h, r.path);
    r.w = w;
    r.ran = true;
    cell.outputOffset = cell.outputScale * (w - h);
    cell.lastControl = cell.control;
}

void stepControl(HybridVCA& cell, float controlInput, Recompute& r)
{
    cell.control += (controlInput - cell.control) * cell.controlCoefficient;
    if (std::abs(cell.control - cell.lastControl) > 1.0e-6f)
        recomputeOperatingPoint(cell, r);
}

struct Channel
{
    float x, v, antiderivative, step, epsilon, y, beta, core, a, w;
    OmegaPath path;
};

void processPair(HybridVCA& left, HybridVCA& right, float xL, float xR, float controlInput, float linearBlend,
                 float& yL, float& yR, Recompute& recompute, Channel (&trace)[2])
{
    stepControl(left, controlInput, recompute);
    right.control = left.control;
    right.lastControl = left.lastControl;
    right.operatingPoint = left.operatingPoint;
    right.operatingArgument = left.operatingArgument;
    right.outputScale = left.outputScale;
    right.outputOffset = left.outputOffset;

    HybridVCA* cells[2] { &left, &right };
    const float x[2] { xL, xR };
    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        auto& cell = *cells[c];
        auto& t = trace[c];
        const float u0 = cell.bias / kTwoVt;
        const float v = kInputGain * x[c] + u0;
        const float antiderivative = padeAntiderivative(v) / kInputGain;
        const float mid = pade(kHalfInputGain * (cell.previousInput + x[c]) + u0);
        const float d = x[c] - cell.previousInput;
        const float y = osmerin::regularisedQuotient(antiderivative - cell.previousAntiderivative, mid, d);
        cell.previousInput = x[c];
        cell.previousAntiderivative = antiderivative;
        const float beta = std::clamp(cell.linearFloor + (1.0f - cell.linearFloor) * linearBlend, 0.0f, 1.0f);
        float core = y + beta * (v - y);
        float residue = core - v;
        const int stages = std::clamp(cell.distortionStages, 0, static_cast<std::int32_t>(cell.distortionStates.size()));
        for (int i = 0; i < stages; ++i)
        {
            auto& st = cell.distortionStates[static_cast<std::size_t>(i)];
            st += (residue - st) * cell.distortionCoefficient;
            residue = st;
        }
        core = v + residue;
        const float a = kOutputFactor * cell.gainScale * core + cell.operatingArgument;
        const float w = omegaFrom(a, left.operatingArgument, left.operatingPoint, t.path);
        out[c] = (w - cell.operatingPoint) * cell.outputScale - cell.outputOffset + kInputBleed * x[c];
        t.x = x[c];
        t.v = v;
        t.antiderivative = antiderivative;
        t.step = d;
        t.epsilon = std::copysign(1.0e-5f, d);
        t.y = y;
        t.beta = beta;
        t.core = core;
        t.a = a;
        t.w = w;
    }
    yL = out[0];
    yR = out[1];
}
} // namespace reference

namespace
{
struct Signal
{
    const char* name;
    // Input of channel c at sub-sample n.
    float (*at)(int c, int n);
};

float sine(float amplitude, int c, int n, float hz = 220.0f)
{
    const float f = c == 0 ? hz : 1.5f * hz;
    return amplitude * std::sin(2.0f * std::numbers::pi_v<float> * f * static_cast<float>(n) / static_cast<float>(kRate));
}

float noise(int c, int n)
{
    std::uint32_t s = static_cast<std::uint32_t>(n * 2 + c) * 2654435761u + 12345u;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float>(static_cast<std::int32_t>(s)) * 4.656613e-10f;
}

const Signal kSignals[] {
    { "sine 1e-4", [](int c, int n) { return sine(1e-4f, c, n); } },
    { "sine 0.01", [](int c, int n) { return sine(0.01f, c, n); } },
    { "sine 0.3", [](int c, int n) { return sine(0.3f, c, n); } },
    { "sine 1", [](int c, int n) { return sine(1.0f, c, n); } },
    { "slow sine 1.5", [](int c, int n) { return sine(1.5f, c, n, 3.0f); } },
    { "sine 4", [](int c, int n) { return sine(4.0f, c, n); } },
    { "sine 20", [](int c, int n) { return sine(20.0f, c, n); } },
    { "DC", [](int c, int n) { return c == 0 ? 0.5f : -3.0f; } },
    { "DC 20", [](int c, int n) { return c == 0 ? 20.0f : -20.0f; } },
    { "noise 1", [](int c, int n) { return noise(c, n); } },
    { "noise 10", [](int c, int n) { return 10.0f * noise(c, n); } },
    // Far below the operating point on some sub-samples and near it on the
    // others, so lanes of one call take different paths.
    { "steps", [](int c, int n) {
         const int period = c == 0 ? 37 : 5;
         return (n / period) % 2 == 0 ? -20.0f : 0.1f + 0.05f * static_cast<float>(n % 3);
     } },
    { "alternating", [](int c, int n) { return ((n + c) % 2 == 0 ? -12.0f : 6.0f) * (1.0f + 0.01f * noise(c, n)); } },
};

struct ControlProgram
{
    const char* name;
    // Control and blend at host sample i of kHostSamples.
    float (*at)(int i);
};

constexpr int kHostSamples = 1200;

const ControlProgram kControls[] {
    { "0", [](int) { return 0.0f; } },
    { "1e-7", [](int) { return 1e-7f; } },
    { "1e-4", [](int) { return 1e-4f; } },
    { "0.3", [](int) { return 0.3f; } },
    { "1", [](int) { return 1.0f; } },
    { "ramp", [](int i) { return i < kHostSamples / 2 ? 2.0f * static_cast<float>(i) / kHostSamples : 1.5f - static_cast<float>(i) / kHostSamples; } },
    { "envelope", [](int i) {
         const float t = static_cast<float>(i) / 48.0f;
         return t < 5.0f ? 1.0f - std::exp(-t) : 0.5f + 0.49f * std::exp(-(t - 5.0f) / 3.0f);
     } },
    { "gate", [](int i) { return (i / 300) % 2 == 0 ? 0.8f : 0.0f; } },
};

const ControlProgram kBlends[] {
    { "0", [](int) { return 0.0f; } },
    { "0.35", [](int) { return 0.35f; } },
    { "1", [](int) { return 1.0f; } },
    { "crossfade", [](int i) { return 0.5f + 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(i) / kHostSamples); } },
};

// The right cell of a voice is prepared like the left; "unlike" cells
// differ in every field the step reads per cell, and run fewer distortion
// stages on the right.
void makeUnlike(HybridVCA& right)
{
    right.bias = 0.0006f;
    right.gainScale = 0.8f;
    right.linearFloor = 0.45f;
    right.distortionCoefficient = 0.2f;
    right.distortionStages = 4;
}

struct Tally
{
    long outputs = 0, mixedPaths = 0;
};

std::uint32_t bitsOf(float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

class HybridVCASubSamplesTest : public ::testing::Test
{
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }

    // One case: the four-sub-sample step, the reference and today's pair
    // step side by side over kHostSamples host samples.
    static void run(const std::string& name, const Signal& signal, const ControlProgram& controls, const ControlProgram& blends,
                    bool unlike, Tally& tally)
    {
        HybridVCA l = prepared(), r = prepared();
        HybridVCA refL = prepared(), refR = prepared();
        HybridVCA pairL = prepared(), pairR = prepared();
        if (unlike)
            for (HybridVCA* cell : { &r, &refR, &pairR })
                makeUnlike(*cell);
        for (int i = 0; i < kHostSamples; ++i)
        {
            const float control = controls.at(i);
            const float blend = blends.at(i);
            float xL[4], xR[4], yL[4], yR[4], gain[4];
            for (int k = 0; k < 4; ++k)
            {
                xL[k] = signal.at(0, 4 * i + k);
                xR[k] = signal.at(1, 4 * i + k);
            }
            HybridVCA::processPairSubSamples(l, r, xL, xR, control, blend, yL, yR, gain);
            int solved = 0;
            for (int k = 0; k < 4; ++k)
            {
                const int n = 4 * i + k;
                reference::Recompute recompute;
                reference::Channel trace[2];
                float expectL, expectR, pairYL, pairYR;
                reference::processPair(refL, refR, xL[k], xR[k], control, blend, expectL, expectR, recompute, trace);
                HybridVCA::processPair(pairL, pairR, xL[k], xR[k], control, blend, pairYL, pairYR);
                ASSERT_EQ(pairYL, expectL) << "the reference is not today's step: " << name << ", n " << n;
                ASSERT_EQ(pairYR, expectR) << "the reference is not today's step: " << name << ", n " << n;
                const float h = refL.operatingPoint;
                ASSERT_EQ(gain[k], 0.995245039f * refL.outputScale * refL.gainScale * (h / (1.0f + h)) + 0.001f) << name << ", n " << n;

                const float got[2] { yL[k], yR[k] };
                const float expected[2] { expectL, expectR };
                for (int c = 0; c < 2; ++c)
                {
                    ASSERT_EQ(bitsOf(got[c]), bitsOf(expected[c])) << name << ", channel " << c << ", n " << n << ", input "
                                                                   << trace[c].x << ", expected " << expected[c] << ", got "
                                                                   << got[c];
                    ++tally.outputs;
                    solved += trace[c].path.solved;
                }
            }
            tally.mixedPaths += solved > 0 && solved < 8;

            const HybridVCA* gotCells[2] { &l, &r };
            const HybridVCA* wantCells[2] { &refL, &refR };
            for (int c = 0; c < 2; ++c)
            {
                const HybridVCA& got = *gotCells[c];
                const HybridVCA& want = *wantCells[c];
                ASSERT_EQ(got.control, want.control) << name << ", host sample " << i;
                ASSERT_EQ(got.lastControl, want.lastControl) << name << ", host sample " << i;
                ASSERT_EQ(got.operatingPoint, want.operatingPoint) << name << ", host sample " << i;
                ASSERT_EQ(got.outputScale, want.outputScale) << name << ", host sample " << i;
                ASSERT_EQ(bitsOf(got.operatingArgument), bitsOf(want.operatingArgument)) << name << ", host sample " << i;
                ASSERT_EQ(bitsOf(got.outputOffset), bitsOf(want.outputOffset)) << name << ", host sample " << i;
                ASSERT_EQ(got.previousInput, want.previousInput) << name << ", host sample " << i;
                ASSERT_EQ(bitsOf(got.previousAntiderivative), bitsOf(want.previousAntiderivative)) << name << ", host sample " << i;
                for (size_t s = 0; s < got.distortionStates.size(); ++s)
                    ASSERT_EQ(bitsOf(got.distortionStates[s]), bitsOf(want.distortionStates[s]))
                        << name << ", host sample " << i << ", stage " << s;
            }
        }
    }
};
} // namespace

// The four-sub-sample step against four reference pair steps, on every
// instruction set this processor runs: every output bit for bit, the control
// and its recompute decisions as the reference makes them, and the cells'
// whole state alike after every host sample.  Its logarithms are the
// library's own, lane by lane, so nothing may differ.
TEST_F(HybridVCASubSamplesTest, MatchesFourPairStepsBitForBitOnEveryTarget)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        Tally tally;
        for (const auto& signal : kSignals)
            for (const auto& controls : kControls)
            {
                for (const auto& blends : kBlends)
                {
                    const std::string name = std::string(hwy::TargetName(target)) + ", " + signal.name + ", control "
                                             + controls.name + ", blend " + blends.name;
                    run(name, signal, controls, blends, false, tally);
                    if (HasFatalFailure())
                        return;
                }
                const std::string name = std::string(hwy::TargetName(target)) + ", unlike cells, " + signal.name
                                         + ", control " + controls.name;
                run(name, signal, controls, kBlends[1], true, tally);
                if (HasFatalFailure())
                    return;
            }
        std::cout << hwy::TargetName(target) << ": " << tally.outputs << " outputs, all bit-identical" << std::endl;
        // Some calls must have had lanes that solved beside lanes that did not.
        EXPECT_GT(tally.mixedPaths, 0) << hwy::TargetName(target);
    }
}

// The edge cases of the cell through the four-sub-sample step: control 0
// leaves exactly the bleed, the step may run in place, and silence stays
// within 1e-6 of zero at any control, since the offset and the output take
// the same steps.
TEST_F(HybridVCASubSamplesTest, KeepsTheBleedAtControlZeroAndSilenceAtAnyControl)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        HybridVCA l = prepared(), r = prepared();
        const float xL[4] { 0.3f, -2.0f, 7.0f, 0.0f }, xR[4] { -15.0f, 1e-4f, 20.0f, -0.5f };
        float yL[4], yR[4], gain[4];
        HybridVCA::processPairSubSamples(l, r, xL, xR, 0.0f, 0.0f, yL, yR, gain);
        for (int k = 0; k < 4; ++k)
        {
            EXPECT_EQ(yL[k], 0.001f * xL[k]) << hwy::TargetName(target) << ", sub-sample " << k;
            EXPECT_EQ(yR[k], 0.001f * xR[k]) << hwy::TargetName(target) << ", sub-sample " << k;
            EXPECT_EQ(gain[k], 0.001f) << hwy::TargetName(target);
        }

        // In place, the outputs written over the inputs.
        HybridVCA il = prepared(), ir = prepared(), ol = prepared(), orr = prepared();
        for (int i = 0; i < 50; ++i)
        {
            float bufL[4], bufR[4];
            for (int k = 0; k < 4; ++k)
            {
                bufL[k] = 3.0f * std::sin(0.05f * static_cast<float>(4 * i + k));
                bufR[k] = -bufL[k] + 0.5f;
            }
            const float inL[4] { bufL[0], bufL[1], bufL[2], bufL[3] }, inR[4] { bufR[0], bufR[1], bufR[2], bufR[3] };
            HybridVCA::processPairSubSamples(ol, orr, inL, inR, 0.7f, 0.2f, yL, yR, gain);
            HybridVCA::processPairSubSamples(il, ir, bufL, bufR, 0.7f, 0.2f, bufL, bufR, gain);
            for (int k = 0; k < 4; ++k)
            {
                ASSERT_EQ(bufL[k], yL[k]) << hwy::TargetName(target) << ", in place, host sample " << i;
                ASSERT_EQ(bufR[k], yR[k]) << hwy::TargetName(target) << ", in place, host sample " << i;
            }
        }

        for (float control : { 0.05f, 0.3f, 0.7f, 1.0f })
            for (float blend : { 0.0f, 1.0f })
            {
                HybridVCA sl = prepared(), sr = prepared();
                const float zero[4] {};
                for (int i = 0; i < 1000; ++i)
                    HybridVCA::processPairSubSamples(sl, sr, zero, zero, control, blend, yL, yR, gain);
                for (int k = 0; k < 4; ++k)
                {
                    EXPECT_NEAR(yL[k], 0.0f, 1e-6f) << hwy::TargetName(target) << ", control " << control << ", blend " << blend;
                    EXPECT_NEAR(yR[k], 0.0f, 1e-6f) << hwy::TargetName(target) << ", control " << control << ", blend " << blend;
                }
            }
    }
}

// The voice's mix through amplifyPairSubSamples against processPairSubSamples
// and the voice's former loop over its outputs, kept here as the reference:
// bit for bit on every target, across mixes on both sides of b = 1 and
// controls that move and hold.
TEST_F(HybridVCASubSamplesTest, AmplifyMatchesTheStepAndTheVoicesMix)
{
    const float shares[] { 0.0f, 0.36f, 0.9999f, 1.0f, 1.5f };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (const auto& signal : kSignals)
            for (const auto& controls : kControls)
                for (float share : shares)
                {
                    HybridVCA l = prepared(), r = prepared();
                    HybridVCA refL = prepared(), refR = prepared();
                    const HybridVCA::OutputBlend blend { share, 0.7943282f };
                    for (int i = 0; i < 300; ++i)
                    {
                        const float control = controls.at(4 * i);
                        const float linearBlend = kBlends[3].at(4 * i);
                        float bufL[4], bufR[4], yL[4], yR[4], gain[4];
                        for (int k = 0; k < 4; ++k)
                        {
                            bufL[k] = signal.at(0, 4 * i + k);
                            bufR[k] = signal.at(1, 4 * i + k);
                        }
                        const float xL[4] { bufL[0], bufL[1], bufL[2], bufL[3] }, xR[4] { bufR[0], bufR[1], bufR[2], bufR[3] };
                        HybridVCA::amplifyPairSubSamples(l, r, bufL, bufR, control, linearBlend, blend);
                        HybridVCA::processPairSubSamples(refL, refR, xL, xR, control, linearBlend, yL, yR, gain);
                        for (int k = 0; k < 4; ++k)
                        {
                            float outL = yL[k], outR = yR[k];
                            if (share < 1.0f)
                            {
                                outL = share * yL[k] + (1.0f - share) * gain[k] * xL[k];
                                outR = share * yR[k] + (1.0f - share) * gain[k] * xR[k];
                            }
                            outL *= blend.outputGain;
                            outR *= blend.outputGain;
                            ASSERT_EQ(bitsOf(bufL[k]), bitsOf(outL)) << hwy::TargetName(target) << ", " << signal.name << ", control "
                                                                     << controls.name << ", share " << share << ", n " << 4 * i + k;
                            ASSERT_EQ(bitsOf(bufR[k]), bitsOf(outR)) << hwy::TargetName(target) << ", " << signal.name << ", control "
                                                                     << controls.name << ", share " << share << ", n " << 4 * i + k;
                        }
                    }
                }
    }
}

// Two host samples through amplifyPairSubSamplesTwice against two
// amplifyPairSubSamples calls in turn, bit for bit on every target: outputs
// and the cells' whole state after every pair, with each sample's own mix
// and linear share, like and unlike cells (six stages and the general
// count), controls that hold and that move, smoothed and instant (so that a
// recompute on the first sample can meet a control at rest on the second).
TEST_F(HybridVCASubSamplesTest, AmplifyTwiceMatchesTwoAmplifySteps)
{
    struct Shares
    {
        float first, second;
    };
    const Shares shares[] { { 0.36f, 1.0f }, { 1.0f, 0.0f }, { 1.5f, 0.9999f }, { 0.0f, 0.0f } };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        long resting = 0, moving = 0, restAfterRecompute = 0;
        for (const auto& signal : kSignals)
            for (const auto& controls : kControls)
                for (const Shares& share : shares)
                    for (int variant = 0; variant < 3; ++variant)
                    {
                        const bool unlike = variant == 1, instant = variant == 2;
                        HybridVCA l = prepared(), r = prepared();
                        HybridVCA refL = prepared(), refR = prepared();
                        if (unlike)
                            for (HybridVCA* cell : { &r, &refR })
                                makeUnlike(*cell);
                        if (instant)
                            for (HybridVCA* cell : { &l, &r, &refL, &refR })
                                cell->controlCoefficient = 1.0f;
                        const HybridVCA::OutputBlend blends[2] { { share.first, 0.7943282f }, { share.second, 1.25f } };
                        const std::string name = std::string(hwy::TargetName(target)) + ", " + signal.name + ", control "
                                                 + controls.name + ", shares " + std::to_string(share.first) + "/"
                                                 + std::to_string(share.second) + (unlike ? ", unlike cells" : "")
                                                 + (instant ? ", instant control" : "");
                        for (int i = 0; i < 600; i += 2)
                        {
                            float buf[2][2][4], ref[2][2][4];
                            for (int j = 0; j < 2; ++j)
                                for (int c = 0; c < 2; ++c)
                                    for (int k = 0; k < 4; ++k)
                                        buf[j][c][k] = ref[j][c][k] = signal.at(c, 4 * (i + j) + k);
                            const float control[2] { controls.at(i), controls.at(i + 1) };
                            const float linearBlend[2] { kBlends[3].at(i), kBlends[3].at(i + 1) };
                            HybridVCA::amplifyPairSubSamplesTwice(l, r, buf[0][0], buf[0][1], buf[1][0], buf[1][1], control,
                                                                  linearBlend, blends);
                            float controlAfter[3] { refL.control }, lastAfter[3] { refL.lastControl };
                            for (int j = 0; j < 2; ++j)
                            {
                                HybridVCA::amplifyPairSubSamples(refL, refR, ref[j][0], ref[j][1], control[j], linearBlend[j],
                                                                 blends[j]);
                                controlAfter[j + 1] = refL.control;
                                lastAfter[j + 1] = refL.lastControl;
                            }
                            const bool rests = controlAfter[2] == controlAfter[1] && lastAfter[2] == lastAfter[1];
                            ++(rests && controlAfter[1] == controlAfter[0] ? resting : moving);
                            restAfterRecompute += rests && lastAfter[1] != lastAfter[0];
                            for (int j = 0; j < 2; ++j)
                                for (int c = 0; c < 2; ++c)
                                    for (int k = 0; k < 4; ++k)
                                        ASSERT_EQ(bitsOf(buf[j][c][k]), bitsOf(ref[j][c][k]))
                                            << name << ", host sample " << i + j << ", channel " << c << ", sub-sample " << k;

                            const HybridVCA* gotCells[2] { &l, &r };
                            const HybridVCA* wantCells[2] { &refL, &refR };
                            for (int c = 0; c < 2; ++c)
                            {
                                const HybridVCA& got = *gotCells[c];
                                const HybridVCA& want = *wantCells[c];
                                ASSERT_EQ(bitsOf(got.control), bitsOf(want.control)) << name << ", host sample " << i;
                                ASSERT_EQ(bitsOf(got.lastControl), bitsOf(want.lastControl)) << name << ", host sample " << i;
                                ASSERT_EQ(bitsOf(got.operatingPoint), bitsOf(want.operatingPoint)) << name << ", host sample " << i;
                                ASSERT_EQ(bitsOf(got.operatingArgument), bitsOf(want.operatingArgument)) << name << ", host sample " << i;
                                ASSERT_EQ(bitsOf(got.outputScale), bitsOf(want.outputScale)) << name << ", host sample " << i;
                                ASSERT_EQ(bitsOf(got.outputOffset), bitsOf(want.outputOffset)) << name << ", host sample " << i;
                                ASSERT_EQ(bitsOf(got.previousInput), bitsOf(want.previousInput)) << name << ", host sample " << i;
                                ASSERT_EQ(bitsOf(got.previousAntiderivative), bitsOf(want.previousAntiderivative))
                                    << name << ", host sample " << i;
                                for (size_t s = 0; s < got.distortionStates.size(); ++s)
                                    ASSERT_EQ(bitsOf(got.distortionStates[s]), bitsOf(want.distortionStates[s]))
                                        << name << ", host sample " << i << ", stage " << s;
                            }
                        }
                    }
        // Every way through must have been taken.
        EXPECT_GT(resting, 0) << hwy::TargetName(target);
        EXPECT_GT(moving, 0) << hwy::TargetName(target);
        EXPECT_GT(restAfterRecompute, 0) << hwy::TargetName(target);
    }
}
