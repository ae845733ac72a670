/*
 * Checks a stereo tape stage by its rendered signal and by the values it derives from its
 * settings. The helper prepared builds a stage, resets it and then applies the settings; render
 * runs a signal through such a stage, while some tests read the derived cutoffs, bump and hiss
 * level straight from its fields. Effects are isolated by comparing two renders that differ in one
 * setting, as a level ratio or as a delay found by correlation.
 */
#include "dsp/PostMixTapeSaturation.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using osmerin::dsp::PostMixTapeSaturation;

namespace
{

constexpr double kRate = 48000.0;

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
};

// A bypass of 0 switches the stage on. Whatever a test does not set stays at its default, and the
// silence check in the hiss test depends on the default hiss being none.
PostMixTapeSaturation::Settings on(float mix)
{
    PostMixTapeSaturation::Settings s;
    s.bypass = 0.0f;
    s.mix = mix;
    return s;
}

// Settings go in last, after prepare and reset, and the derived fields can be read as soon as this
// returns, without processing a sample.
std::unique_ptr<PostMixTapeSaturation> prepared(const PostMixTapeSaturation::Settings& s, double rate = kRate)
{
    auto tape = std::make_unique<PostMixTapeSaturation>();
    tape->prepare(rate);
    tape->reset();
    tape->applySettings(s);
    return tape;
}

Rendered render(const PostMixTapeSaturation::Settings& s, const std::vector<float>& x)
{
    auto tape = prepared(s);
    Rendered out;
    for (float v : x)
    {
        // The right channel gets the inverted signal, so crosstalk would upset the exact
        // comparisons made on the left one.
        const auto [l, r] = tape->process(v, -v);
        out.left.push_back(l);
        out.right.push_back(r);
    }
    return out;
}

std::vector<float> sine(double hz, double amplitude, int n)
{
    return osmerin::test::sine(hz, amplitude, static_cast<std::size_t>(n), kRate);
}

// Lag of b behind a at the cross-correlation peak.
int lagOf(const std::vector<float>& a, const std::vector<float>& b, int maxLag)
{
    int best = 0;
    // Starts below any reachable sum, so that a negative correlation at lag 0 still counts as the
    // best so far.
    double bestValue = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        // The bound comes from b alone, so a must be at least as long as b.
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < b.size(); ++i)
            sum += static_cast<double>(a[i]) * b[i + static_cast<std::size_t>(lag)];
        // The strict comparison keeps the smallest lag when two sums are equal.
        if (sum > bestValue)
        {
            bestValue = sum;
            best = lag;
        }
    }
    return best;
}

TEST(PostMixTapeSaturationTest, BypassIsBitIdenticalAndMixZeroIsTheUndelayedInput)
{
    const auto x = sine(440.0, 0.7, 4000);
    EXPECT_EQ(render({}, x).left, x);

    // Every effect set here would change or delay the signal. Exact equality at mix 0 therefore
    // means the dry signal is taken ahead of the delay and does not wait for the wet path.
    auto s = on(0.0f);
    s.wowDepth = 1.0f;
    s.flutterDepth = 1.0f;
    s.hiss = 1.0f;
    s.headBump = 1.0f;
    s.drive = 1.0f;
    const auto out = render(s, x);
    EXPECT_EQ(out.left, x);
}

TEST(PostMixTapeSaturationTest, SpeedAndFormulationSetCutoffsHeadBumpAndHiss)
{
    struct Case
    {
        const char* name;
        float speed, formulation;
        float upper, lower, bumpHz, bumpDb, hissDb;
    };
    // From one speed to the next the bump frequency doubles, from 38.1 to 76.2 to 152.4 Hz, and
    // the hiss falls by 3 dB. Formulation rounds to the nearest whole number, so 1.49 still
    // selects 1 while 1.5 selects 2.
    const Case cases[] {
        { "7.5 ips RE-201", 0.0f, 1.0f, 10000.0f, 3125.0f, 38.1f, 1.40715f, -70.0f },
        { "15 ips RE-201", 1.0f, 1.0f, 16000.0f, 5000.0f, 76.2f, 1.4643f, -73.0f },
        { "30 ips RE-201", 2.0f, 1.0f, 23520.0f, 8750.0f, 152.4f, 1.4214f, -76.0f },
        { "15 ips Studer", 1.0f, 0.0f, 20000.0f, 14000.0f, 76.2f, 1.4643f, -73.0f },
        { "formulation 1.49 is RE-201", 1.0f, 1.49f, 16000.0f, 5000.0f, 76.2f, 1.4643f, -73.0f },
        { "formulation 1.5 is GP9", 1.0f, 1.5f, 20000.0f, 14000.0f, 76.2f, 1.4643f, -73.0f },
    };
    for (const Case& c : cases)
    {
        auto s = on(1.0f);
        s.speed = c.speed;
        s.formulation = c.formulation;
        s.headBump = 1.0f;
        s.hiss = 1.0f;
        auto tape = prepared(s);
        EXPECT_FLOAT_EQ(tape->upperCutoff, c.upper) << c.name;
        EXPECT_FLOAT_EQ(tape->lowerCutoff, c.lower) << c.name;
        EXPECT_NEAR(tape->headBumpHz, c.bumpHz, 1e-3f) << c.name;
        EXPECT_NEAR(tape->headBumpDb, c.bumpDb, 1e-4f) << c.name;
        EXPECT_NEAR(tape->hissLevel, std::pow(10.0f, c.hissDb / 20.0f), 1e-9f) << c.name;
    }
}

