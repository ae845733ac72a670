#include "engine/DiodeStage.h"
#include "engine/WaveFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double kHostRate = 48000.0;

WaveFolder makeFolder(WaveFolder::Topology topology, int subVariant = 0)
{
    WaveFolder folder;
    folder.prepare(kHostRate);
    folder.bypass = false;
    folder.topology = topology;
    folder.subVariant = subVariant;
    return folder;
}

const char* topologyName(WaveFolder::Topology t, int subVariant)
{
    switch (t)
    {
        case WaveFolder::Topology::Buchla:
            return "Buchla";
        case WaveFolder::Topology::Serge:
            return subVariant == 0 ? "Serge" : "Lockhart";
        case WaveFolder::Topology::Bent:
            return "Bent";
        default:
            return "WaveMult";
    }
}

struct TopologyCase
{
    WaveFolder::Topology topology;
    int subVariant;
};
constexpr TopologyCase kTopologies[] { { WaveFolder::Topology::Buchla, 0 },
                                       { WaveFolder::Topology::Serge, 0 },
                                       { WaveFolder::Topology::Serge, 1 },
                                       { WaveFolder::Topology::Bent, 0 },
                                       { WaveFolder::Topology::WaveMult, 0 } };

float sine(double amplitude, double frequency, int n, double rate = 4.0 * kHostRate)
{
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / rate));
}
} // namespace

TEST(WaveFolder, PrepareSetsStrikeAndLowPassCoefficients)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        WaveFolder folder;
        folder.prepare(rate);
        const double t = std::tan(8331.5037173201308 / (4.0 * rate));
        EXPECT_FLOAT_EQ(folder.lowpassA1, static_cast<float>((t - 1.0) / (t + 1.0))) << rate;
        EXPECT_FLOAT_EQ(folder.lowpassB, static_cast<float>(t / (t + 1.0))) << rate;
        EXPECT_FLOAT_EQ(folder.strikeDecay, static_cast<float>(std::exp(-4.605 / (0.15 * rate)))) << rate;
        EXPECT_EQ(folder.strikeDepth, 1.0f);
        EXPECT_EQ(folder.strikeAttackStep, 10000.0f);
    }
}

TEST(WaveFolder, BypassAndZeroFoldReturnTheInput)
{
    for (const auto& t : kTopologies)
    {
        WaveFolder bypassed = makeFolder(t.topology, t.subVariant);
        bypassed.bypass = true;
        bypassed.drive = 0.5f;
        WaveFolder dry = makeFolder(t.topology, t.subVariant);
        dry.fold = 0.0f;
        dry.drive = 0.6f;
        for (int n = 0; n < 200; ++n)
        {
            const float x = sine(0.8, 700.0, n);
            ASSERT_EQ(bypassed.processSampleDirect(x), x) << topologyName(t.topology, t.subVariant);
            ASSERT_EQ(dry.processSampleDirect(x), x) << topologyName(t.topology, t.subVariant);
        }
        EXPECT_EQ(bypassed.lastDrive, -1.0f) << topologyName(t.topology, t.subVariant);
        EXPECT_NE(dry.clipHistory, 0.0f) << topologyName(t.topology, t.subVariant);
    }
}

TEST(WaveFolder, DriveGainIsTwentyToTheDrive)
{
    struct Case
    {
        float drive;
        float mod;
        float gain;
    };
    const Case cases[] { { 0.0f, 0.0f, 1.0f }, { 0.77f, 0.0f, 10.04f }, { 0.5f, 0.5f, 20.0f }, { 0.2f, -0.5f, 1.0f } };
    for (const auto& c : cases)
    {
        WaveFolder folder = makeFolder(WaveFolder::Topology::Buchla);
        folder.drive = c.drive;
        folder.driveMod = c.mod;
        folder.processSampleDirect(0.1f);
        EXPECT_NEAR(folder.driveGain, c.gain, 0.01f) << "drive " << c.drive << " mod " << c.mod;
    }
}

