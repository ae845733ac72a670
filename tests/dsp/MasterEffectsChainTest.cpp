/*
 * Runs the master effects chain block by block through a small rig and compares the result with
 * known values, with single stages run alone, or with a second chain. The rig binds a table of
 * parameters to the chain before prepare; each block then calls updateParameters, asks isIdle
 * once, and processes its samples only if the chain is not idle. Delay and reverb tails and the
 * remembered tempo live in the chain and carry over from one render call to the next until reset.
 */
#include "dsp/MasterEffectsChain.h"

#include "EffectParamsFixture.h"
#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

using osmerin::dsp::BBDDelay;
using osmerin::dsp::MasterEffectsChain;
using osmerin::test::EffectParamsFixture;

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// The chain keeps pointers into params, so both live in one object and params must stay alive for
// as long as the chain is updated. With bound false nothing is attached and the chain works from
// its defaults.
struct Rig
{
    std::unique_ptr<MasterEffectsChain> chain = std::make_unique<MasterEffectsChain>();
    EffectParamsFixture params;

    explicit Rig(bool bound = true)
    {
        if (bound)
            params.bind(*chain);
        chain->prepare(kRate, kBlock);
    }

    // Renders n samples in blocks, updating the chain before each block as the
    // processor does, and skipping it while it is idle.
    std::vector<float> render(int n, float (*input)(int), double tempo = 120.0, std::vector<float>* right = nullptr)
    {
        // The sample index starts at 0 on each call while the chain keeps its state, so two calls
        // in a row play the input from its beginning again.
        std::vector<float> out;
        for (int start = 0; start < n; start += kBlock)
        {
            chain->updateParameters(tempo);
            // Idle is asked after the update and held for the whole block, so a stage switched on
            // takes effect from the first sample of that block.
            const bool idle = chain->isIdle();
            for (int i = start; i < std::min(n, start + kBlock); ++i)
            {
                float l = input(i), r = 0.5f * input(i);
                if (! idle)
                    chain->process(l, r);
                out.push_back(l);
                if (right != nullptr)
                    right->push_back(r);
            }
        }
        return out;
    }
};

float music(int i)
{
    // The two sines add up to at most 0.5, and the value depends on the index alone, so a
    // reference stage can be fed the same samples again.
    return static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 220.0 * i / kRate)
                              + 0.2 * std::sin(2.0 * std::numbers::pi * 1375.0 * i / kRate));
}

float shortBurst(int i)
{
    return i < 4800 ? music(i) : 0.0f;
}

float silence(int)
{
    return 0.0f;
}

void allStagesOn(EffectParamsFixture& p)
{
    // A bypass of 0 switches a stage on. The depths, noise and drive values that follow are above
    // zero so that those paths run as well.
    p.set("fxDelayBypass", 0.0f);
    p.set("fxReverbBypass", 0.0f);
    p.set("fxTubeDriveBypass", 0.0f);
    p.set("fxToneStackBypass", 0.0f);
    p.set("fxTapeBypass", 0.0f);
    p.set("fxDelayTimeMs", 120.0f);
    p.set("fxDelayModDepth", 0.3f);
    p.set("fxDelayCompandAmount", 0.5f);
    p.set("fxDelayBBDDrive", 0.4f);
    p.set("fxDelayClockNoise", 0.5f);
    p.set("fxDelayFeedbackTone", 0.6f);
    p.set("fxDelayHeadMode", 3.0f);
    p.set("fxDelayTap1Level", 0.5f);
    p.set("fxDelayTap2Level", 0.5f);
    p.set("fxDelayDucking", 0.3f);
    p.set("fxDelayStereoOffset", 0.2f);
    p.set("fxReverbMod", 0.5f);
    p.set("fxReverbDiffusion", 0.5f);
    p.set("fxReverbDrive", 0.5f);
    p.set("fxTubeStages", 1.0f);
    p.set("fxTubeSag", 0.5f);
    p.set("fxTapeWowDepth", 0.3f);
    p.set("fxTapeFlutterDepth", 0.3f);
    p.set("fxTapeHeadBump", 1.0f);
    p.set("fxTapeHiss", 0.5f);
}

