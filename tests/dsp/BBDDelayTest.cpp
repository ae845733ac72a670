/*
 * Runs a stereo delay sample by sample on synthetic input and checks where its echoes land, how
 * loud they are and how long they last. The timing tests follow one path: build settings, prepare
 * a delay, play silence until its clocks settle, render a short burst, then measure windows of the
 * output around the expected echo times. A delay keeps its state between render calls, so
 * successive calls on one object form a continuous signal, while the sample index given to the
 * input function restarts at 0.
 */
#include "dsp/BBDDelay.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

using osmerin::dsp::BBDDelay;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBurstLength = 960; // 20 ms
constexpr int kPreRoll = 48000;   // lets both line clocks settle on a new time

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
};

// Takes the time in seconds, as the tests reckon in it, and stores milliseconds: 0.375 becomes
// 375. Fields not set here keep their defaults until a test changes them.
BBDDelay::Settings on(float seconds, float mix, float feedback)
{
    BBDDelay::Settings s;
    s.bypass = false;
    s.timeMs = 1000.0f * seconds;
    s.mix = mix;
    s.feedback = feedback;
    return s;
}

std::unique_ptr<BBDDelay> prepared(const BBDDelay::Settings& s)
{
    auto d = std::make_unique<BBDDelay>();
    d->prepare(kRate);
    d->applySettings(s);
    return d;
}

Rendered render(BBDDelay& d, int n, const std::function<std::pair<float, float>(int)>& input)
{
    Rendered out;
    out.left.reserve(static_cast<std::size_t>(n));
    out.right.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const auto [l, r] = input(i);
        const auto [yl, yr] = d.process(l, r);
        out.left.push_back(yl);
        out.right.push_back(yr);
    }
    return out;
}

// A 300 Hz sine under a half-sine envelope: six cycles in 960 samples, peaking just under 0.1 and
// zero outside. The envelope is symmetric, so the energy centre lies at about sample 480, which
// the tests use as the origin of their echo times.
float burst(int i)
{
    if (i < 0 || i >= kBurstLength)
        return 0.0f;
    return static_cast<float>(0.1 * std::sin(2.0 * std::numbers::pi * 300.0 * i / kRate)
                              * std::sin(std::numbers::pi * i / kBurstLength));
}

Rendered silence(BBDDelay& d, int n)
{
    return render(d, n, [](int) { return std::pair { 0.0f, 0.0f }; });
}

// Energy-weighted centre (in samples) and rms of x inside [centre +- half].
struct Window
{
    double centre;
    double rms;
};

// The range is clipped to the vector, and the clipped window must still hold at least one sample
// because the energy is divided by its length.
Window windowAround(const std::vector<float>& x, double centre, double half)
{
    const auto begin = static_cast<std::size_t>(std::max(0.0, centre - half));
    const auto end = std::min(x.size(), static_cast<std::size_t>(centre + half));
    double energy = 0.0, moment = 0.0;
    for (std::size_t i = begin; i < end; ++i)
    {
        const double e = static_cast<double>(x[i]) * x[i];
        energy += e;
        moment += e * static_cast<double>(i);
    }
    // A window without energy has no centre; -1 lies before every expected position, so a missing
    // echo fails the position check instead of dividing by zero.
    return { energy > 0.0 ? moment / energy : -1.0, std::sqrt(energy / static_cast<double>(end - begin)) };
}

TEST(BBDDelayTest, DefaultStateClocksTheLineForThreeHundredSeventyFiveMilliseconds)
{
    BBDDelay d;
    d.prepare(kRate);
    // 10922.67 Hz times 0.375 s is 4096 ticks, so the clock rate is 4096 divided by the delay
    // time.
    EXPECT_DOUBLE_EQ(d.getClockHz(0), 10922.666666666668);
    EXPECT_DOUBLE_EQ(d.getClockHz(1), 10922.666666666668);
    EXPECT_EQ(d.getTailLength(), static_cast<std::int64_t>(std::ceil(kRate * 4.587455699474611)));
    EXPECT_EQ(d.getDelayTime(), 0.375f);
    EXPECT_TRUE(d.isSilent());
}

