/*
 * Checks the filter's coefficients, modes, characters and state handling through its public
 * members. Nearly each case builds a filter with a shared helper, feeds it synthetic samples one
 * stereo pair at a time, and reads either the output or the internal fields afterwards.
 * processSample works in place on its two arguments and is where modulation, key tracking and the
 * mode settle the working coefficients, so those fields are read after a sample has run. The last
 * case treats processSample as the reference and demands the same bits from the four-at-a-time
 * path on each SIMD target.
 */
#include "engine/OsmerinFilter.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace
{
constexpr float kRate = 192000.0f;
constexpr float kPi = std::numbers::pi_v<float>;

using Mode = OsmerinFilter::Mode;
using Character = OsmerinFilter::Character;

// Returns a filter that is prepared, not bypassed and has its coefficients set before any sample
// runs. The damping depends on character as well as resonance, so both must be in place before a
// test reads k.
OsmerinFilter makeFilter(Mode mode, float cutoff, float resonance, Character character = Character::Clean, int slope = 0)
{
    OsmerinFilter f;
    f.prepare(kRate);
    f.bypass = false;
    f.mode = mode;
    f.slope = slope;
    f.setCharacter(static_cast<int>(character));
    f.setCutoff(cutoff);
    f.setResonance(resonance);
    return f;
}

// Steady-state gain of one channel for a sine at the given frequency.
double sineGain(OsmerinFilter& f, double frequency, double amplitude = 0.1)
{
    // Half a second at kRate. The 48000 given to rms is a quarter second, which holds whole cycles
    // at the frequencies used here: 5 at 20 Hz and 500 at 2000 Hz. A partial cycle would skew the
    // gain.
    std::vector<float> out(96000);
    for (std::size_t n = 0; n < out.size(); ++n)
    {
        float l = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(n) / kRate));
        float r = l;
        f.processSample(l, r);
        out[n] = l;
    }
    // A sine's RMS is its amplitude over the square root of two, so the quotient is the gain.
    return osmerin::test::rms(out, 48000) / (amplitude / std::sqrt(2.0));
}
} // namespace

TEST(OsmerinFilter, PrepareSetsCoefficients)
{
    OsmerinFilter f;
    f.prepare(kRate);
    // One-pole smoothing coefficients for corners at 80 Hz and 16 kHz, about 0.0026 and 0.408 at
    // this rate.
    EXPECT_FLOAT_EQ(f.highPassCoefficient, 1.0f - std::exp(-2.0f * kPi * 80.0f / kRate));
    EXPECT_FLOAT_EQ(f.lowPassCoefficient, 1.0f - std::exp(-2.0f * kPi * 16000.0f / kRate));
    // Without the leading "1 -" this is the share kept per sample. 3 ms is 576 samples, so it
    // comes to about 0.99827.
    EXPECT_FLOAT_EQ(f.keyTrackCoefficient, std::exp(-1.0f / (0.003f * kRate)));
    EXPECT_EQ(f.keyTrackFactor, 1.0f);

    struct Case
    {
        Character character;
        float cutoff;
        float resonance;
        float k;
    };
    // Damping is 2 * (1 - resonance). Clean stops following at 0.95, so 0.96 and 1.0 both expect
    // 0.100000024, the float value of 2 * (1 - 0.95), instead of 0.08 and 0. Warm and Vintage go
    // below that floor.
    const Case cases[] {
        { Character::Clean, 1000.0f, 0.0f, 2.0f },       { Character::Clean, 1000.0f, 0.5f, 1.0f },
        { Character::Clean, 300.0f, 0.96f, 0.100000024f }, { Character::Clean, 300.0f, 1.0f, 0.100000024f },
        { Character::Warm, 300.0f, 1.0f, 0.0f },        { Character::Vintage, 5000.0f, 0.97f, 2.0f * (1.0f - 0.97f) },
    };
    for (const auto& c : cases)
    {
        OsmerinFilter g = makeFilter(Mode::LP, c.cutoff, c.resonance, c.character);
        // The tangent pre-warps the cutoff so the trapezoidal integrators hit it exactly. At 1000
        // Hz with k = 2, gg is about 0.01636 and a1 about 0.968.
        const float gg = std::tan(kPi * c.cutoff / kRate);
        EXPECT_FLOAT_EQ(g.g, gg) << "cutoff " << c.cutoff;
        EXPECT_FLOAT_EQ(g.k, c.k) << "character " << static_cast<int>(c.character) << " resonance " << c.resonance;
        const float a1 = 1.0f / (1.0f + gg * (gg + c.k));
        EXPECT_FLOAT_EQ(g.a1, a1);
        EXPECT_FLOAT_EQ(g.a2, a1 * gg);
        EXPECT_FLOAT_EQ(g.a3, a1 * gg * gg);
        EXPECT_EQ(g.lastCutoff, c.cutoff);
        EXPECT_EQ(g.lastResonance, c.resonance);
    }
}