TEST(MasterEffectsChainTest, FreshChainIsIdleAndUnboundParametersTakeTheirDefaults)
{
    Rig rig(false);
    EXPECT_TRUE(rig.chain->isIdle());
    rig.chain->updateParameters(120.0);
    EXPECT_TRUE(rig.chain->isIdle());
    EXPECT_FLOAT_EQ(rig.chain->delay.getDelayTime(), 0.375f);
    // The default decay of 2.077 is mapped from the range 0.5 to 5 onto 0.05 to 0.99: 1.577 / 4.5
    // = 0.3504, which gives about 0.3794.
    EXPECT_FLOAT_EQ(rig.chain->reverb.getDecay(), 0.05f + 0.94f * ((2.077f - 0.5f) / 4.5f));
    EXPECT_EQ(rig.chain->tempo, 120.0);
    EXPECT_TRUE(rig.chain->delayBypassed);
    EXPECT_TRUE(rig.chain->reverbBypassed);

    // Processing an idle chain would change nothing either.
    for (int i = 0; i < 1000; ++i)
    {
        float l = music(i), r = -music(i);
        rig.chain->process(l, r);
        ASSERT_EQ(l, music(i));
        ASSERT_EQ(r, -music(i));
    }
}

TEST(MasterEffectsChainTest, DelayTailKeepsTheChainBusyUntilItEnds)
{
    Rig rig;
    rig.params.set("fxDelayBypass", 0.0f);
    rig.params.set("fxDelayTimeMs", 100.0f);
    rig.render(4800, shortBurst);
    EXPECT_FALSE(rig.chain->isIdle());

    rig.params.set("fxDelayBypass", 1.0f);
    const std::int64_t tail = rig.chain->delay.getTailLength();
    int blocks = 0;
    bool idle = false;
    while (! idle && blocks < 1000)
    {
        rig.render(kBlock, silence);
        ++blocks;
        // This second update in each round must not shorten the tail: only the number of rendered
        // blocks is compared with the tail length at the end.
        rig.chain->updateParameters(120.0);
        idle = rig.chain->isIdle();
        if (! idle)
            EXPECT_GT(rig.chain->delayTailCounter(), 0);
    }
    EXPECT_TRUE(idle);
    EXPECT_EQ(rig.chain->delayTailCounter(), 0);
    EXPECT_NEAR(static_cast<double>(blocks * kBlock), static_cast<double>(tail), 2.0 * kBlock);
}

