/*
 * Checks the plate reverb's delay lengths, tail counter, impulse timing, decay slope, dry path and
 * switch-off against values worked out in the tests. Every test builds its own reverb through
 * prepared, so no audio state passes from one test to another. Signals go through render one
 * stereo sample at a time, and the reverb keeps its state between calls, so a test can fill or
 * settle it first and measure afterwards. Lengths and counters are in samples, so the expected
 * numbers depend on the rate given to prepared.
 */
#include "dsp/DattorroPlateReverb.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using osmerin::dsp::DattorroPlateReverb;

namespace
{

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
};

DattorroPlateReverb::Settings on(float mix, float decay = 2.077f)
{
    // Fields not set here keep the defaults of Settings, so a change to those defaults reaches the
    // tests that use this helper.
    DattorroPlateReverb::Settings s;
    s.bypass = 0.0f;
    s.mix = mix;
    s.decay = decay;
    return s;
}

// Renders an input given per sample as a function of the sample index.
template <typename Input>
Rendered render(DattorroPlateReverb& reverb, int n, Input input)
{
    Rendered out;
    // The index restarts at 0 on each call while the reverb carries on from where it was, so an
    // impulse at i == 0 can follow an earlier warm-up.
    for (int i = 0; i < n; ++i)
    {
        const auto [l, r] = input(i);
        const auto [yl, yr] = reverb.process(l, r);
        out.left.push_back(yl);
        out.right.push_back(yr);
    }
    return out;
}

std::unique_ptr<DattorroPlateReverb> prepared(double rate, const DattorroPlateReverb::Settings& s)
{
    auto reverb = std::make_unique<DattorroPlateReverb>();
    reverb->prepare(rate);
    reverb->applySettings(s);
    return reverb;
}

// Tail length in samples: the time for a gain of decay per loop to fall 60 dB (three decades),
// capped at 20 s, plus half as much again. With decay 0.379 and 17166 samples at 48 kHz that is
// about 2.55 s, stretched to 3.82 s. Decay must lie strictly between 0 and 1, since log10(1) would
// divide by zero. The caller compares exactly, so reordering the float operations may move the
// floor by a sample.
std::int64_t expectedTail(double rate, float decay, int loop = 17166)
{
    const float fs = static_cast<float>(rate);
    const float seconds = std::min(20.0f, (-3.0f * static_cast<float>(loop) / fs) / std::log10(decay));
    return static_cast<std::int64_t>(std::floor(1.5f * fs * seconds));
}

TEST(DattorroPlateReverbTest, LinesAndTapsScaleWithTheRate)
{
    // Entries 4 to 7 add up to 17166 and entries 8 to 11 to 17652, the two tank lengths used in
    // the tests below; change them together.
    const int at48[] { 229, 173, 611, 447, 1084, 7181, 2903, 5998, 1465, 6802, 4283, 5102 };
    auto r48 = prepared(48000.0, {});
    auto r96 = prepared(96000.0, {});
    for (int k = 0; k < 12; ++k)
    {
        EXPECT_EQ(r48->lineLength(k), at48[k]) << "line " << k;
        EXPECT_EQ(r96->lineLength(k), 2 * at48[k]) << "line " << k;
    }
    EXPECT_EQ(r48->tapOffset(1), 4799);
    EXPECT_EQ(r96->tapOffset(1), 9598);
}

TEST(DattorroPlateReverbTest, TailCounterFollowsTheDecay)
{
    struct Case
    {
        const char* name;
        double rate;
        float decayParameter;
        std::int64_t expected;
    };
    // Maps the parameter range 0.5 to 5 onto a gain of 0.05 to 0.99. At 0.99 the formula gives
    // about 246 s, so the first case hits the cap: 1.5 * 48000 * 20 = 1440000.
    const float defaultDecay = 0.05f + 0.94f * ((2.077f - 0.5f) / 4.5f);
    const Case cases[] {
        { "maximum decay reaches the 20 s limit", 48000.0, 5.0f, 1440000 },
        { "default decay", 48000.0, 2.077f, expectedTail(48000.0, defaultDecay) },
        { "44.1 kHz uses the 48 kHz loop", 44100.0, 2.077f, expectedTail(44100.0, defaultDecay) },
        { "96 kHz uses its real loop", 96000.0, 2.077f, expectedTail(96000.0, defaultDecay, 2 * 17166) },
    };
    for (const Case& c : cases)
    {
        auto r = prepared(c.rate, on(0.5f, c.decayParameter));
        EXPECT_EQ(r->getTailCounter(), c.expected) << c.name;
    }
    // The tail lasts as long in seconds at 96 kHz as at 48 kHz.
    EXPECT_NEAR(static_cast<double>(cases[3].expected) / 96000.0, static_cast<double>(cases[1].expected) / 48000.0, 1e-3);
}

TEST(DattorroPlateReverbTest, WetSignalStartsAfterTheTankDelays)
{
    auto r = prepared(48000.0, on(1.0f));
    for (int i = 0; i < 1000; ++i) // let the wet gain glide to its target
        r->process(0.0f, 0.0f);
    const auto out = render(*r, 3000, [](int i) { return std::pair { i == 0 ? 1.0f : 0.0f, 0.0f }; });
    int firstLeft = -1, firstRight = -1;
    // Starts at 1 to leave out the impulse's own sample. The search tests for exact zero, so even
    // a tiny early leak would count as the first arrival.
    for (int i = 1; i < 3000; ++i)
    {
        if (firstLeft < 0 && out.left[static_cast<std::size_t>(i)] != 0.0f)
            firstLeft = i;
        if (firstRight < 0 && out.right[static_cast<std::size_t>(i)] != 0.0f)
            firstRight = i;
    }
    // Right: tank A's first delay then tap T0 of its modulated all-pass;
    // left: the same through tank B.
    EXPECT_EQ(firstRight, 1084 + 429);
    EXPECT_EQ(firstLeft, 1465 + 429);
}