TEST(OsmerinFilter, GainAtCutoffIsTheInverseDamping)
{
    struct Case
    {
        Mode mode;
        float resonance;
        int slope;
        double gain;
    };
    // A stage gives 1/k at its cutoff in each of its three outputs.
    const Case cases[] {
        { Mode::LP, 0.0f, 0, 0.5 }, { Mode::LP, 0.5f, 0, 1.0 }, { Mode::LP, 0.75f, 0, 2.0 }, { Mode::HP, 0.0f, 0, 0.5 },
        { Mode::BP, 0.5f, 0, 1.0 }, { Mode::BP, 0.9f, 0, 5.0 }, { Mode::LP, 0.0f, 1, 0.25 }, { Mode::LP, 0.5f, 1, 1.0 },
    };
    for (const auto& c : cases)
    {
        OsmerinFilter f = makeFilter(c.mode, 2000.0f, c.resonance, Character::Clean, c.slope);
        EXPECT_NEAR(sineGain(f, 2000.0), c.gain, 0.01 * c.gain) << "mode " << static_cast<int>(c.mode) << " resonance " << c.resonance << " slope " << c.slope;
    }

    // 20 Hz is 0.04 of the cutoff. At k = 2 the low-pass gain is 1 / (1 + 0.0016), about 0.998,
    // and the high-pass gain about 0.0016, so both limits have room.
    OsmerinFilter lp = makeFilter(Mode::LP, 500.0f, 0.0f);
    EXPECT_NEAR(sineGain(lp, 20.0), 1.0, 0.01);
    OsmerinFilter hp = makeFilter(Mode::HP, 500.0f, 0.0f);
    EXPECT_LT(sineGain(hp, 20.0), 0.01);
}

TEST(OsmerinFilter, BypassLeavesSamplesAndStateAlone)
{
    OsmerinFilter f = makeFilter(Mode::LP, 300.0f, 0.5f);
    f.bypass = true;
    // Note 84 is two octaves above the reference note 60, giving a target factor of 4. The factor
    // must still read 1 afterwards, which shows that bypass stops the glide as well as the audio.
    f.setKeyTrack(1.0f, 84);
    float l = 0.7f, r = -0.2f;
    f.processSample(l, r);
    EXPECT_EQ(l, 0.7f);
    EXPECT_EQ(r, -0.2f);
    EXPECT_EQ(f.keyTrackFactor, 1.0f);
    EXPECT_EQ(f.stages[0].lowState, 0.0f);
}

TEST(OsmerinFilter, WorkingCutoffContributions)
{
    struct Case
    {
        const char* name;
        float cutoff;
        float cutoffMod;
        float keyTrack;
        int note;
        bool snap;
        float cutoffFM;
        float expectedCutoff;
    };
    // The key factor is 2^(amount * (note - 60) / 12): half tracking at note 36 gives 2^-1. The
    // two "off" rows would be caught if the term leaked in, since 0.0005 at note 96 would move the
    // cutoff by about 0.1 % and FM of 0.001 by 2.5 Hz, both beyond the 0.01 % tolerance. The last
    // row adds 0.5 * 0.25 * 10000 = 1250 Hz.
    const Case cases[] {
        { "ceiling holds against modulation", 20000.0f, 5000.0f, 1.0f, 60, true, 0.0f, 20000.0f },
        { "floor holds", 20.0f, -500.0f, 1.0f, 60, true, 0.0f, 20.0f },
        { "modulation offset in Hz", 1000.0f, 250.0f, 1.0f, 60, true, 0.0f, 1250.0f },
        { "key tracking doubles an octave up", 1000.0f, 0.0f, 1.0f, 72, true, 0.0f, 2000.0f },
        { "half key tracking", 1000.0f, 0.0f, 0.5f, 36, true, 0.0f, 500.0f },
        { "tiny tracking amount is off", 1000.0f, 0.0f, 0.0005f, 96, true, 0.0f, 1000.0f },
        { "cutoff FM of 0.001 has no effect", 1000.0f, 0.0f, 1.0f, 60, true, 0.001f, 1000.0f },
        { "cutoff FM by the input level", 1000.0f, 0.0f, 1.0f, 60, true, 0.5f, 1000.0f + 0.5f * 0.25f * 10000.0f },
    };
    for (const auto& c : cases)
    {
        OsmerinFilter f = makeFilter(Mode::LP, c.cutoff, 0.0f);
        f.cutoffMod = c.cutoffMod;
        f.cutoffFM = c.cutoffFM;
        f.setKeyTrack(c.keyTrack, c.note);
        // Only one sample is processed, so without the snap the factor would still sit near 1 and
        // g would miss the tracked cutoff.
        if (c.snap)
            f.snapKeyTrack();
        float l = 0.25f, r = 0.25f;
        f.processSample(l, r);
        EXPECT_NEAR(f.g, std::tan(kPi * c.expectedCutoff / kRate), 1e-4f * f.g) << c.name;
    }

    // Without the snap the key-track factor glides in about 3 ms.
    OsmerinFilter glide = makeFilter(Mode::LP, 1000.0f, 0.0f);
    glide.setKeyTrack(1.0f, 72);
    float l = 0.0f, r = 0.0f;
    glide.processSample(l, r);
    // One step covers about 1/576 of the way from 1 to 2, so the factor is near 1.0017.
    EXPECT_LT(glide.keyTrackFactor, 1.01f);
    for (int n = 0; n < 576; ++n)
        glide.processSample(l, r);
    // After one time constant the remaining distance to 2 is exp(-1), so the factor is near 1.632.
    // The extra sample taken before the loop is well within the tolerance.
    EXPECT_NEAR(glide.keyTrackFactor, 2.0f - std::exp(-1.0f), 0.01f);
}

