/*
 * Runs each kernel reached through chosenKernels() beside a plain scalar computation on identical
 * inputs and compares the float bits. Each test loops over the SIMD targets, forces one with
 * SetSupportedTargetsForTest, and only then calls the kernels. The decimator and noise tests start
 * a fresh scalar reference and State per case and carry both through thousands of host samples, so
 * a rounding difference feeds back and grows; their filter and generator state is compared at the
 * end. The phase and ring tests keep no state between trials and hand over everything the kernel
 * needs.
 */
#include "dsp/Antiderivative.h"
#include "engine/VoiceLanes.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// The decimator and the noise floor in lanes, on every instruction set this
// processor can run, against the scalar code they replaced, bit for bit.
namespace
{
using osmerin::voicelanes::kSubSamples;
using osmerin::voicelanes::State;

// --- The former scalar forms -------------------------------------------

struct ReferenceStage
{
    // s[0] to s[4] are added to the five sections' outputs on the next input; s[5] to s[9] wait
    // one input longer, passing through s[0] to s[4] first.
    float s[10] {};
};

// Five filter sections in series, each output feeding the next, with section k holding its memory
// in s[k] and s[k + 5]. From rest, an input of 1 makes y1 to y5 all 0.00726591609, since every
// stored term is still 0. The grouping and order of the additions decide the rounding, so
// rearranging them changes the bits the lanes are held to.
float referenceDecimate(ReferenceStage& st, float x)
{
    float* s = st.s;
    const float gx = 0.00726591609f * x;
    const float y1 = gx + s[0];
    const float y2 = y1 + s[1];
    const float y3 = y2 + s[2];
    const float y4 = y3 + s[3];
    const float y5 = y4 + s[4];

    const float n0 = s[5] + 0.503844142f * y1 + 0.0108466409f * x;
    const float n5 = gx;
    const float n1 = s[6] + y1 + 0.845651686f * y2;
    const float n6 = -0.381245881f * y2;
    const float n2 = s[7] + 0.773308814f * y2 + 0.544490695f * y3;
    const float n7 = y2 - 0.622750998f * y3;
    const float n3 = s[8] + 0.369839132f * y3 + 0.322750807f * y4;
    const float n8 = y3 - 0.816600502f * y4;
    const float n4 = s[9] + 0.210383579f * y4 + 0.223252803f * y5;
    const float n9 = y4 - 0.94589752f * y5;

    // Stored only after every n is computed: n0 to n4 read the old s[5] to s[9], and storing n5 to
    // n9 earlier would drop the two-sample delay.
    s[0] = n0;
    s[1] = n1;
    s[2] = n2;
    s[3] = n3;
    s[4] = n4;
    s[5] = n5;
    s[6] = n6;
    s[7] = n7;
    s[8] = n8;
    s[9] = n9;
    return y5;
}

struct ReferenceDecimator
{
    // Each channel has its own memory in each stage, so nothing crosses between left and right.
    ReferenceStage stages[2][2]; // [stage][channel]

    void run(const float (&left)[kSubSamples], const float (&right)[kSubSamples], float (&z)[2])
    {
        for (int c = 0; c < 2; ++c)
        {
            const float* sub = c == 0 ? left : right;
            auto& s0 = stages[0][c];
            auto& s1 = stages[1][c];
            // The result is dropped but the call must stay, because it advances the filter memory.
            // Stage 0 runs on four sub-samples and passes on the second and fourth; stage 1 runs
            // on those two and passes on its second, one value per channel for four inputs.
            referenceDecimate(s0, sub[0]);
            const float a1 = referenceDecimate(s0, sub[1]);
            referenceDecimate(s0, sub[2]);
            const float a3 = referenceDecimate(s0, sub[3]);
            referenceDecimate(s1, a1);
            z[c] = referenceDecimate(s1, a3);
        }
    }
};

// One generator and one pink filter serve both channels, so the order of the draws is part of the
// result.
struct ReferenceNoise
{
    std::uint32_t state = 1;
    // p[0] to p[5] are decaying sums of the white input; p[6] holds the previous white input,
    // already scaled.
    float pink[7] {};