// The bump filter sits after the hysteresis, so the level ratio with the bump
// on and off at its own frequency is the filter's peak gain.
TEST(PostMixTapeSaturationTest, HeadBumpRaisesItsFrequencyPerSpeed)
{
    for (float speed : { 0.0f, 1.0f, 2.0f })
    {
        auto s = on(1.0f);
        s.speed = speed;
        s.drive = 0.0f;
        s.headBump = 1.0f;
        // Frequency and gain are read from the stage, with the head bump already at 1, so the sine
        // sits on the filter's peak at each speed.
        const float hz = prepared(s)->headBumpHz;
        const float db = prepared(s)->headBumpDb;
        const auto x = sine(hz, 0.05, 2 * 48000);
        const auto bumped = render(s, x);
        s.headBump = 0.0f;
        const auto flat = render(s, x);
        const double measured = osmerin::test::toDb(osmerin::test::rms(bumped.left, 48000) / osmerin::test::rms(flat.left, 48000));
        EXPECT_NEAR(measured, db, 0.05) << "speed " << speed;
    }
}

TEST(PostMixTapeSaturationTest, HissLevelFollowsTheSpeed)
{
    const std::vector<float> silence(48000, 0.0f);
    double rmsBySpeed[3];
    for (int speed = 0; speed < 3; ++speed)
    {
        auto s = on(1.0f);
        s.hiss = 1.0f;
        s.speed = static_cast<float>(speed);
        rmsBySpeed[speed] = osmerin::test::rms(render(s, silence).left);
    }
    // Separate noise of 48000 samples would scatter by roughly 0.02 dB. A margin of 0.001 dB holds
    // only if each fresh stage produces the same noise sequence, scaled by the speed's level.
    EXPECT_NEAR(osmerin::test::toDb(rmsBySpeed[0] / rmsBySpeed[1]), 3.0, 1e-3);
    EXPECT_NEAR(osmerin::test::toDb(rmsBySpeed[2] / rmsBySpeed[1]), -3.0, 1e-3);
    // Uniform noise of rms 1/sqrt(3), lifted a little by the pre-emphasis.
    const double ratio = rmsBySpeed[1] / std::pow(10.0, -73.0 / 20.0);
    // The floor lies just under 1/sqrt(3), about 0.5774, the rms of the noise before any emphasis.
    EXPECT_GT(ratio, 0.577);
    EXPECT_LT(ratio, 0.9);

    auto quiet = on(1.0f);
    EXPECT_EQ(osmerin::test::peak(render(quiet, silence).left), 0.0);
}

TEST(PostMixTapeSaturationTest, WowAddsItsDisplacementAsDelay)
{
    // The 480-sample burst is followed by enough silence to hold its copy 2502 samples later. Its
    // half-sine envelope makes one correlation peak stand out, since the neighbours one 24-sample
    // period away overlap less well.
    std::vector<float> burst(12000, 0.0f);
    // High enough that the 15 Hz DC blocker of the delay path shifts no phase.
    for (int i = 0; i < 480; ++i)
        burst[static_cast<std::size_t>(i)] = static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * 2000.0 * i / kRate)
                                                                * std::sin(std::numbers::pi * i / 480.0));
    auto plain = on(1.0f);
    // With drive and high-frequency loss at zero, the delayed burst keeps nearly the same shape as
    // the reference, which the correlation relies on.
    plain.drive = 0.0f;
    plain.hfLoss = 0.0f;
    auto wow = plain;
    wow.wowDepth = 1.0f;
    wow.wowRate = 0.0f; // no wow motion: a fixed 2 + 2500 samples
    // A depth just above zero brings in the delay path with next to no displacement, leaving its
    // fixed 2 samples to be measured.
    auto small = plain;
    small.wowDepth = 1e-4f;

    const auto reference = render(plain, burst).left;
    // The search range has to reach past 2502, or the loop would return a wrong lag from inside
    // the range.
    EXPECT_EQ(lagOf(reference, render(wow, burst).left, 3000), 2502);
    EXPECT_EQ(lagOf(reference, render(small, burst).left, 100), 2);
}

TEST(PostMixTapeSaturationTest, StaysFiniteUnderStress)
{
    for (float formulation : { 0.0f, 1.0f, 2.0f })
    {
        auto s = on(1.0f);
        s.formulation = formulation;
        s.drive = 1.0f;
        s.bias = 1.0f;
        s.wowDepth = 1.0f;
        s.wowRate = 1.0f;
        s.flutterDepth = 1.0f;
        s.flutterRate = 1.0f;
        s.headBump = 1.0f;
        s.hfLoss = 1.0f;
        s.hiss = 1.0f;
        const auto out = render(s, sine(55.0, 30.0, 48000));
        EXPECT_TRUE(osmerin::test::allFinite(out.left)) << "formulation " << formulation;
        // The input peaks at 30, so a bound of 10 also requires the stage to hold the level down,
        // not merely to stay finite.
        EXPECT_LT(osmerin::test::peak(out.left), 10.0) << "formulation " << formulation;
    }
}

} // namespace