TEST(OsmerinFilter, BiasAndItsDcBlocker)
{
    for (Mode mode : { Mode::LP, Mode::HP })
    {
        // The high cutoff lets the low-pass settle within the ten samples before the first
        // reading.
        OsmerinFilter f = makeFilter(mode, 20000.0f, 0.0f);
        f.bias = 0.5f;
        float first = 0.0f, last = 0.0f;
        for (int n = 0; n < 192000; ++n)
        {
            // Silent input leaves the bias as the sole source of output.
            float l = 0.0f, r = 0.0f;
            f.processSample(l, r);
            if (n == 10)
                first = l;
            last = l;
        }
        if (mode == Mode::LP)
        {
            // A bias of 0.5 reaches the output as 0.25 before the blocker has had time to act; a
            // second later it must be gone.
            EXPECT_NEAR(first, 0.25f, 0.01f);
            EXPECT_LT(std::abs(last), 1e-6f);
        }
        else
        {
            // A high-pass removes the DC itself; no blocker runs.
            EXPECT_LT(std::abs(last), 1e-6f);
            EXPECT_EQ(f.dcOutput[0], 0.0f);
        }
    }
}

TEST(OsmerinFilter, BrightMixesTheStageInputBackInFourPoleMode)
{
    for (float resonance : { 0.0f, 1.0f })
    {
        OsmerinFilter bright = makeFilter(Mode::LP, 800.0f, resonance, Character::Bright, 1);
        OsmerinFilter warm = makeFilter(Mode::LP, 800.0f, resonance, Character::Warm, 1);
        for (int n = 0; n < 64; ++n)
        {
            const float x = 0.01f * std::sin(0.05f * static_cast<float>(n));
            float lb = x, rb = x, lw = x, rw = x;
            bright.processSample(lb, rb);
            warm.processSample(lw, rw);
            // Warm serves as the baseline, so the difference isolates Bright's added input:
            // nothing at resonance 0, half the current input at resonance 1.
            ASSERT_NEAR(lb - lw, resonance == 0.0f ? 0.0f : 0.5f * x, 1e-7f) << "resonance " << resonance << " sample " << n;
        }
    }
}

TEST(OsmerinFilter, AggressiveClipsTheIntegratorInputs)
{
    OsmerinFilter f = makeFilter(Mode::LP, 5000.0f, 0.3f, Character::Aggressive);
    f.drive = 1.0f;
    float previousBand = 0.0f, previousLow = 0.0f;
    for (int n = 0; n < 2000; ++n)
    {
        float l = 3.0f * std::sin(0.02f * static_cast<float>(n)), r = l;
        f.processSample(l, r);
        // A trapezoidal integrator's state moves by 2 * g * input per sample. At full drive the
        // input is held to 1/6, so a step is at most g / 3, about 0.0273 at 5000 Hz. The factor
        // 1.0001 allows for rounding.
        const float stepLimit = 2.0f * f.g / 6.0f * 1.0001f;
        ASSERT_LE(std::abs(f.stages[0].bandState - previousBand), stepLimit) << n;
        ASSERT_LE(std::abs(f.stages[0].lowState - previousLow), stepLimit) << n;
        previousBand = f.stages[0].bandState;
        previousLow = f.stages[0].lowState;
    }
}

