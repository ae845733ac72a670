/*
 * Checks a stereo stage made of an oversampled tube section and a tone stack, mainly by comparing
 * whole rendered signals. Settings go through render, which builds a fresh stage, runs the samples
 * one by one and returns both channels, so two renders differ only by their settings and input.
 * Exact comparisons are used where two paths must do the same arithmetic, and level or error
 * bounds where filters and rounding come in. The last test leaves the stage aside and holds the
 * tube curve itself against a tanh from the standard library.
 */
#include "dsp/PostMixNonlinearChain.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using osmerin::dsp::PostMixNonlinearChain;

namespace
{

// Used both to generate the sines and to prepare the stage. The two must agree, or the tone stack
// would be measured at other frequencies than its table names.
constexpr double kRate = 48000.0;

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
};

std::vector<float> sine(double hz, double amplitude, int n)
{
    return osmerin::test::sine(hz, amplitude, static_cast<std::size_t>(n), kRate);
}

// The stage starts from reset on each call, so no filter or sag state leaks between renders. The
// loop runs over left and indexes right with the same i, so right must be at least as long.
Rendered render(const PostMixNonlinearChain::Settings& s, const std::vector<float>& left, const std::vector<float>& right)
{
    PostMixNonlinearChain stage;
    stage.prepare(kRate);
    stage.reset();
    stage.applySettings(s);
    Rendered out;
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        const auto [l, r] = stage.process(left[i], right[i]);
        out.left.push_back(l);
        out.right.push_back(r);
    }
    return out;
}

// Bypass switches are floats and 0 turns the section on. The tone stack and the rest keep their
// defaults, which isolates the tube.
PostMixNonlinearChain::Settings tubeOn(float mix)
{
    PostMixNonlinearChain::Settings s;
    s.tubeDriveBypass = 0.0f;
    s.tubeMix = mix;
    return s;
}

TEST(PostMixNonlinearChainTest, BothSectionsOffIsBitIdentical)
{
    // The channels carry different signals, so a swap would show, and the 1.3 peak would reveal a
    // clip at full scale.
    const auto x = sine(440.0, 0.8, 2000);
    const auto y = sine(97.0, 1.3, 2000);
    const auto out = render({}, x, y);
    EXPECT_EQ(out.left, x);
    EXPECT_EQ(out.right, y);
}

// With mix 0 the tube only resamples: 2x up and back down through the same
// filter object, 31 host samples late.
TEST(PostMixNonlinearChainTest, MixZeroIsTheResamplingAloneWithItsLatency)
{
    const auto x = sine(300.0, 0.5, 4000);
    const auto out = render(tubeOn(0.0f), x, x);

    // One filter object holds the state of both directions, so each sample has to go up and then
    // down in this order for the outputs to match bit for bit.
    OversamplingFilter reference;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        float a, b;
        reference.upsample(x[i], a, b);
        ASSERT_EQ(out.left[i], reference.decimate(a, b)) << "sample " << i;
    }
    double maxError = 0.0;
    // Starting at 200 skips the filter's start-up and keeps i - 31 from going below zero.
    for (std::size_t i = 200; i < x.size(); ++i)
        maxError = std::max(maxError, static_cast<double>(std::abs(out.left[i] - x[i - 31])));
    EXPECT_LT(maxError, 1e-4);
}

TEST(PostMixNonlinearChainTest, MixFollowsTheEqualPowerLaw)
{
    const auto x = sine(220.0, 0.6, 6000);
    const auto dry = render(tubeOn(0.0f), x, x);
    const auto wet = render(tubeOn(1.0f), x, x);
    for (float mix : { 0.15f, 0.5f, 0.8f })
    {
        const auto mixed = render(tubeOn(mix), x, x);
        // The factor is half of pi, so the squares of the two gains add up to 1. At mix 0.5 both
        // are about 0.707, and the expected output is 0.707 times the sum of the dry and wet
        // renders.
        const float d = std::cos(mix * 1.5707964f);
        const float w = std::sin(mix * 1.5707964f);
        double maxError = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
            maxError = std::max(maxError, static_cast<double>(std::abs(mixed.left[i] - (d * dry.left[i] + w * wet.left[i]))));
        EXPECT_LT(maxError, 1e-5) << "mix " << mix;
    }
    // The triode is normalised to unit slope: a quiet wet signal keeps its level.
    const auto quiet = sine(1000.0, 0.001, 9600);
    const auto quietWet = render(tubeOn(1.0f), quiet, quiet);
    EXPECT_NEAR(osmerin::test::rms(quietWet.left, 4800) / osmerin::test::rms(quiet, 4800), 1.0, 0.02);
}