TEST(DattorroPlateReverbTest, EnergyDecaysAtTheTankRate)
{
    struct Case
    {
        float decayParameter;
    };
    // Low enough that the first case passes the comparison with its predecessor.
    double previousSlope = -1e9;
    for (const Case c : { Case { 1.5f }, Case { 2.5f }, Case { 3.5f } })
    {
        auto s = on(1.0f, c.decayParameter);
        s.tone = 1.0f; // least damping: the tank loses energy by its decay gain alone
        auto r = prepared(48000.0, s);
        std::uint32_t seed = 1;
        // A tenth of a second of repeatable noise, then silence. The unsigned seed wraps by
        // design; read as signed and scaled by about 2^-31, it covers -1 to 1.
        const auto out = render(*r, 3 * 48000, [&seed](int i) {
            seed = seed * 1664525u + 1013904223u;
            const float v = i < 4800 ? static_cast<float>(static_cast<std::int32_t>(seed)) * 4.656613e-10f : 0.0f;
            return std::pair { v, v };
        });
        const double early = osmerin::test::toDb(osmerin::test::rms(out.left, 48000, 60000));
        const double late = osmerin::test::toDb(osmerin::test::rms(out.left, 96000, 108000));
        const double slope = late - early; // dB per second

        const float g = 0.05f + 0.94f * ((c.decayParameter - 0.5f) / 4.5f);
        // Around the figure eight a signal passes the decay gain twice; the
        // all-passes hold energy back from it, so the tail decays a little
        // slower than that loop alone would make it.
        const double loopSeconds = (17166.0 + 17652.0) / 48000.0;
        // Two passes at 20 dB per decade give the factor 40. For parameter 1.5, g is 0.259 and the
        // rate about -32.4 dB/s, so the slope must lie between -35.6 and -12.9; both bounds are
        // negative, hence the larger factor on the lower one.
        const double loopRate = 40.0 * std::log10(g) / loopSeconds;
        EXPECT_GT(slope, 1.1 * loopRate) << "decay " << c.decayParameter;
        EXPECT_LT(slope, 0.4 * loopRate) << "decay " << c.decayParameter;
        EXPECT_GT(slope, previousSlope) << "decay " << c.decayParameter;
        previousSlope = slope;
    }
}

TEST(DattorroPlateReverbTest, MixZeroPassesTheInputWhileTheTankRuns)
{
    auto r = prepared(48000.0, on(0.0f, 5.0f));
    std::vector<float> in;
    const auto out = render(*r, 20000, [&in](int i) {
        const float v = std::sin(0.01f * static_cast<float>(i));
        in.push_back(v);
        return std::pair { v, -v };
    });
    // Exact equality from the first sample: the dry path may not be rescaled, delayed or faded in.
    // The negated right input would also expose swapped channels.
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_EQ(out.left[i], in[i]) << "sample " << i;
        ASSERT_EQ(out.right[i], -in[i]) << "sample " << i;
    }
}

TEST(DattorroPlateReverbTest, LeftOnlyAndRightOnlyImpulsesGiveTheSameWet)
{
    auto fromLeft = prepared(48000.0, on(0.7f));
    auto fromRight = prepared(48000.0, on(0.7f));
    const int n = 20000;
    const auto a = render(*fromLeft, n, [](int i) { return std::pair { i == 0 ? 1.0f : 0.0f, 0.0f }; });
    const auto b = render(*fromRight, n, [](int i) { return std::pair { 0.0f, i == 0 ? 1.0f : 0.0f }; });
    // Sample 0 is skipped because the dry impulse sits in a different channel in each run.
    for (int i = 1; i < n; ++i)
    {
        ASSERT_EQ(a.left[static_cast<std::size_t>(i)], b.left[static_cast<std::size_t>(i)]) << "sample " << i;
        ASSERT_EQ(a.right[static_cast<std::size_t>(i)], b.right[static_cast<std::size_t>(i)]) << "sample " << i;
    }
    EXPECT_NE(a.left, a.right);
    // Two silent outputs would also match, so this makes sure there is a wet signal to compare.
    EXPECT_GT(osmerin::test::rms(a.left, 2000), 1e-3);
}

TEST(DattorroPlateReverbTest, SwitchingOffFadesTheWetAndRunsOutTheCounter)
{
    auto r = prepared(48000.0, on(1.0f));
    render(*r, 4800, [](int i) { return std::pair { i < 480 ? 0.5f : 0.0f, 0.0f }; });
    auto off = on(1.0f);
    off.bypass = 1.0f;
    r->applySettings(off);
    const std::int64_t remaining = r->getTailCounter();
    ASSERT_GT(remaining, 0);
    // About 20 ms: after 100 ms the wet part is gone.
    const auto out = render(*r, 4800, [](int) { return std::pair { 0.0f, 0.0f }; });
    EXPECT_LT(osmerin::test::peak(out.left, 4700), 1e-3);
    // The counter loses one per processed sample, and the default decay leaves far more than 4800,
    // so it can't stop at zero here.
    EXPECT_EQ(r->getTailCounter(), remaining - 4800);
}

} // namespace