TEST(OsmerinFilter, LowPassGateClosesOnSilence)
{
    OsmerinFilter f = makeFilter(Mode::LPG, 8000.0f, 0.2f);
    for (int n = 0; n < 20000; ++n)
    {
        float l = 0.8f * std::sin(0.03f * static_cast<float>(n)), r = l;
        f.processSample(l, r);
    }
    // Kept as the reference level, since the closed gate is judged relative to how far it had
    // opened.
    const float open = f.follower;
    EXPECT_GT(open, 0.3f);
    float l = 0.0f, r = 0.0f;
    for (int n = 0; n < 4 * 192000; ++n)
    {
        l = 0.0f;
        r = 0.0f;
        f.processSample(l, r);
    }
    EXPECT_LT(f.follower, open * 1e-3f);
    // With the follower near zero the gate's working cutoff rests at 80 Hz, whatever setCutoff was
    // given.
    EXPECT_NEAR(f.g, std::tan(kPi * 80.0f / kRate), 1e-3f * f.g);
    EXPECT_LT(std::abs(l), 1e-6f);

    // Back in LP the filter takes its own cutoff again at once.
    f.mode = Mode::LP;
    f.processSample(l, r);
    EXPECT_FLOAT_EQ(f.g, std::tan(kPi * 8000.0f / kRate));
}

TEST(OsmerinFilter, FullResonanceRingsButStaysBounded)
{
    // Clean keeps a damping of 0.1 and decays; the other characters reach
    // damping 0, where a signal at the cutoff grew without bound at drive 0.
    for (int character = 0; character <= 4; ++character)
        for (int slope : { 0, 1 })
            for (float drive : { 0.0f, 0.001f, 0.5f })
            {
                OsmerinFilter f = makeFilter(Mode::LP, 1000.0f, 1.0f, static_cast<Character>(character), slope);
                f.drive = drive;
                float peak = 0.0f;
                // Four seconds at resonance, because an undamped stage driven at its cutoff grows
                // steadily and a short run could stay under the limit.
                for (int n = 0; n < 4 * 192000; ++n)
                {
                    float l = std::sin(2.0f * kPi * 1000.0f * static_cast<float>(n) / kRate), r = l;
                    f.processSample(l, r);
                    peak = std::max(peak, std::abs(l));
                }
                // Clean's damping of 0.1 gives a gain of 10 per stage, so a unit sine settles near
                // 10 with one stage and 100 with two. The limits sit a little above those values.
                EXPECT_LT(peak, slope == 0 ? 12.0f : 110.0f) << "character " << character << " slope " << slope << " drive " << drive;
            }

    // A single unit sample followed by a second of silence. At damping 0.1 and 1000 Hz the ringing
    // has a time constant of about 3 ms, so it dies out long before the end.
    OsmerinFilter clean = makeFilter(Mode::BP, 1000.0f, 1.0f);
    float l = 1.0f, r = 1.0f;
    clean.processSample(l, r);
    for (int n = 0; n < 192000; ++n)
    {
        l = 0.0f;
        r = 0.0f;
        clean.processSample(l, r);
    }
    EXPECT_LT(std::abs(l), 1e-6f);
}

TEST(OsmerinFilter, ResetClearsStatesAndSnapsKeyTracking)
{
    // Gate mode, the input section, bias and key tracking are all engaged so that the states have
    // moved before the reset.
    OsmerinFilter f = makeFilter(Mode::LPG, 3000.0f, 0.6f);
    f.preFilter = true;
    f.bias = 0.3f;
    f.setKeyTrack(1.0f, 48);
    for (int n = 0; n < 1000; ++n)
    {
        float l = std::sin(0.1f * static_cast<float>(n)), r = -l;
        f.processSample(l, r);
    }
    f.onsetScale = 0.3f;
    f.reset();
    for (const auto& s : f.stages)
    {
        EXPECT_EQ(s.bandState, 0.0f);
        EXPECT_EQ(s.lowState, 0.0f);
    }
    EXPECT_EQ(f.follower, 0.0f);
    EXPECT_EQ(f.highPassState[0], 0.0f);
    EXPECT_EQ(f.lowPassState[1], 0.0f);
    EXPECT_EQ(f.dcOutput[0], 0.0f);
    EXPECT_EQ(f.dcPreviousInput[1], 0.0f);
    // Note 48 has a factor of 2^-1. After 1000 samples the glide would only have reached about
    // 0.59, so exactly 0.5 shows the reset jumped to the target.
    EXPECT_EQ(f.keyTrackFactor, 0.5f);
    EXPECT_EQ(f.onsetScale, 1.0f);
}

