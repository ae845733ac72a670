/*
 * Tests a saturator that outputs the mean of its curve over the step between two inputs, found as
 * a difference of antiderivatives divided by the step. The first tests check static curve values,
 * the slopes of the closed forms, the state after a reset, single steps, type changes and output
 * bounds. The last test feeds the same samples to a scalar reference, the single-channel path and
 * the channel pair, and compares them bit for bit on each SIMD target. Each instance remembers its
 * last input, so a result depends on the calls before it; configure comes first, and the instances
 * compared must receive the same sequence.
 */
#include "dsp/Antiderivative.h"
#include "engine/InterFilterADAA.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace
{
// Indexes by the enum's numeric value, so the strings must keep the enumerators' order, starting
// with Off at 0. It serves failure messages only.
const char* name(InterFilterSatType t)
{
    static const char* names[] { "Off", "Light", "Soft", "Hard", "Digital", "Shaper", "Rectifier" };
    return names[static_cast<int>(t)];
}

constexpr InterFilterSatType kAllTypes[] { InterFilterSatType::Light,   InterFilterSatType::Soft,   InterFilterSatType::Hard,
                                           InterFilterSatType::Digital, InterFilterSatType::Shaper, InterFilterSatType::Rectifier };
} // namespace

TEST(InterFilterADAA, CurvesOfEachType)
{
    struct Case
    {
        InterFilterSatType type;
        float x;
        float expected;
    };
    // Light scales its input by 1.5 and Soft by 3, so Light at 1.0 and Soft at 0.5 both evaluate
    // the ratio at 1.5: 29.25 / 47.25, about 0.619. Digital works in steps of 1/256: 0.3 is 76.8
    // steps and rounds to 77, while exactly half a step rounds away from zero on either side.
    const Case cases[] {
        { InterFilterSatType::Light, 1.0f, (27.0f + 2.25f) / (27.0f + 20.25f) },
        { InterFilterSatType::Light, -2.0f, -2.0f * (27.0f + 9.0f) / (27.0f + 81.0f) },
        { InterFilterSatType::Soft, 1.0f, (27.0f + 9.0f) / (27.0f + 81.0f) },
        { InterFilterSatType::Soft, 0.5f, 0.5f * (27.0f + 2.25f) / (27.0f + 20.25f) },
        { InterFilterSatType::Hard, 0.5f, 0.5f },
        { InterFilterSatType::Hard, -3.0f, -0.8f },
        { InterFilterSatType::Digital, 0.5f / 256.0f, 1.0f / 256.0f },
        { InterFilterSatType::Digital, -0.5f / 256.0f, -1.0f / 256.0f },
        { InterFilterSatType::Digital, 0.49f / 256.0f, 0.0f },
        { InterFilterSatType::Digital, 0.3f, 77.0f / 256.0f },
        { InterFilterSatType::Shaper, 0.5f, 4.0f * 0.125f - 1.5f },
        { InterFilterSatType::Shaper, 3.0f, 1.0f },
        { InterFilterSatType::Rectifier, -0.7f, 0.7f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(InterFilterADAA::curve(c.type, c.x), c.expected) << name(c.type) << " x " << c.x;
}

TEST(InterFilterADAA, ClosedFormsAreAntiderivativesOfTheirCurves)
{
    for (auto type : { InterFilterSatType::Light, InterFilterSatType::Soft, InterFilterSatType::Hard })
    {
        InterFilterADAA sat;
        sat.configure(type);
        for (float x : { -5.0f, -1.3f, -0.81f, -0.2f, 0.0f, 0.4f, 0.79f, 1.0f, 2.5f, 9.0f })
        {
            // A central difference recovers the curve from its antiderivative and cancels any
            // integration constant. The points -0.81 and 0.79 lie 0.01 from Hard's corners, so
            // with h at 0.001 neither difference straddles a corner.
            const float h = 1e-3f;
            const double slope = (sat.closedFormAntiderivative(x + h) - sat.closedFormAntiderivative(x - h)) / (2.0 * h);
            EXPECT_NEAR(slope, InterFilterADAA::curve(type, x), 3e-3) << name(type) << " x " << x;
        }
    }
}

TEST(InterFilterADAA, ResetAnchorsAtZero)
{
    struct Case
    {
        InterFilterSatType type;
        float expected;
    };
    // At zero the Light and Soft antiderivatives reduce to 4 / (3 k^2) * ln 27, with k^2 of 2.25
    // and 9, so their anchor is not zero. Hard's is x^2 / 2 there, hence 0.
    const Case cases[] {
        { InterFilterSatType::Light, 4.0f / 6.75f * std::log(27.0f) },
        { InterFilterSatType::Soft, 4.0f / 27.0f * std::log(27.0f) },
        { InterFilterSatType::Hard, 0.0f },
        { InterFilterSatType::Shaper, 0.0f },
    };
    for (const auto& c : cases)
    {
        InterFilterADAA sat;
        sat.configure(c.type);
        // Moves the state away from zero first, so the checks below can't pass on untouched
        // initial values.
        sat.process(0.6f);
        sat.reset();
        EXPECT_EQ(sat.prevInput, 0.0f) << name(c.type);
        EXPECT_FLOAT_EQ(sat.prevAntiderivative, c.expected) << name(c.type);
        if (!sat.closedForm)
            EXPECT_EQ(sat.lut.prevInput, 0.0f) << name(c.type);
    }
    EXPECT_NEAR(4.0f / 6.75f * std::log(27.0f), 1.9531f, 1e-4f);
}

TEST(InterFilterADAA, StepRules)
{
    struct Case
    {
        const char* name;
        InterFilterSatType type;
        float from;
        float to;
        float expected;
    };
    // For the rectifier, the area under |x| from -0.5 to 0.5 is 0.25 over a step of 1, giving
    // 0.25, whereas the curve at the midpoint would give 0.
    const Case cases[] {
        // Inside +-0.8 the quotient of x^2/2 is the mean of the two inputs.
        { "hard inside", InterFilterSatType::Hard, -0.3f, 0.5f, 0.1f },
        { "hard beyond, same side", InterFilterSatType::Hard, 1.0f, 3.0f, 0.8f },
        { "hard beyond, below", InterFilterSatType::Hard, -2.0f, -0.9f, -0.8f },
        { "light constant", InterFilterSatType::Light, 0.7f, 0.7f, InterFilterADAA::curve(InterFilterSatType::Light, 0.7f) },
        { "soft constant", InterFilterSatType::Soft, -1.2f, -1.2f, InterFilterADAA::curve(InterFilterSatType::Soft, -1.2f) },
        { "shaper constant", InterFilterSatType::Shaper, 0.4f, 0.4f, InterFilterADAA::curve(InterFilterSatType::Shaper, 0.4f) },
        { "rectifier across zero", InterFilterSatType::Rectifier, -0.5f, 0.5f, 0.25f },
    };
    for (const auto& c : cases)
    {
        InterFilterADAA sat;
        sat.configure(c.type);
        // The first call travels from the initial state to the start value and the second is a
        // step of zero length, so the checked call begins settled there.
        sat.process(c.from);
        sat.process(c.from);
        EXPECT_NEAR(sat.process(c.to), c.expected, 2e-4f) << c.name;
    }
}

TEST(InterFilterADAA, TypeChangesMidSignalStayOnTheNewCurve)
{
    // The closed forms differ by constants; without re-anchoring, the first
    // step after a change carried that offset divided by the step.
    const InterFilterSatType order[] { InterFilterSatType::Light,  InterFilterSatType::Hard,      InterFilterSatType::Soft,
                                       InterFilterSatType::Shaper, InterFilterSatType::Light,     InterFilterSatType::Digital,
                                       InterFilterSatType::Soft,   InterFilterSatType::Rectifier, InterFilterSatType::Hard };
    InterFilterADAA sat;
    sat.configure(order[0]);
    std::size_t next = 1;
    for (int n = 0; n < 9000; ++n)
    {
        if (n % 1000 == 999)
            sat.configure(order[next++]);
        const float x = 1.5f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(n) / 192000.0f);
        const float y = sat.process(x);
        // The input peaks at 1.5 and moves at most about 0.022 per sample. Light's antiderivative
        // is about 1.95 at zero where Hard's is 0, so a stale anchor could give outputs near 90,
        // far over this limit.
        ASSERT_LE(std::abs(y), 1.6f) << name(sat.type) << " sample " << n;
    }
}

TEST(InterFilterADAA, SlowAndLoudSinesStayNearTheirCurves)
{
    for (auto type : kAllTypes)
        for (float amplitude : { 0.1f, 1.0f, 20.0f })
            for (float frequency : { 20.0f, 5000.0f })
            {
                InterFilterADAA sat;
                sat.configure(type);
                sat.reset();
                float bound = 0.0f;
                // Samples the curve at 401 points across the input range instead of only its ends,
                // because a curve may peak inside: Shaper reaches a magnitude of 1 already at 0.5.
                for (int i = 0; i <= 400; ++i)
                    bound = std::max(bound, std::abs(InterFilterADAA::curve(type, amplitude * (-1.0f + i / 200.0f))));
                float worst = 0.0f;
                for (int n = 0; n < 40000; ++n)
                {
                    const float x = amplitude * std::sin(2.0f * std::numbers::pi_v<float> * frequency * static_cast<float>(n) / 192000.0f);
                    worst = std::max(worst, std::abs(sat.process(x)));
                }
                // A mean over a step can't exceed the curve's peak in exact arithmetic, so the
                // margin is for numerical error. The absolute term keeps it usable when the bound
                // is small.
                EXPECT_LE(worst, bound * 1.15f + 1e-3f) << name(type) << " amplitude " << amplitude << " frequency " << frequency;
            }
}

// ---------------------------------------------------------------------------
// The saturator as it was before its channel pair ran in SIMD lanes: the
// closed forms and, for the table types, a table saturator with the type's
// curve as its stored callable.
namespace
{
// closedForm decides which history is live: prevInput and prevAntiderivative here, or the state
// inside lut. The other set may be stale until configure carries the last input over.
struct ReferenceInterFilter
{
    InterFilterSatType type = InterFilterSatType::Off;
    bool closedForm = false;
    // Square of the input scale k in the curve, 1.5 for Light and 3 for Soft. Hard doesn't read
    // it, so it may hold an earlier type's value.
    float kSquared = 2.25f;
    float prevInput = 0.0f;
    float prevAntiderivative = 0.0f;
    LutADAA lut;

    // Rational approximation of tanh. It has slope 1 at zero and reaches exactly 1 at y = 3, but
    // beyond that it keeps growing, towards y / 9.
    static float pade(float y) { return y * (27.0f + y * y) / (27.0f + 9.0f * y * y); }

    static float curve(InterFilterSatType t, float x)
    {
        switch (t)
        {
            case InterFilterSatType::Light: return pade(1.5f * x) / 1.5f;
            case InterFilterSatType::Soft: return pade(3.0f * x) / 3.0f;
            case InterFilterSatType::Hard: return std::clamp(x, -0.8f, 0.8f);
            // std::round sends halves away from zero, so 2.5 steps become 3. Rounding halves to
            // even would give 2 and break the bitwise match.
            case InterFilterSatType::Digital: return std::round(256.0f * x) / 256.0f;
            case InterFilterSatType::Shaper:
            {
                // Without the clamp the cubic would grow without limit outside -1 to 1; with it
                // the output holds at -1 or 1.
                const float c = std::clamp(x, -1.0f, 1.0f);
                return 4.0f * c * c * c - 3.0f * c;
            }
            case InterFilterSatType::Rectifier: return std::abs(x);
            default: return x;
        }
    }

    float antiderivative(float x) const
    {
        if (type == InterFilterSatType::Hard)
        {
            // The -0.32 makes the pieces meet: at 0.8 the line gives 0.64 - 0.32 = 0.32, equal to
            // 0.8^2 / 2. A gap there would appear in the output of a step crossing the corner.
            if (x < -0.8f)
                return -0.8f * x - 0.32f;
            if (x > 0.8f)
                return 0.8f * x - 0.32f;
            return x * x / 2.0f;
        }
        // Differentiates to x / 9 + 24 x / (9 k^2 x^2 + 27), which is pade(k x) / k rearranged.
        // The logarithm's argument is at least 27, so it is defined for every finite input that
        // doesn't overflow.
        return x * x / 18.0f + (4.0f / (3.0f * kSquared)) * std::log(9.0f * kSquared * x * x + 27.0f);
    }

    void configure(InterFilterSatType t)
    {
        // Must be read before closedForm changes, since the old value tells which history holds
        // the latest input.
        const float lastInput = closedForm ? prevInput : lut.prevInput;
        type = t;
        switch (t)
        {
            case InterFilterSatType::Light: kSquared = 2.25f; closedForm = true; break;
            case InterFilterSatType::Soft: kSquared = 9.0f; closedForm = true; break;
            case InterFilterSatType::Hard: closedForm = true; break;
            default:
                closedForm = false;
                lut.prevInput = lastInput;
                // The callable is stored beyond this call, so t is captured by value; a reference
                // would dangle.
                lut.configureGeneric([t](float x) { return curve(t, x); });
                break;
        }
        if (closedForm)
        {
            prevInput = lastInput;
            // Follows the switch because it needs the new type and kSquared. At input 0, going
            // from Light to Soft moves the anchor from about 1.95 to 0.49.
            prevAntiderivative = antiderivative(prevInput);
        }
    }

    float process(float x)
    {
        if (! closedForm)
            return lut.process(x);
        const float a = antiderivative(x);
        const float mid = curve(type, (prevInput + x) * 0.5f);
        const float d = x - prevInput;
        // For tiny steps the difference of antiderivatives loses its significant digits, so the
        // curve at the midpoint is used instead. The threshold scales with the signal: 0.001 up to
        // magnitude 1, and 0.02 at 20.
        const float y = std::abs(d) < 0.001f * std::max(1.0f, std::max(std::abs(x), std::abs(prevInput)))
                            ? mid
                            : osmerin::regularisedQuotient(a - prevAntiderivative, mid, d);
        prevInput = x;
        prevAntiderivative = a;
        return y;
    }

    void reset()
    {
        prevInput = 0.0f;
        // Keeps the configured type and resets only the live history. A stale lut does no harm, as
        // configure overwrites its last input on a switch to a table type.
        if (closedForm)
            prevAntiderivative = antiderivative(0.0f);
        else
        {
            prevAntiderivative = 0.0f;
            lut.reset();
        }
    }
};

// Comparing bits is stricter than comparing floats: it tells 0.0 from -0.0 and lets identical NaNs
// match.
std::uint32_t bitsOf(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

class InterFilterLanesTest : public ::testing::Test
{
protected:
    // Passing 0 lifts the target override, also after a failed ASSERT has left the test early, so
    // later tests dispatch normally.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
} // namespace

// Every type over sines from 20 Hz to 20 kHz at 192 kHz and amplitudes from
// 1e-4 to 20, DC, steps and type changes mid-run, through process and
// through the channel pair, bit for bit as the reference, on every SIMD
// target.
TEST_F(InterFilterLanesTest, ProcessAndPairEqualTheReferenceOnEveryTarget)
{
    constexpr double kRate = 192000.0;
    // Halves of the Digital type's step among them, which round away from zero.
    const double amplitudes[] { 1.0e-4, 0.5 / 256.0, -2.5 / 256.0, 0.01, 0.3, 1.0, 4.0, 20.0 };
    // The sign selects the waveform: positive is a sine, zero holds the amplitude as DC, and
    // negative flips the sign every 9 samples, whatever its magnitude.
    const double frequencies[] { 0.0, 20.0, 440.0, 5000.0, 20000.0, -9.0 };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        InterFilterADAA single, pairLeft, pairRight;
        ReferenceInterFilter expected, expectedRight;
        int n = 0;
        // The first round carries history across each type change, while the second resets right
        // after configure, covering both ways into a type.
        for (int round = 0; round < 2; ++round)
            for (const auto type : kAllTypes)
            {
                single.configure(type);
                pairLeft.configure(type);
                pairRight.configure(type);
                expected.configure(type);
                expectedRight.configure(type);
                if (round == 1)
                {
                    single.reset();
                    pairLeft.reset();
                    pairRight.reset();
                    expected.reset();
                    expectedRight.reset();
                }
                for (double amplitude : amplitudes)
                    for (double frequency : frequencies)
                        for (int h = 0; h < 200; ++h)
                        {
                            float l[4], r[4];
                            for (int k = 0; k < 4; ++k, ++n)
                            {
                                const double phase = 2.0 * std::numbers::pi * frequency * n / kRate;
                                const float x = frequency > 0.0   ? static_cast<float>(amplitude * std::sin(phase))
                                                : frequency < 0.0 ? static_cast<float>((n / 9) % 2 == 0 ? amplitude : -amplitude)
                                                                  : static_cast<float>(amplitude);
                                l[k] = x;
                                // The right channel gets a different signal, 0.14 when the left is
                                // 0.3, so swapped or shared lanes would show.
                                r[k] = 0.5f * x - 0.01f;
                            }
                            float want[4], wantRight[4], got[4];
                            for (int k = 0; k < 4; ++k)
                            {
                                want[k] = expected.process(l[k]);
                                wantRight[k] = expectedRight.process(r[k]);
                                got[k] = single.process(l[k]);
                            }
                            // Overwrites l and r with the outputs, so the reference and the single
                            // instance must have read them beforehand.
                            InterFilterADAA::processPair(pairLeft, pairRight, l, r);
                            for (int k = 0; k < 4; ++k)
                            {
                                ASSERT_EQ(bitsOf(got[k]), bitsOf(want[k])) << hwy::TargetName(target) << " " << name(type) << " sample " << n;
                                ASSERT_EQ(bitsOf(l[k]), bitsOf(want[k])) << hwy::TargetName(target) << " " << name(type) << " pair, sample " << n;
                                ASSERT_EQ(bitsOf(r[k]), bitsOf(wantRight[k])) << hwy::TargetName(target) << " " << name(type) << " pair right, sample " << n;
                            }
                        }
            }
    }
}