// With a bias the curve sits off centre, so silence stays at exactly zero only if the bias offset
// is removed again. Full drive and stages would magnify any remainder, and the comparison has no
// tolerance.
TEST(PostMixNonlinearChainTest, SilenceStaysExactlySilentForEveryVoicing)
{
    for (float type : { 0.0f, 1.0f, 2.0f, 3.0f })
    {
        auto s = tubeOn(1.0f);
        s.tubeType = type;
        s.tubeStages = 1.0f;
        s.tubeDrive = 1.0f;
        const std::vector<float> zeros(3000, 0.0f);
        const auto out = render(s, zeros, zeros);
        EXPECT_EQ(osmerin::test::peak(out.left), 0.0) << "type " << type;
    }
}

TEST(PostMixNonlinearChainTest, ToneStackLevelsPerStyleAndKnob)
{
    // The expected level is the style's flat level plus up to 12 dB either way from a knob whose
    // centre is 0.5. Marshall sits at 6 dB, so treble at 1 gives 18 and treble at 0 gives -6. Bass
    // and treble are read near the ends of the band, with a wider tolerance than the mid.
    struct Case
    {
        const char* name;
        float style, bass, mid, treble;
        double hz;
        double expectedDb;
        double toleranceDb;
    };
    const Case cases[] {
        { "Fender flat", 0, 0.5f, 0.5f, 0.5f, 1000.0, -12.0, 0.01 },
        { "Marshall flat", 1, 0.5f, 0.5f, 0.5f, 1000.0, 6.0, 0.01 },
        { "Mesa flat", 2, 0.5f, 0.5f, 0.5f, 1000.0, -18.0, 0.01 },
        { "Fender mid up", 0, 0.5f, 1.0f, 0.5f, 1000.0, 0.0, 0.01 },
        { "Fender mid down", 0, 0.5f, 0.0f, 0.5f, 3000.0, -24.0, 0.01 },
        { "Fender bass up", 0, 1.0f, 0.5f, 0.5f, 20.0, 0.0, 0.3 },
        { "Fender bass down", 0, 0.0f, 0.5f, 0.5f, 20.0, -24.0, 0.3 },
        { "Marshall treble up", 1, 0.5f, 0.5f, 1.0f, 20000.0, 18.0, 0.5 },
        { "Marshall treble down", 1, 0.5f, 0.5f, 0.0f, 20000.0, -6.0, 0.5 },
        { "style 1.5 rounds to Mesa", 1.5f, 0.5f, 0.5f, 0.5f, 1000.0, -18.0, 0.01 },
    };
    for (const Case& c : cases)
    {
        PostMixNonlinearChain::Settings s;
        s.toneStackBypass = 0.0f;
        s.toneStackStyle = c.style;
        s.toneStackBass = c.bass;
        s.toneStackMid = c.mid;
        s.toneStackTreble = c.treble;
        // Half of this second holds a whole number of cycles at every frequency in the table, 10
        // of them at 20 Hz, so no partial cycle skews the rms.
        const int n = 48000;
        const auto x = sine(c.hz, 0.1, n);
        const auto out = render(s, x, x);
        const double db = osmerin::test::toDb(osmerin::test::rms(out.left, n / 2) / osmerin::test::rms(x, n / 2));
        EXPECT_NEAR(db, c.expectedDb, c.toleranceDb) << c.name;
    }
}

TEST(PostMixNonlinearChainTest, TypeRoundsToTheNearestVoicing)
{
    const auto x = sine(150.0, 0.9, 3000);
    struct Case
    {
        float type;
        float equivalent;
    };
    // Covers rounding and the limits: 2.5 goes up to 3, 1.49 down to 1, -0.4 to 0, and 7 is held
    // at 3. Equal renders show that both values chose the same voicing.
    for (const Case c : { Case { 2.5f, 3.0f }, Case { -0.4f, 0.0f }, Case { 1.49f, 1.0f }, Case { 7.0f, 3.0f } })
    {
        auto a = tubeOn(1.0f);
        a.tubeType = c.type;
        auto b = tubeOn(1.0f);
        b.tubeType = c.equivalent;
        EXPECT_EQ(render(a, x, x).left, render(b, x, x).left) << "type " << c.type;
    }
}