namespace
{
class OsmerinFilterLanesTest : public ::testing::Test
{
protected:
    // The target override is global to the process. Passing 0 lifts it, and TearDown also runs
    // after a failed ASSERT, so later tests are not left pinned to one target.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

bool sameValue(float a, float b)
{
    // Comparing bytes tells +0 from -0, which == would not. Two NaNs count as equal whatever their
    // payload.
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}
} // namespace

// The four sub-samples with the channels in lanes against processSample (whose
// arithmetic is the filter's as it was), bit for bit: every mode, slope and
// character, with and without drive, at resonances up to 1 (where the state
// limiter works), with the input section, a cutoff sweeping through the
// coefficient thresholds, key tracking gliding and the gate's own
// coefficients, on every SIMD target.
TEST_F(OsmerinFilterLanesTest, SubSamplesEqualProcessSampleOnEveryTarget)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        // Restricts Highway's dynamic dispatch to this one target.
        hwy::SetSupportedTargetsForTest(target);
        for (int mode = 0; mode < 4; ++mode)
            for (int slope = 0; slope < 2; ++slope)
                for (int character = 0; character < 5; ++character)
                    for (float drive : { 0.0f, 0.001f, 0.6f, 1.0f })
                        for (float resonance : { 0.0f, 0.7f, 1.0f })
                        {
                            // Alternating on the sum gives each mode and each character runs both
                            // with and without the input section, without doubling the number of
                            // combinations.
                            const bool inputSection = (mode + character) % 2 == 0;
                            OsmerinFilter perSample = makeFilter(static_cast<Mode>(mode), 900.0f, resonance,
                                                                 static_cast<Character>(character), slope);
                            perSample.drive = drive;
                            perSample.preFilter = inputSection;
                            perSample.bias = inputSection ? 0.3f : 0.0f;
                            perSample.cutoffFM = inputSection ? -0.4f : 0.0f;
                            // The target factor is 2^0.8, about 1.74. It is not snapped, so the
                            // glide is under way during the comparison.
                            perSample.setKeyTrack(0.8f, 72);
                            // Copied after the last setting, so both filters start from identical
                            // state.
                            OsmerinFilter lanes = perSample;
                            for (int h = 0; h < 400; ++h)
                            {
                                // The control path moves the cutoff once per host sample.
                                const float cutoff = 300.0f + 8000.0f * (0.5f + 0.5f * std::sin(0.01f * static_cast<float>(h)));
                                perSample.setCutoff(cutoff);
                                lanes.setCutoff(cutoff);
                                // The two modulations toggle every 25 and 35 host samples, so
                                // their on and off states meet in different combinations and
                                // change only between groups of four.
                                perSample.cutoffMod = lanes.cutoffMod = h % 50 < 25 ? 0.0f : 150.0f;
                                perSample.resonanceMod = lanes.resonanceMod = h % 70 < 35 ? 0.0f : 0.2f;
                                float l[4], r[4];
                                for (int k = 0; k < 4; ++k)
                                {
                                    const int n = 4 * h + k;
                                    // Every 100 host samples the left input switches between a
                                    // loud sine and a square wave that flips every 37 sub-samples,
                                    // so its edges fall at varying positions within the four. The
                                    // right channel carries a different signal, which would expose
                                    // swapped lanes.
                                    l[k] = (h / 100) % 2 == 0 ? 1.5f * std::sin(2.0f * kPi * 440.0f * n / kRate)
                                                              : (n / 37) % 2 == 0 ? 0.8f : -0.8f;
                                    r[k] = 0.6f * std::sin(2.0f * kPi * 3100.0f * n / kRate) - 0.1f;
                                }
                                float el[4], er[4];
                                // The reference works on copies because processSubSamples
                                // overwrites l and r in place.
                                for (int k = 0; k < 4; ++k)
                                {
                                    el[k] = l[k];
                                    er[k] = r[k];
                                    perSample.processSample(el[k], er[k]);
                                }
                                lanes.processSubSamples(l, r);
                                for (int k = 0; k < 4; ++k)
                                {
                                    ASSERT_TRUE(sameValue(l[k], el[k]) && sameValue(r[k], er[k]))
                                        << hwy::TargetName(target) << " mode " << mode << " slope " << slope << " character "
                                        << character << " drive " << drive << " resonance " << resonance << ", host sample " << h
                                        << ": " << l[k] << " " << r[k] << " against " << el[k] << " " << er[k];
                                }
                            }
                        }
    }
}