TEST(WaveFolder, StrikeStartsAtFiveTimesTheGainAndEndsAfterItsDecay)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        WaveFolder folder;
        folder.prepare(rate);
        folder.bypass = false;
        folder.topology = WaveFolder::Topology::Buchla;
        folder.outputLPF = false;
        folder.fold = 1.0f;
        folder.strike = true;
        folder.triggerStrike();

        // A constant 0.05 stays inside the first cell at five times the gain:
        // the folder gives 5 * 0.25 and the clip tanh of it.
        folder.processSampleDirect(0.05f);
        folder.processSampleDirect(0.05f);
        EXPECT_NEAR(folder.processSampleDirect(0.05f), std::tanh(1.25f), 1e-3f) << rate;

        int samples = 3;
        while (folder.strikeState != WaveFolder::StrikeState::Idle && samples < 100000)
        {
            folder.processSampleDirect(0.05f);
            ++samples;
        }
        EXPECT_NEAR(samples, 0.225 * rate, 4.0) << rate;
        EXPECT_NEAR(folder.processSampleDirect(0.05f), std::tanh(0.25f), 1e-3f) << rate;
    }
}

TEST(WaveFolder, ConstantInputsSettleOnEachTransfer)
{
    struct Case
    {
        const char* name;
        WaveFolder::Topology topology;
        float symmetry;
        float foldLevel;
        float x;
        float folded;
    };
    const Case cases[] {
        // Buchla: 5x below the first threshold.
        { "Buchla 0.3", WaveFolder::Topology::Buchla, 0.0f, 0.5f, 0.3f, 1.5f },
        // WaveMult with symmetry 1 and fold level 0.5: Tu = 1, Tl = 0, P = 1,
        // offset by the symmetry before the fold.
        { "WaveMult rising", WaveFolder::Topology::WaveMult, 1.0f, 0.5f, -0.5f, 0.5f },
        { "WaveMult reflected at Tu", WaveFolder::Topology::WaveMult, 1.0f, 0.5f, 0.5f, 0.5f },
        { "WaveMult reflected at Tl", WaveFolder::Topology::WaveMult, 1.0f, 0.5f, -1.25f, 0.25f },
        { "WaveMult symmetric", WaveFolder::Topology::WaveMult, 0.0f, 0.5f, 0.8f, 0.2f },
        { "Bent plain", WaveFolder::Topology::Bent, 0.0f, 0.5f, 0.9f, BuchlaFolder::transfer(0.9f) },
    };
    for (const auto& c : cases)
    {
        WaveFolder folder = makeFolder(c.topology);
        folder.outputLPF = false;
        folder.fold = 1.0f;
        folder.symmetry = c.symmetry;
        folder.foldLevel = c.foldLevel;
        float y = 0.0f;
        for (int n = 0; n < 4; ++n)
            y = folder.processSampleDirect(c.x);
        EXPECT_NEAR(y, std::tanh(c.folded), 2e-3f) << c.name;
    }

    // The output clip of a constant 20 after the history has caught up.
    WaveFolder clip = makeFolder(WaveFolder::Topology::Buchla);
    clip.outputClip(20.0f);
    EXPECT_FLOAT_EQ(clip.outputClip(20.0f), std::tanh(20.0f));
    EXPECT_NEAR(clip.outputClip(-1.0f), (std::log(std::cosh(1.0)) - (20.0 - std::log(2.0))) / -21.0, 1e-5);
}

TEST(WaveFolder, DiodeStagesAtSilenceGiveTheirTransferAtPlusZero)
{
    // -Vt * W(1): the stage maps +0 to a small negative value.
    SergeFolder serge;
    LockhartFolder lockhart;
    EXPECT_NEAR(serge.sergeStage(0.0f, 0), -0.052f * 0.5671433f, 1e-6f);
    EXPECT_NEAR(lockhart.lockhartStage(0.0f, 0), -0.026f * 0.5671433f, 1e-6f);
    EXPECT_NEAR(serge.sergeStage(0.0f, 0), -0.0295f, 1e-4f);
    EXPECT_NEAR(lockhart.lockhartStage(0.0f, 0), -0.0147f, 1e-4f);

    for (int variant : { 0, 1 })
    {
        WaveFolder folder = makeFolder(WaveFolder::Topology::Serge, variant);
        folder.fold = 1.0f;
        std::vector<float> y;
        for (int n = 0; n < 40; ++n)
            y.push_back(folder.processSampleDirect(0.0f));
        EXPECT_NEAR(y[39], y[38], 1e-6f) << "variant " << variant;
        EXPECT_LT(std::abs(y[39]), 0.05f) << "variant " << variant;
    }
}