    float pinkNoise(float w)
    {
        float* p = pink;
        p[0] = 0.99886f * p[0] + 0.0555179f * w;
        p[1] = 0.99332f * p[1] + 0.0750759f * w;
        p[2] = 0.969f * p[2] + 0.153852f * w;
        p[3] = 0.8665f * p[3] + 0.3104856f * w;
        p[4] = 0.55f * p[4] + 0.5329522f * w;
        p[5] = -0.7616f * p[5] - 0.016898f * w;
        const float sum = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + p[6] + 0.5362f * w;
        // Written after the sum, which must still see the value from the previous draw.
        p[6] = 0.115926f * w;
        return 0.377f * (0.12f * sum + 0.64f * w);
    }

    // A shift-and-xor generator: state 1 becomes 8193 after the first line, is unchanged by the
    // second, and ends at 270369. State 0 would stay 0 for good, so seeds must be non-zero.
    static std::uint32_t step(std::uint32_t& x)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    // Reads the word as signed and scales by 2^-31: 0x80000000 gives -1 and 0x40000000 gives 0.5.
    // The largest positive words round up to exactly 1.
    static float unit(std::uint32_t x) { return static_cast<float>(static_cast<std::int32_t>(x)) * 4.656612873077393e-10f; }

    void add(float level, float (&left)[kSubSamples], float (&right)[kSubSamples])
    {
        for (int k = 0; k < kSubSamples; ++k)
        {
            // Both words are drawn before filtering, then left passes through the shared filter
            // ahead of right. Swapping either pair changes both channels from there on. The
            // generator and filter advance even when level is 0.
            const std::uint32_t a = step(state);
            const std::uint32_t b = step(state);
            const float na = pinkNoise(unit(a));
            const float nb = pinkNoise(unit(b));
            left[k] += level * na;
            right[k] += level * nb;
        }
    }
};

// Stricter than ==, as it tells -0 from +0. Two NaNs with different payloads also differ, so
// callers that can meet NaN accept that case separately.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class VoiceLanesTest : public ::testing::Test
{
protected:
    // The forced target is global to the process. Lifting it here also covers a test that a failed
    // ASSERT leaves early, which would otherwise pin later tests to one target.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

// Sub-sample inputs: noise at several scales, single impulses on one channel
// at a time, a constant, silence with signed zeros, and a few huge values.
enum class Input { Random, ImpulseLeft, ImpulseRight, Constant, SignedZeros, Huge };

void fill(Input kind, int hostSample, std::mt19937& rng, float (&left)[kSubSamples], float (&right)[kSubSamples])
{
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int k = 0; k < kSubSamples; ++k)
    {
        switch (kind)
        {
            case Input::Random:
            {
                // Seven scales in turn, from 1e-4 at host sample 0 to 100 at host sample 6.
                const float scale = std::pow(10.0f, static_cast<float>(hostSample % 7) - 4.0f);
                left[k] = scale * u(rng);
                right[k] = scale * u(rng);
                break;
            }
            case Input::ImpulseLeft:
                // A single non-zero sub-sample in the whole run, so what follows is the filter's
                // ringing alone, and the silent channel shows any leak between lanes.
                left[k] = hostSample == 3 && k == 2 ? 1.0f : 0.0f;
                right[k] = 0.0f;
                break;
            case Input::ImpulseRight:
                left[k] = 0.0f;
                right[k] = hostSample == 5 && k == 1 ? -0.75f : 0.0f;
                break;
            case Input::Constant:
                left[k] = 0.5f;
                right[k] = -0.25f;
                break;
            case Input::SignedZeros:
                left[k] = (k + hostSample) % 2 == 0 ? -0.0f : 0.0f;
                right[k] = -0.0f;
                break;
            case Input::Huge:
                left[k] = 1.0e30f * u(rng);
                // About one draw in twenty becomes 3.0e38, close to the largest finite float.
                right[k] = u(rng) > 0.9f ? 3.0e38f : u(rng);
                break;
        }
    }
}

} // namespace