// Cross-coupled feedback: a left-only burst returns on the left after t, its
// first repeat on the right after 2t at the feedback ratio, then left again.
TEST(BBDDelayTest, EchoesPingPongAtTheDelayTime)
{
    for (float t : { 0.05f, 0.2f, 0.375f, 0.6f })
    {
        auto d = prepared(on(t, 1.0f, 0.5f));
        silence(*d, kPreRoll);
        // Long enough for the third echo's window: at 0.05 s it ends at sample 480 + 7200 + 960 =
        // 8640 of 9360.
        const int n = static_cast<int>(3.5 * t * kRate) + kBurstLength;
        const auto out = render(*d, n, [](int i) { return std::pair { burst(i), 0.0f }; });

        const double ts = t * kRate;
        const double origin = kBurstLength / 2.0;
        // At most 0.4 of a delay to each side, so windows one delay apart never overlap; long
        // delays are capped at 50 ms.
        const double half = std::min(0.4 * ts, 0.05 * kRate);
        const Window first = windowAround(out.left, origin + ts, half);
        const Window firstOnRight = windowAround(out.right, origin + ts, half);
        const Window second = windowAround(out.right, origin + 2 * ts, half);
        const Window third = windowAround(out.left, origin + 3 * ts, half);

        const double tolerance = 0.0015 * kRate;
        EXPECT_NEAR(first.centre, origin + ts, tolerance) << "t " << t;
        EXPECT_NEAR(second.centre, origin + 2 * ts, tolerance) << "t " << t;
        EXPECT_NEAR(third.centre, origin + 3 * ts, tolerance) << "t " << t;
        EXPECT_LT(firstOnRight.rms, 1e-3 * first.rms) << "t " << t;
        EXPECT_NEAR(second.rms / first.rms, 0.5, 0.03) << "t " << t;
        EXPECT_NEAR(third.rms / second.rms, 0.5, 0.03) << "t " << t;
    }
}

TEST(BBDDelayTest, ExtraHeadsEchoAtTheirFractionsOfTheDelay)
{
    struct Case
    {
        const char* name;
        float mode;
        std::vector<double> fractions;
    };
    const Case cases[] {
        { "Single", 0.0f, { 1.0 } },
        { "RE-201 Dual", 1.0f, { 1.0 / 3.0, 1.0 } },
        { "RE-201 Triple", 2.0f, { 1.0 / 3.0, 2.0 / 3.0, 1.0 } },
        { "Echorec Quad", 3.0f, { 0.25, 0.5, 0.75, 1.0 } },
    };
    const float t = 0.6f;
    const double ts = t * kRate;
    // The closest probed fractions, such as 1/4 and 1/3, are 2400 samples apart here. A window
    // reaches 720 samples and a burst 480 from its centre, so neither touches the next head.
    const double half = 0.015 * kRate; // clear of the neighbouring heads' bursts
    for (const Case& c : cases)
    {
        // Zero feedback leaves one echo per head, so no repeat can land on a fraction where
        // silence is expected.
        auto s = on(t, 1.0f, 0.0f);
        s.headMode = c.mode;
        s.tap1Level = 1.0f;
        s.tap2Level = 1.0f;
        auto d = prepared(s);
        silence(*d, kPreRoll);
        const auto out = render(*d, static_cast<int>(1.2 * ts), [](int i) { return std::pair { burst(i), 0.0f }; });
        const double origin = kBurstLength / 2.0;
        // The head at the full delay is present in all four modes, so its level serves as the
        // yardstick for the others.
        const double reference = windowAround(out.left, origin + ts, half).rms;
        for (double f : { 0.25, 1.0 / 3.0, 0.5, 2.0 / 3.0, 0.75 })
        {
            const Window w = windowAround(out.left, origin + f * ts, half);
            // Exact comparison of doubles works because both lists spell the fractions with the
            // same constant expressions.
            const bool expected = std::find(c.fractions.begin(), c.fractions.end(), f) != c.fractions.end();
            if (expected)
            {
                EXPECT_GT(w.rms, 0.5 * reference) << c.name << " head at " << f;
                EXPECT_NEAR(w.centre, origin + f * ts, 0.0015 * kRate) << c.name << " head at " << f;
            }
            else
            {
                EXPECT_LT(w.rms, 0.01 * reference) << c.name << " no head at " << f;
            }
        }
    }
}