TEST(WaveFolder, DiodeAntiderivativeIsConsistentWithTheStage)
{
    // G' = g everywhere, G continuous at 0 and beyond the omega cap (|x| > 500 Vt).
    for (double vt : { SergeFolder::kThermalVoltage, LockhartFolder::kThermalVoltage })
    {
        double cache = 0.5;
        EXPECT_NEAR(osmerin::diode::stageAntiderivative(1e-11f, vt, cache), osmerin::diode::stageAntiderivative(1e-8f, vt, cache), 1e-9) << vt;
        for (float x : { -40.0f, -3.0f, -0.2f, 0.01f, 0.05f, 0.7f, 5.0f, 12.9f, 13.2f, 25.9f, 26.2f, 60.0f })
        {
            const float h = std::max(1e-3f, 1e-4f * std::abs(x));
            const double slope = (static_cast<double>(osmerin::diode::stageAntiderivative(x + h, vt, cache))
                                  - osmerin::diode::stageAntiderivative(x - h, vt, cache))
                                 / (2.0 * h);
            EXPECT_NEAR(slope, osmerin::diode::stageTransfer(x, vt, cache), 2e-3 * std::max(1.0f, std::abs(x))) << "Vt " << vt << " x " << x;
        }
    }
}

TEST(WaveFolder, WrightOmegaArrivesFromAnyCachedStart)
{
    for (double start : { 0.5, 0.001, 40.0, 494.0 })
        for (double a : { 0.0, 0.3, 1.0, 7.5, 60.0, 250.0, 500.0 })
        {
            double cache = start;
            const double w = osmerin::diode::wrightOmega(a, cache);
            EXPECT_NEAR(w + std::log(w), a, 1e-9 * std::max(1.0, a)) << "start " << start << " a " << a;
            EXPECT_EQ(cache, w);
        }
}

TEST(WaveFolder, DiodeChainsStayBoundedOnPlainSines)
{
    // The unguarded chains divided cache-dependent antiderivatives by 1e-7
    // and reached 1e6 on a unit sine.
    for (int variant : { 0, 1 })
        for (double amplitude : { 0.1, 1.0, 5.0, 20.0 })
            for (double frequency : { 20.0, 110.0, 1000.0, 5000.0 })
            {
                WaveFolder folder = makeFolder(WaveFolder::Topology::Serge, variant);
                folder.fold = 1.0f;
                std::array<float, SergeFolder::kStages> sergeHistory {};
                std::array<float, LockhartFolder::kStages> lockhartHistory {};
                SergeFolder serge;
                LockhartFolder lockhart;
                float worst = 0.0f;
                for (int n = 0; n < 20000; ++n)
                {
                    const float u = sine(amplitude, frequency, n);
                    const float y = variant == 0 ? serge.process(u, sergeHistory) : lockhart.process(u, lockhartHistory);
                    worst = std::max(worst, std::abs(y));
                }
                EXPECT_LT(worst, 0.35f) << (variant == 0 ? "Serge" : "Lockhart") << " amplitude " << amplitude << " frequency " << frequency;
            }
}

TEST(WaveFolder, ResetClearsHistoriesAndCaches)
{
    for (const auto& t : kTopologies)
    {
        WaveFolder used = makeFolder(t.topology, t.subVariant);
        used.drive = 0.7f;
        used.strike = true;
        used.triggerStrike();
        for (int n = 0; n < 500; ++n)
            used.processSampleDirect(sine(0.9, 300.0, n));
        used.reset();
        WaveFolder fresh = makeFolder(t.topology, t.subVariant);
        fresh.drive = 0.7f;
        fresh.strike = true;
        for (int n = 0; n < 50; ++n)
        {
            const float x = sine(0.5, 900.0, n);
            ASSERT_EQ(used.processSampleDirect(x), fresh.processSampleDirect(x)) << topologyName(t.topology, t.subVariant) << " sample " << n;
        }
    }
}