TEST_F(VoiceLanesTest, DecimatorMatchesTheScalarStagesOnEveryTarget)
{
    const Input inputs[] { Input::Random, Input::ImpulseLeft, Input::ImpulseRight, Input::Constant,
                           Input::SignedZeros, Input::Huge };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (const auto input : inputs)
        {
            // Seeded by input kind only, so every target sees the same sequence.
            std::mt19937 rng(static_cast<unsigned>(input) + 11u);
            ReferenceDecimator reference;
            State lanes;
            const int samples = input == Input::Random ? 20000 : 3000;
            for (int i = 0; i < samples; ++i)
            {
                float left[kSubSamples], right[kSubSamples];
                fill(input, i, rng, left, right);
                float expected[2], actual[2];
                reference.run(left, right, expected);
                osmerin::voicelanes::chosenKernels().decimate(lanes, left, right, actual);
                for (int c = 0; c < 2; ++c)
                    ASSERT_TRUE(sameBits(actual[c], expected[c]) || (std::isnan(actual[c]) && std::isnan(expected[c])))
                        << hwy::TargetName(target) << " input " << static_cast<int>(input) << " sample " << i
                        << " channel " << c << ": " << actual[c] << " vs " << expected[c];
            }
            for (int stage = 0; stage < 2; ++stage)
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < 10; ++k)
                    {
                        // The reference is indexed stage, channel, element; the lanes keep the two
                        // channels side by side, so element comes before channel.
                        const float want = reference.stages[stage][c].s[k];
                        const float got = lanes.decimator[stage][k][c];
                        EXPECT_TRUE(sameBits(got, want) || (std::isnan(got) && std::isnan(want)))
                            << hwy::TargetName(target) << " input " << static_cast<int>(input) << " state " << stage
                            << "/" << c << "/" << k;
                    }
        }
    }
}

TEST_F(VoiceLanesTest, NoiseFloorMatchesTheScalarGeneratorAndPinkFilterOnEveryTarget)
{
    // Seeds as the voices take them, and the extremes of the generator.
    const std::uint32_t seeds[] { (0u * 31337u + 12345u) | 1u, (11u * 31337u + 12345u) | 1u, 1u, 0x80000000u,
                                  0xFFFFFFFFu };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        // No seed is 0, where the generator would stick. The voice-like ones are forced odd: 11 *
        // 31337 + 12345 = 357052 becomes 357053.
        for (const auto seed : seeds)
        {
            std::mt19937 rng(seed);
            std::uniform_real_distribution<float> u(-1.0f, 1.0f);
            ReferenceNoise reference;
            reference.state = seed;
            State lanes;
            lanes.noise = seed;
            // Non-zero levels run from 1 down to 1e-5; a draw of 0 gives 10^-2.5, about 0.003.
            for (int i = 0; i < 20000; ++i)
            {
                // Levels from silent (the noise still runs) to far above the floor.
                const float level = i % 5 == 0 ? 0.0f : std::pow(10.0f, -5.0f * (u(rng) + 1.0f) * 0.5f);
                float expectedLeft[kSubSamples], expectedRight[kSubSamples];
                for (int k = 0; k < kSubSamples; ++k)
                {
                    // Signed zeros matter when level is 0 too: -0 plus 0 times a positive noise
                    // value is +0, but times a negative one stays -0.
                    expectedLeft[k] = i % 3 == 0 ? -0.0f : u(rng);
                    expectedRight[k] = i % 3 == 0 ? 0.0f : u(rng);
                }
                float left[kSubSamples], right[kSubSamples];
                // Copied before the reference runs, since both sides add the noise in place.
                std::memcpy(left, expectedLeft, sizeof left);
                std::memcpy(right, expectedRight, sizeof right);
                reference.add(level, expectedLeft, expectedRight);
                osmerin::voicelanes::chosenKernels().addNoiseFloor(lanes, level, left, right);
                for (int k = 0; k < kSubSamples; ++k)
                {
                    ASSERT_TRUE(sameBits(left[k], expectedLeft[k]))
                        << hwy::TargetName(target) << " seed " << seed << " sample " << i << " left " << k;
                    ASSERT_TRUE(sameBits(right[k], expectedRight[k]))
                        << hwy::TargetName(target) << " seed " << seed << " sample " << i << " right " << k;
                }
            }
            EXPECT_EQ(lanes.noise, reference.state) << hwy::TargetName(target) << " seed " << seed;
            for (int k = 0; k < 6; ++k)
                EXPECT_TRUE(sameBits(lanes.pink[k], reference.pink[k])) << hwy::TargetName(target) << " p" << k;
            // The lanes keep the held white term apart from the six decaying sums, so it is
            // compared on its own.
            EXPECT_TRUE(sameBits(lanes.pinkHeld, reference.pink[6])) << hwy::TargetName(target) << " p6";
        }
    }
}