TEST(BBDDelayTest, TailLengthCoversHundredDecibelsOfEchoes)
{
    struct Case
    {
        float seconds, feedback;
        double expectedSeconds;
    };
    // With feedback the tail is t * (ln(100000) / -ln(feedback) + 1) + 0.1 seconds, where
    // ln(100000) = 11.5129 is 100 dB. At 0.5 s and 0.5 that gives 0.5 * 17.61 + 0.1 = 8.90 s.
    // Without feedback two delays remain, and 0.85 at 1 s would give about 72 s, hence the limit.
    const Case cases[] {
        { 0.375f, 0.35f, 4.587455699474611 },
        { 0.2f, 0.0f, 0.2 * 2.0 + 0.1 },
        { 0.01f, 0.0f, 0.02 * 2.0 + 0.1 },               // time clamped to 20 ms
        { 1.0f, 0.85f, 30.0 },                            // limit
        { 0.5f, 0.5f, 0.5 * (11.512925464970229 / std::log(2.0) + 1.0) + 0.1 },
    };
    for (const Case& c : cases)
    {
        auto d = prepared(on(c.seconds, 0.5f, c.feedback));
        EXPECT_NEAR(static_cast<double>(d->getTailLength()), std::ceil(kRate * c.expectedSeconds), 1.0)
            << "t " << c.seconds << " feedback " << c.feedback;
    }
}

TEST(BBDDelayTest, SwitchedOffItRingsOutForItsTailThenFallsSilent)
{
    auto s = on(0.1f, 0.5f, 0.5f);
    auto d = prepared(s);
    silence(*d, 4800);
    render(*d, kBurstLength, [](int i) { return std::pair { burst(i), burst(i) }; });

    s.bypass = true;
    d->applySettings(s);
    const std::int64_t counterAtSwitch = d->getTailCounter();
    ASSERT_GT(counterAtSwitch, 0);
    // Stopping one sample short of the counter and then playing one more pins the exact sample at
    // which the delay turns silent.
    const auto ring = silence(*d, static_cast<int>(counterAtSwitch) - 1);
    EXPECT_GT(osmerin::test::rms(ring.left, 4800, 9600), 1e-4);
    EXPECT_FALSE(d->isSilent());
    silence(*d, 1);
    EXPECT_TRUE(d->isSilent());

    // Once silent the lines are empty: switching back on, silence gives silence.
    s.bypass = false;
    d->applySettings(s);
    EXPECT_EQ(osmerin::test::peak(silence(*d, 9600).left), 0.0);
}

TEST(BBDDelayTest, ConstantInputKeepsReArmingTheTail)
{
    auto d = prepared(on(0.1f, 0.5f, 0.3f));
    render(*d, 48000, [](int) { return std::pair { 0.01f, 0.01f }; });
    // The tail is about 55500 samples here, so without re-arming most of it would be used up after
    // 48000.
    EXPECT_EQ(d->getTailCounter(), d->getTailLength() - 1);
}

TEST(BBDDelayTest, MixZeroPassesTheInputBitForBit)
{
    // High feedback keeps echoes circulating in the line, so an exact match shows that none of
    // them leaks into the output.
    auto d = prepared(on(0.3f, 0.0f, 0.8f));
    std::vector<float> x;
    const auto out = render(*d, 20000, [&x](int i) {
        const float v = 0.2f * std::sin(0.02f * static_cast<float>(i));
        x.push_back(v);
        return std::pair { v, -v };
    });
    EXPECT_EQ(out.left, x);
}