TEST(MasterEffectsChainTest, SyncedDelayFollowsTheTempoOneBlockLate)
{
    Rig rig;
    rig.params.set("fxDelayBypass", 0.0f);
    rig.params.set("fxDelayMode", 1.0f);
    // The delay time is worked out from the stored tempo before the new one is stored, so the
    // first call still uses 120 and gives 60 / 120 = 0.5 s.
    rig.chain->updateParameters(90.0);
    EXPECT_FLOAT_EQ(rig.chain->delay.getDelayTime(), 0.5f); // "1/4" at the reset tempo 120
    EXPECT_EQ(rig.chain->tempo, 90.0);
    rig.chain->updateParameters(90.0);
    EXPECT_FLOAT_EQ(rig.chain->delay.getDelayTime(), 60.0f / 90.0f);

    for (double refused : { 19.9, 400.1, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        rig.chain->updateParameters(refused);
        EXPECT_EQ(rig.chain->tempo, 90.0) << "tempo " << refused;
    }
    rig.chain->updateParameters(400.0);
    EXPECT_EQ(rig.chain->tempo, 400.0);

    struct Case
    {
        float division;
        float seconds;
    };
    // A beat lasts 0.5 s at 120, so these divisions are a third, an eighth, two, and one and a
    // half beats. One update is enough because 120 is already the reset tempo.
    for (const Case c : { Case { 2.0f, 0.16666667f }, Case { 0.0f, 0.0625f }, Case { 7.0f, 1.0f }, Case { 6.0f, 0.75f } })
    {
        Rig r;
        r.params.set("fxDelayBypass", 0.0f);
        r.params.set("fxDelayMode", 1.0f);
        r.params.set("fxDelayDivision", c.division);
        r.chain->updateParameters(120.0);
        EXPECT_FLOAT_EQ(r.chain->delay.getDelayTime(), c.seconds) << "division " << c.division;
    }

    // Without a running synced delay the host tempo is not taken.
    Rig free;
    free.params.set("fxDelayBypass", 0.0f);
    free.chain->updateParameters(90.0);
    EXPECT_EQ(free.chain->tempo, 120.0);
    Rig off;
    off.params.set("fxDelayMode", 1.0f);
    off.chain->updateParameters(90.0);
    EXPECT_EQ(off.chain->tempo, 120.0);

    rig.chain->reset();
    EXPECT_EQ(rig.chain->tempo, 120.0);
}

TEST(MasterEffectsChainTest, ResetSilencesTheTailsAtOnce)
{
    Rig rig;
    rig.params.set("fxReverbBypass", 0.0f);
    rig.params.set("fxReverbDecay", 5.0f);
    rig.params.set("fxReverbMix", 1.0f);
    rig.params.set("fxDelayBypass", 0.0f);
    rig.params.set("fxDelayFeedback", 0.85f);
    rig.render(9600, shortBurst);
    const auto ringing = rig.render(4800, silence);
    // Without a tail that is clearly present before the reset, the silence after it would prove
    // nothing.
    EXPECT_GT(osmerin::test::rms(ringing), 1e-3);

    rig.chain->reset();
    EXPECT_EQ(rig.chain->reverbTailCounter(), 0);
    EXPECT_EQ(rig.chain->delayTailCounter(), 0);
    // Both stages are still switched on, so exact zeros have to come from cleared state and not
    // from skipping.
    const auto after = rig.render(48000, silence);
    EXPECT_EQ(osmerin::test::peak(after), 0.0);
}

// A single stage switched on: the chain's output is that stage's own output,
// so every other stage was skipped.
TEST(MasterEffectsChainTest, StagesThatAreOffAreSkipped)
{
    const int n = 9600;
    {
        Rig rig;
        rig.params.set("fxTubeDriveBypass", 0.0f);
        rig.params.set("fxTubeMix", 0.7f);
        const auto out = rig.render(n, music);
        osmerin::dsp::PostMixNonlinearChain stage;
        stage.prepare(kRate);
        stage.reset();
        // Only the changed fields are set, so the defaults of Settings must agree with the chain's
        // own parameter defaults for an exact match.
        osmerin::dsp::PostMixNonlinearChain::Settings s;
        s.tubeDriveBypass = 0.0f;
        s.tubeMix = 0.7f;
        // Applied once here but before each block in the rig, so repeating unchanged settings must
        // not disturb the stage.
        stage.applySettings(s);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(i)], stage.process(music(i), 0.5f * music(i)).first) << "tube, sample " << i;
    }
    {
        Rig rig;
        rig.params.set("fxDelayBypass", 0.0f);
        rig.params.set("fxDelayTimeMs", 50.0f);
        const auto out = rig.render(n, music);
        auto delay = std::make_unique<BBDDelay>();
        delay->prepare(kRate);
        BBDDelay::Settings s;
        s.bypass = false;
        s.timeMs = 50.0f;
        delay->applySettings(s);
        for (int i = 0; i < n; ++i)
        {
            // The delay works at its own nominal level: the chain scales its input by k and
            // divides the output by k. Halving is exact in binary, so k * 0.5f * x equals k *
            // (0.5f * x) to the last bit.
            const float k = BBDDelay::kNominalLevel;
            const float expected = delay->process(k * music(i), k * 0.5f * music(i)).first / k;
            ASSERT_EQ(out[static_cast<std::size_t>(i)], expected) << "delay, sample " << i;
        }
    }
    {
        Rig rig;
        rig.params.set("fxReverbBypass", 0.0f);
        rig.params.set("fxReverbMix", 0.6f);
        const auto out = rig.render(n, music);
        auto reverb = std::make_unique<osmerin::dsp::DattorroPlateReverb>();
        reverb->prepare(kRate);
        osmerin::dsp::DattorroPlateReverb::Settings s;
        s.bypass = 0.0f;
        s.mix = 0.6f;
        reverb->applySettings(s);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(i)], reverb->process(music(i), 0.5f * music(i)).first) << "reverb, sample " << i;
    }
    {
        Rig rig;
        rig.params.set("fxTapeBypass", 0.0f);
        const auto out = rig.render(n, music);
        osmerin::dsp::PostMixTapeSaturation tape;
        tape.prepare(kRate);
        tape.reset();
        osmerin::dsp::PostMixTapeSaturation::Settings s;
        s.bypass = 0.0f;
        tape.applySettings(s);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(out[static_cast<std::size_t>(i)], tape.process(music(i), 0.5f * music(i)).first) << "tape, sample " << i;
    }
}