TEST_F(VoiceLanesTest, RestingLfoPhasesStepAsOneCycleStepAtATime)
{
    constexpr int kLanes = osmerin::voicelanes::kRestingLfoLanes;
    std::mt19937 rng(99);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (int trial = 0; trial < 3000; ++trial)
        {
            alignas(32) float phases[kLanes];
            alignas(32) float increments[kLanes];
            float expected[kLanes];
            for (int k = 0; k < kLanes; ++k)
            {
                // Rates from 0.01 Hz to 50 Hz at host rates down to 10 Hz (a
                // step of several cycles), phases up to just below 1, and
                // unused lanes at 0.
                const float rate = 0.01f * std::pow(5000.0f, u(rng));
                const float host = trial % 4 == 0 ? 10.0f : trial % 4 == 1 ? 1000.0f : 48000.0f;
                // One lane per trial, moving with the trial number, has no increment and must come
                // back as exactly 0.
                increments[k] = k == trial % kLanes ? 0.0f : rate / host;
                // 0.99999994 is the largest float below 1, so nearly any increment wraps it at
                // once.
                phases[k] = increments[k] == 0.0f ? 0.0f : trial % 5 == 0 ? 0.99999994f : u(rng);
                expected[k] = phases[k];
            }
            // From 0 to 39 steps; with 0 the phases must come back untouched.
            const int samples = static_cast<int>(rng() % 40);
            for (int k = 0; k < kLanes; ++k)
                for (int i = 0; i < samples; ++i)
                {
                    // Added one step at a time because each addition rounds; start + samples *
                    // increment could differ in the last bits.
                    expected[k] += increments[k];
                    if (expected[k] >= 1.0f)
                        expected[k] -= std::floor(expected[k]);
                }
            osmerin::voicelanes::chosenKernels().advanceCyclePhases(phases, increments, samples);
            for (int k = 0; k < kLanes; ++k)
                ASSERT_TRUE(sameBits(phases[k], expected[k]))
                    << hwy::TargetName(target) << " trial " << trial << " lane " << k;
        }
    }
}

// The ring modulator's four steps against the scalar step, over carriers
// from silence to beyond the ln cosh asymptote, steps from 1e-9 to 20 (both
// branches of the small-step rule and its threshold), and non-finite values.
TEST_F(VoiceLanesTest, RingModulatorMatchesTheScalarAntiderivativeTanhOnEveryTarget)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (int trial = 0; trial < 200000; ++trial)
        {
            const float scale = std::pow(10.0f, 1.3f * u(rng) + (trial % 3 == 0 ? 0.0f : -0.5f));
            float carriers[kSubSamples];
            const float previous = scale * u(rng);
            float last = previous;
            for (int k = 0; k < kSubSamples; ++k)
            {
                // The size runs from 1e-9 to 10, with a draw of 0 giving 1e-4. Near 1 the smallest
                // steps vanish in rounding, so equal neighbouring carriers are covered as well.
                const float step = std::pow(10.0f, -9.0f + 5.0f * (1.0f + u(rng))) * (u(rng) < 0.0f ? -1.0f : 1.0f);
                carriers[k] = trial % 7 == 0 ? last + step : scale * u(rng);
                last = carriers[k];
            }
            // Replaced after the chain of small steps is built, so later carriers keep their
            // values. A NaN reaches its own output and the next one, which uses it as the previous
            // carrier.
            if (trial % 1001 == 0)
                carriers[trial % kSubSamples] = trial % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : 30.0f;
            float rings[kSubSamples];
            osmerin::voicelanes::chosenKernels().ringModulate(carriers, &previous, rings);
            float p = previous;
            for (int k = 0; k < kSubSamples; ++k)
            {
                const float expected = osmerin::tanhAntiderivativeStep(carriers[k], p);
                // Each step depends only on two neighbouring carriers, not on an earlier output;
                // previous matters to the first step alone.
                p = carriers[k];
                ASSERT_TRUE(sameBits(rings[k], expected) || (std::isnan(rings[k]) && std::isnan(expected)))
                    << hwy::TargetName(target) << " trial " << trial << " sub-sample " << k << ": " << rings[k]
                    << " against " << expected;
            }
        }
    }
}