TEST(PostMixNonlinearChainTest, SagLowersOnlyTheTubeInputAndCabinetDoesNothing)
{
    PostMixNonlinearChain stage;
    stage.prepare(kRate);
    stage.reset();
    auto s = tubeOn(1.0f);
    s.tubeSag = 1.0f;
    stage.applySettings(s);
    // One second far above full scale brings the sag gain down to its floor of 0.1. The channels
    // have opposite signs, so a detector that simply added them would see nothing.
    for (int i = 0; i < 48000; ++i)
        stage.process(50.0f, -50.0f);
    EXPECT_NEAR(stage.getSagGain(), 0.1f, 1e-6f);

    // The dry path is taken before the sag gain.
    const auto x = sine(200.0, 3.0, 4000);
    // At mix 0 only the dry path is heard, so an identical result with full sag shows that the
    // gain never reaches it.
    auto sagged = tubeOn(0.0f);
    sagged.tubeSag = 1.0f;
    EXPECT_EQ(render(sagged, x, x).left, render(tubeOn(0.0f), x, x).left);

    // Tube and tone stack both run here, so a cabinet setting that leaked into either would change
    // the output.
    auto cab = tubeOn(0.5f);
    cab.toneStackBypass = 0.0f;
    auto cabChanged = cab;
    cabChanged.cabBypass = 0.0f;
    cabChanged.cabStyle = 1.0f;
    EXPECT_EQ(render(cab, x, x).left, render(cabChanged, x, x).left);
}

TEST(PostMixNonlinearChainTest, LoudSignalsStayFiniteAndBounded)
{
    auto s = tubeOn(1.0f);
    s.tubeDrive = 1.0f;
    s.tubeStages = 1.0f;
    s.tubeSag = 0.5f;
    s.toneStackBypass = 0.0f;
    s.toneStackStyle = 1.0f;
    s.toneStackBass = 1.0f;
    s.toneStackTreble = 1.0f;
    s.toneStackMid = 1.0f;
    // An amplitude of 100 with the knobs at their top looks for runaway, not for a level, which is
    // why the bound below is as loose as 1000.
    const auto x = sine(60.0, 100.0, 20000);
    const auto out = render(s, x, x);
    EXPECT_TRUE(osmerin::test::allFinite(out.left));
    EXPECT_LT(osmerin::test::peak(out.left), 1000.0);
}

} // namespace

namespace
{
// The triode curve as it was, with libm's tanh.
float referenceTriodeCurve(float u, float gain, float bias, float norm, float tanhBias)
{
    // Subtracting tanhBias puts the curve through zero: at u = 0 the two terms are equal and
    // cancel.
    return norm * (std::tanh(gain * u + bias) - tanhBias);
}

// The curve takes the fast tanh: within a few ulp of the tanh it subtracts
// from, for each voicing's gain and bias, over a dense sweep of the input.
TEST(PostMixNonlinearChainTest, TriodeCurveMatchesTheLibmForm)
{
    struct Voicing
    {
        float gain, bias;
    };
    const Voicing voicings[] = { { 1.0f, 0.0f }, { 2.5f, 0.2f }, { 6.0f, -0.35f }, { 12.0f, 0.5f } };
    for (const auto& v : voicings)
    {
        const float tanhBias = std::tanh(v.bias);
        // This is the inverse of the curve's slope at u = 0, which is gain times 1 - tanh(bias)
        // squared. For gain 2.5 and bias 0.2 the slope is about 2.40 and norm about 0.416.
        const float norm = 1.0f / (v.gain * (1.0f - tanhBias * tanhBias));
        double worst = 0.0;
        float worstU = 0.0f;
        for (int i = 0; i <= (1 << 20); ++i)
        {
            // The step is 2 to the power -17, so each u is an exact float, and the inclusive loop
            // end reaches +4.
            const float u = -4.0f + 8.0f * static_cast<float>(i) / static_cast<float>(1 << 20);
            const float expected = referenceTriodeCurve(u, v.gain, v.bias, norm, tanhBias);
            const float y = osmerin::dsp::TriodeFuncs::curve(u, v.gain, v.bias, norm, tanhBias);
            // The error is counted in the spacing of floats at the tanh, scaled by norm, plus the
            // spacing at the result. Where the tanh and tanhBias nearly cancel, the result is tiny
            // and its own spacing alone would demand more precision than the subtraction leaves.
            const float t = std::abs(std::tanh(v.gain * u + v.bias));
            const double ulps = std::abs(static_cast<double>(y) - expected)
                                / (norm * (std::nextafter(t, 2.0f) - t) + (std::nextafter(std::abs(expected), 1.0e30f) - std::abs(expected)));
            if (ulps > worst)
            {
                worst = ulps;
                worstU = u;
            }
        }
        EXPECT_LE(worst, 4.0) << "gain " << v.gain << ", bias " << v.bias << ": at u = " << worstU;
    }
}
} // namespace