// A restored state can carry "nan": every parameter then acts at its default.
TEST(MasterEffectsChainTest, NonFiniteParametersActAsTheirDefaults)
{
    const int n = 4 * kBlock;
    std::vector<float> reference;
    {
        Rig rig;
        allStagesOn(rig.params);
        reference = rig.render(n, music);
    }
    ASSERT_TRUE(osmerin::test::allFinite(reference));

    for (std::size_t k = 0; k < osmerin::dsp::kMasterEffectsParams.size(); ++k)
    {
        for (float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
        {
            Rig rig;
            allStagesOn(rig.params);
            const float configured = rig.params.values[k].load();
            const float fallback = osmerin::dsp::kMasterEffectsParams[k].fallback;
            // Compare against the chain with the parameter at its default.
            Rig atDefault;
            allStagesOn(atDefault.params);
            atDefault.params.values[k].store(fallback);
            // The bad value is stored straight into the bound parameter. For fxDelayBypass the
            // default is bypassed, so a NaN there switches the delay off and the expected output
            // is that of a chain without it.
            rig.params.values[k].store(bad);
            const auto out = rig.render(n, music);
            // When allStagesOn left the parameter at its default, the reference render is already
            // the answer and a second render is saved.
            const auto expected = configured == fallback ? reference : atDefault.render(n, music);
            ASSERT_TRUE(osmerin::test::allFinite(out)) << osmerin::dsp::kMasterEffectsParams[k].identifier;
            ASSERT_EQ(out, expected) << osmerin::dsp::kMasterEffectsParams[k].identifier << " = " << bad;
        }
    }
}

TEST(MasterEffectsChainTest, EveryStageOnStaysFiniteAndAllocatesNothing)
{
    Rig rig;
    allStagesOn(rig.params);
    rig.render(kBlock, music);

    std::vector<float> out;
    constexpr int kBlocks = 100;
    // Room for all 51200 samples is taken before counting starts, since a vector growing inside
    // the scope would be charged to the chain.
    out.reserve(kBlocks * kBlock);
    osmerin::test::AllocationScope scope;
    for (int start = 0; start < kBlocks * kBlock; start += kBlock)
    {
        rig.chain->updateParameters(120.0);
        for (int i = start; i < start + kBlock; ++i)
        {
            float l = 4.0f * music(i), r = -4.0f * music(i);
            rig.chain->process(l, r);
            out.push_back(l);
        }
    }
    // Reset and the parameter change happen inside the counted scope, so they must not allocate
    // either.
    rig.chain->reset();
    rig.params.set("fxDelayBBDDrive", 0.9f); // rebuilds the bucket tables
    rig.chain->updateParameters(120.0);
    EXPECT_EQ(scope.allocations(), 0u);
    EXPECT_TRUE(osmerin::test::allFinite(out));
}

TEST(MasterEffectsChainTest, EveryParameterRowBindsItsOwnField)
{
    EXPECT_STREQ(osmerin::dsp::kMasterEffectsParams.front().identifier, "fxDelayBypass");
    EXPECT_STREQ(osmerin::dsp::kMasterEffectsParams.back().identifier, "fxTapeFormulation");
    EXPECT_STREQ(osmerin::dsp::kMasterEffectsParams[41].identifier, "fxCabBypass");

    Rig rig;
    // Row k must point its field at value k. If two rows named the same field, it could hold only
    // one address and the check of one of them would fail.
    for (std::size_t k = 0; k < rig.params.values.size(); ++k)
        EXPECT_EQ(rig.chain->parameters.*(osmerin::dsp::kMasterEffectsParams[k].field), &rig.params.values[k])
            << osmerin::dsp::kMasterEffectsParams[k].identifier;
}

} // namespace