TEST(BBDDelayTest, OscillateSustainsWithinTheNominalLevel)
{
    // The run without oscillation is the control: at 0.85 per 0.1 s pass, some 50 passes leave
    // about 0.0003 of the level after five seconds.
    for (const bool oscillate : { false, true })
    {
        auto s = on(0.1f, 1.0f, 0.85f);
        s.oscillate = oscillate ? 1.0f : 0.0f;
        s.oscillateGain = 1.5f;
        auto d = prepared(s);
        silence(*d, kPreRoll);
        const auto out = render(*d, 6 * 48000, [](int i) { return std::pair { 3.0f * burst(i), 0.0f }; });
        const double early = osmerin::test::rms(out.left, 4000, 24000);
        const double late = osmerin::test::rms(out.left, 5 * 48000, 6 * 48000);
        if (oscillate)
        {
            EXPECT_GT(late, 0.3 * early);
            EXPECT_LT(osmerin::test::peak(out.left, 24000), 1.05 * BBDDelay::kNominalLevel);
        }
        else
        {
            EXPECT_LT(late, 1e-3 * early);
        }
    }
}

// The clock's ticks beyond five per sample are dropped, not owed: after a
// long stretch over the cap a new time plays as soon as the clock has glided.
TEST(BBDDelayTest, TicksOverTheCapLeaveNoBacklog)
{
    // At 4096 ticks per delay, 20 ms needs 204800 ticks per second, or 4.27 per sample, so
    // modulation has little way to go to exceed five.
    auto s = on(0.02f, 1.0f, 0.0f);
    s.modDepth = 1.0f;
    s.modRate = 0.2f;
    auto d = prepared(s);
    double largestPhase = 0.0;
    render(*d, 20 * 48000, [&](int i) {
        largestPhase = std::max({ largestPhase, d->getClockPhase(0), d->getClockPhase(1) });
        return std::pair { i % 4800 == 0 ? 0.1f : 0.0f, 0.0f };
    });
    EXPECT_LT(largestPhase, 1.0 + 1e-9);

    s = on(0.3f, 1.0f, 0.0f);
    // The new time goes to the same running delay, since a fresh one could not carry a backlog
    // over.
    d->applySettings(s);
    silence(*d, kPreRoll);
    const auto out = render(*d, static_cast<int>(0.5 * kRate), [](int i) { return std::pair { burst(i), 0.0f }; });
    const double origin = kBurstLength / 2.0;
    const Window echo = windowAround(out.left, origin + 0.3 * kRate, 0.05 * kRate);
    EXPECT_NEAR(echo.centre, origin + 0.3 * kRate, 0.0015 * kRate);
    // Ticks still owed would run the line too fast and bring the burst out early, so 10 to 90 ms
    // must be practically silent.
    EXPECT_LT(windowAround(out.left, origin + 0.05 * kRate, 0.04 * kRate).rms, 1e-3 * echo.rms);
}

TEST(BBDDelayTest, DriveBackToZeroStoresRawBuckets)
{
    auto driven = on(0.1f, 1.0f, 0.5f);
    driven.bbdDrive = 0.5f;
    auto clean = on(0.1f, 1.0f, 0.5f);

    auto a = prepared(driven);
    // Both delays play the same 100 silent samples, which keeps their clocks in step; the exact
    // comparison below then depends only on what the earlier drive setting left behind.
    silence(*a, 100);
    a->applySettings(clean);
    auto b = prepared(clean);
    silence(*b, 100);

    const auto input = [](int i) { return std::pair { 2.0f * burst(i), burst(i) }; };
    EXPECT_EQ(render(*a, 20000, input).left, render(*b, 20000, input).left);

    // At drive 1 the buckets saturate, well below the clean repeat.
    auto hot = on(0.1f, 1.0f, 0.0f);
    hot.bbdDrive = 1.0f;
    auto h = prepared(hot);
    auto c = prepared(on(0.1f, 1.0f, 0.0f));
    const auto loud = [](int i) { return std::pair { 3.0f * burst(i), 0.0f }; };
    // Both outputs start without a pre-roll, so clock settling affects them alike, and 12000
    // samples leave ample room for the echo at 4800.
    EXPECT_LT(osmerin::test::peak(render(*h, 12000, loud).left), 0.5 * osmerin::test::peak(render(*c, 12000, loud).left));
}

} // namespace
