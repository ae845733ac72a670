/*
 * Checks the envelope first against closed-form values and sample counts, then bit for bit against
 * a second implementation that is stepped beside it. An exponential segment repeats value *
 * coefficient + base, which heads for a point slightly beyond the segment's end so that the end is
 * crossed after a finite number of samples. Note calls choose the stage, setters refresh the
 * coefficients of the running stage, and each call for a sample advances the value and may move on
 * to the next stage. Since state depends on history, both implementations must receive the same
 * calls in the same order.
 */
#include "engine/OsmerinEnvelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>

namespace
{
using Stage = OsmerinEnvelope::Stage;

// Attack, decay and release are in seconds, sustain is a level from 0 to 1. The envelope comes
// back idle, so callers must start it with noteOn.
OsmerinEnvelope makeEnvelope(double rate, float a, float d, float s, float r, float curve = 0.0f, bool smooth = false)
{
    OsmerinEnvelope env;
    env.prepare(rate);
    env.smoothAttack = smooth;
    env.setADSR(a, d, s, r);
    env.setCurve(curve);
    return env;
}

// Samples until the envelope leaves the given stage (the sample that leaves counts).
int samplesIn(OsmerinEnvelope& env, Stage stage, int limit = 2000000)
{
    int n = 0;
    // The limit ends the loop for a stage that does not finish by itself, such as Sustain; the
    // result is then the limit itself.
    while (env.getStage() == stage && n < limit)
    {
        env.getNextSample();
        ++n;
    }
    return n;
}
} // namespace

TEST(OsmerinEnvelope, CurveRatios)
{
    struct Case
    {
        float curve;
        float attack;
        float decayRelease;
    };
    // The ratios are interpolated geometrically between -1, 0 and +1: halfway from 0.01 to 0.3
    // lies 0.01 * sqrt(30), about 0.055, and halfway from 1e-6 to 1e-4 lies 1e-5.
    const Case cases[] { { -1.0f, 0.01f, 1e-6f }, { 0.0f, 0.3f, 1e-4f }, { 1.0f, 200.0f, 200.0f }, { -0.5f, 0.01f * std::sqrt(30.0f), 1e-5f } };
    for (const auto& c : cases)
    {
        // The tolerance is relative because the ratios run from 1e-6 to 200, where one absolute
        // bound would be too loose at one end or too tight at the other.
        EXPECT_NEAR(OsmerinEnvelope::attackRatio(c.curve), c.attack, 1e-4f * c.attack) << "curve " << c.curve;
        EXPECT_NEAR(OsmerinEnvelope::decayReleaseRatio(c.curve), c.decayRelease, 1e-4f * c.decayRelease) << "curve " << c.curve;
    }
}

TEST(OsmerinEnvelope, SegmentLengthsFollowTheTimesForEveryCurve)
{
    // Near 1 the single-precision coefficient is quantised to steps of
    // 6e-8; at curve +1 (ratio 200) that alone moves the length by about 14 %,
    // and the rounding of the multiply-add adds up to as much again.
    auto tolerance = [](double seconds, double rate, double ratio, float coefficient) {
        // A segment's length is inversely proportional to the logarithm of its coefficient, so the
        // relative error of that logarithm is also the relative error of the length. At ratio 200
        // and 24000 samples the exact value is about -2.1e-7, only some three and a half of the
        // 6e-8 steps.
        const double exact = -std::log((1.0 + ratio) / ratio) / (seconds * rate);
        // The factor 2 leaves room for the multiply-add rounding, and 0.003 is a floor for
        // coefficients that happen to be nearly exact.
        return 2.0 * std::abs(std::log(static_cast<double>(coefficient)) - exact) / std::abs(exact) + 0.003;
    };
    const double rate = 48000.0;
    for (float curve : { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f })
    {
        // Sustain is 0 so that the decay covers the whole way from 1 to 0 and takes its full 0.25
        // s, or 12000 samples.
        OsmerinEnvelope env = makeEnvelope(rate, 0.5f, 0.25f, 0.0f, 0.4f, curve);
        env.noteOn();
        const double attackTolerance = tolerance(0.5, rate, OsmerinEnvelope::attackRatio(curve), env.attackCoefficient);
        EXPECT_NEAR(samplesIn(env, Stage::Attack), 24000, 24000 * attackTolerance) << "attack, curve " << curve;
        EXPECT_EQ(env.getStage(), Stage::Decay);
        // Read only now because the decay coefficient is computed when the stage is entered;
        // before the attack ends it would not belong to this segment.
        const double decayTolerance = tolerance(0.25, rate, OsmerinEnvelope::decayReleaseRatio(curve), env.decayCoefficient);
        EXPECT_NEAR(samplesIn(env, Stage::Decay), 12000, 12000 * decayTolerance) << "decay, curve " << curve;
        EXPECT_EQ(env.getStage(), Stage::Sustain);
        // Keeps the computed tolerances from growing so wide that the length checks would accept
        // anything.
        if (curve == 0.0f)
            EXPECT_LT(attackTolerance + decayTolerance, 0.01);

        // The release runs from 1 to 0 in its time; from the top of an FG cycle.
        OsmerinEnvelope fg = makeEnvelope(rate, 0.01f, 0.25f, 0.5f, 0.4f, curve);
        // With cycle set, the attack is followed directly by Release, so the decay and sustain
        // values given here play no part.
        fg.cycle = true;
        fg.noteOn();
        samplesIn(fg, Stage::Attack);
        EXPECT_EQ(fg.getStage(), Stage::Release);
        const double releaseTolerance = tolerance(0.4, rate, OsmerinEnvelope::decayReleaseRatio(curve), fg.releaseCoefficient);
        EXPECT_NEAR(samplesIn(fg, Stage::Release), 19200, 19200 * releaseTolerance) << "release, curve " << curve;
        EXPECT_EQ(fg.getStage(), Stage::Attack);
    }
}

TEST(OsmerinEnvelope, ExponentialAttackCoefficient)
{
    OsmerinEnvelope env = makeEnvelope(48000.0, 0.5f, 0.3f, 0.8f, 0.3f);
    env.noteOn();
    // At curve 0 the ratio is 0.3, so the distance to the aim shrinks from 1.3 to 0.3, a factor of
    // 13/3, over 0.5 s * 48000 = 24000 samples.
    EXPECT_FLOAT_EQ(env.attackCoefficient, std::exp(-std::log(13.0f / 3.0f) / 24000.0f));
    EXPECT_FLOAT_EQ(env.attackBase, (1.0f - env.attackCoefficient) * 1.3f);
    // The value starts at 0, so the first step leaves only the base.
    const float first = env.getNextSample();
    EXPECT_FLOAT_EQ(first, env.attackBase);
}

TEST(OsmerinEnvelope, SmoothAttack)
{
    OsmerinEnvelope env = makeEnvelope(48000.0, 0.5f, 0.3f, 0.8f, 0.3f, 0.0f, true);
    env.noteOn();
    // The smooth curve starts at position 0, so its first sample equals the starting value; the
    // loop below therefore counts from 2.
    EXPECT_EQ(env.getNextSample(), 0.0f);
    float v = 0.0f;
    for (int n = 2; n <= 24000; ++n)
    {
        const float prev = v;
        v = env.getNextSample();
        // The small slack allows for rounding in the polynomial, which could make neighbouring
        // samples dip slightly.
        ASSERT_GE(v, prev - 1e-5f) << n;
        if (n < 24000)
            ASSERT_EQ(env.getStage(), Stage::Attack) << n;
    }
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(env.getStage(), Stage::Decay);

    // 0.00001 s at 48 kHz is 0.48 samples, which is raised to a length of one, so the very first
    // sample is already full level.
    OsmerinEnvelope instant = makeEnvelope(48000.0, 0.00001f, 0.3f, 0.8f, 0.3f, 0.0f, true);
    instant.noteOn();
    EXPECT_EQ(instant.smoothLength, 1);
    EXPECT_EQ(instant.getNextSample(), 1.0f);
}

TEST(OsmerinEnvelope, SustainHoldsAndGlides)
{
    OsmerinEnvelope full = makeEnvelope(48000.0, 0.001f, 0.2f, 1.0f, 0.3f);
    full.noteOn();
    samplesIn(full, Stage::Attack);
    // With sustain at 1 the first decay sample lands just below 1, is lifted to the sustain level
    // and ends the stage.
    EXPECT_EQ(full.getNextSample(), 1.0f);
    EXPECT_EQ(full.getStage(), Stage::Sustain);

    OsmerinEnvelope env = makeEnvelope(48000.0, 0.001f, 0.01f, 0.8f, 0.3f);
    env.noteOn();
    for (int n = 0; n < 4800; ++n)
        env.getNextSample();
    ASSERT_EQ(env.getStage(), Stage::Sustain);
    EXPECT_EQ(env.getValue(), 0.8f);
    env.setADSR(0.001f, 0.01f, 0.2f, 0.3f);
    // A changed sustain level is approached with a time constant of 5 ms, or 240 samples at 48
    // kHz. The first step covers this fraction of the 0.6 between 0.8 and 0.2; after 240 steps 1/e
    // of it is left, which puts the value near 0.42.
    const float glide = 1.0f - std::exp(-1.0f / 240.0f);
    EXPECT_FLOAT_EQ(env.getNextSample(), 0.8f - 0.6f * glide);
    for (int n = 1; n < 240; ++n)
        env.getNextSample();
    EXPECT_NEAR(env.getValue(), 0.2f + 0.6f * std::exp(-1.0f), 2e-3f);
}

TEST(OsmerinEnvelope, NoteOffAndRetrigger)
{
    OsmerinEnvelope idle = makeEnvelope(48000.0, 0.01f, 0.3f, 0.8f, 0.3f);
    idle.noteOff();
    EXPECT_EQ(idle.getStage(), Stage::Idle);
    EXPECT_EQ(idle.getNextSample(), 0.0f);

    for (bool smooth : { false, true })
    {
        OsmerinEnvelope env = makeEnvelope(48000.0, 0.01f, 0.1f, 0.8f, 0.5f, 0.0f, smooth);
        env.noteOn();
        while (env.getStage() != Stage::Sustain)
            env.getNextSample();
        env.noteOff();
        while (env.getValue() > 0.4f)
            env.getNextSample();
        const float from = env.getValue();
        env.noteOn();
        const float next = env.getNextSample();
        // A new attack goes on from the current value instead of dropping to 0, which would be
        // heard as a click. The smooth form may repeat the value once, hence the comparison that
        // allows equality.
        EXPECT_GE(next, from) << "smooth " << smooth;
        EXPECT_LT(next, from + 0.01f) << "smooth " << smooth;
        if (smooth)
        {
            EXPECT_EQ(env.smoothStart, from);
        }
        EXPECT_EQ(env.getStage(), Stage::Attack);
    }

    // Release to the end: Idle with output 0.
    OsmerinEnvelope env = makeEnvelope(48000.0, 0.001f, 0.01f, 0.5f, 0.01f);
    env.noteOn();
    for (int n = 0; n < 2000; ++n)
        env.getNextSample();
    // The coefficient is designed for a full fall from 1, so starting at 0.5 ends early: the
    // distance shrinks from 0.5001 to 0.0001, a factor of 5001 instead of 10001, which takes about
    // 444 of the 480 samples.
    env.noteOff();
    // From 0.5 of a segment designed for 1 to 0 in 480 samples.
    EXPECT_NEAR(samplesIn(env, Stage::Release), 480.0 * std::log(5001.0) / std::log(10001.0), 2);
    EXPECT_EQ(env.getStage(), Stage::Idle);
    EXPECT_EQ(env.getValue(), 0.0f);
}

TEST(OsmerinEnvelope, FunctionGeneratorCyclesWhileHeld)
{
    for (bool smooth : { false, true })
    {
        OsmerinEnvelope env = makeEnvelope(48000.0, 0.01f, 0.3f, 0.5f, 0.02f, 0.0f, smooth);
        env.cycle = true;
        env.noteOn();
        int tops = 0, restarts = 0;
        Stage previous = env.getStage();
        for (int n = 0; n < 48000; ++n)
        {
            const float v = env.getNextSample();
            ASSERT_NE(env.getStage(), Stage::Sustain);
            ASSERT_NE(env.getStage(), Stage::Decay);
            // Comparing exactly with 1 works as a count because the end of an attack stores 1.0
            // itself, and neither the rise nor the fall repeats it within a cycle.
            tops += v == 1.0f;
            restarts += previous == Stage::Release && env.getStage() == Stage::Attack;
            previous = env.getStage();
        }
        // 480 + 960 samples per cycle.
        EXPECT_NEAR(tops, 33, 1) << "smooth " << smooth;
        EXPECT_NEAR(restarts, 33, 1) << "smooth " << smooth;
    }
}

TEST(OsmerinEnvelope, ParameterChangesReachOnlyTheRunningSegment)
{
    OsmerinEnvelope env = makeEnvelope(48000.0, 0.5f, 0.3f, 0.8f, 0.3f);
    env.noteOn();
    const float decayBefore = env.decayCoefficient;
    env.setADSR(0.1f, 0.05f, 0.8f, 0.3f);
    EXPECT_FLOAT_EQ(env.attackCoefficient, std::exp(-std::log(13.0f / 3.0f) / 4800.0f));
    // The new decay time is not lost: it is stored and goes into the coefficient when Decay
    // begins.
    EXPECT_EQ(env.decayCoefficient, decayBefore);

    env.setCurve(1.0f);
    EXPECT_FLOAT_EQ(env.attackCoefficient, std::exp(-std::log(201.0f / 200.0f) / 4800.0f));
    const float attackBefore = env.attackCoefficient;
    // A curve change below 1e-5 is ignored, which spares the exponential and logarithm when a
    // control barely moves.
    env.setCurve(1.000001f);
    EXPECT_EQ(env.attackCoefficient, attackBefore);

    env.reset();
    EXPECT_EQ(env.getStage(), Stage::Idle);
    EXPECT_EQ(env.getValue(), 0.0f);
}

namespace
{
// The envelope as it stepped when every stage ran out of line: the former
// code, whole, so that the resting stages' inline form is held to it.
struct ReferenceEnvelope
{
    Stage stage = Stage::Idle;
    double sampleRate = 44100.0;
    float value = 0.0f;
    float attack = 0.01f;
    float decay = 0.3f;
    float sustain = 0.8f;
    float release = 0.3f;
    bool cycle = false;
    float curve = 0.0f;
    bool smoothAttack = false;
    float smoothStart = 0.0f;
    std::int32_t smoothLength = 1;
    std::int32_t smoothRemaining = 0;
    // Each pair steps value = value * coefficient + base, which settles at base / (1 -
    // coefficient): 1 + r for the attack, sustain - r for the decay and -r for the release. Only
    // the pair of the running stage is current; the others hold what they had when last used.
    float attackCoefficient = 0.0f;
    float attackBase = 0.0f;
    float decayCoefficient = 0.0f;
    float decayBase = 0.0f;
    float releaseCoefficient = 0.0f;
    float releaseBase = 0.0f;
    float sustainGlide = 0.005f;

    // Solves c^n = ratio / (1 + ratio), the factor by which the distance to the aim shrinks over n
    // samples for a full span of 1. The lower bound of one sample keeps a time of 0 from dividing
    // by 0.
    float segmentCoefficient(float time, float ratio) const
    {
        const float n = std::max(1.0f, static_cast<float>(sampleRate) * time);
        return std::exp(-std::log((1.0f + ratio) / ratio) / n);
    }
    void computeAttack()
    {
        const float r = OsmerinEnvelope::attackRatio(curve);
        attackCoefficient = segmentCoefficient(attack, r);
        attackBase = (1.0f - attackCoefficient) * (1.0f + r);
    }
    void computeDecay()
    {
        const float r = OsmerinEnvelope::decayReleaseRatio(curve);
        decayCoefficient = segmentCoefficient(decay, r);
        // Aims just below the sustain level so that it is crossed, not merely approached: at curve
        // 0 and sustain 0.8 the aim is 0.7999.
        decayBase = (1.0f - decayCoefficient) * (sustain - r);
    }
    void computeRelease()
    {
        const float r = OsmerinEnvelope::decayReleaseRatio(curve);
        releaseCoefficient = segmentCoefficient(release, r);
        releaseBase = -(1.0f - releaseCoefficient) * r;
    }
    void prepare(double hostRate)
    {
        sampleRate = hostRate;
        // Without a positive rate the exponent would divide by zero or change sign, so a fixed
        // step is used instead.
        sustainGlide = hostRate > 0.0 ? static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * hostRate))) : 0.005f;
        if (stage == Stage::Attack)
            computeAttack();
        else if (stage == Stage::Decay)
            computeDecay();
        else if (stage == Stage::Release)
            computeRelease();
    }
    void setADSR(float newAttack, float newDecay, float newSustain, float newRelease)
    {
        // The comparisons must come before the new values are stored, or every difference would be
        // 0.
        const bool attackChanged = std::abs(newAttack - attack) > 1.0e-7f;
        // Sustain counts as a decay change because the decay base is built from it.
        const bool decayChanged = std::abs(newDecay - decay) > 1.0e-7f || std::abs(newSustain - sustain) > 1.0e-7f;
        const bool releaseChanged = std::abs(newRelease - release) > 1.0e-7f;
        attack = newAttack;
        decay = newDecay;
        sustain = newSustain;
        release = newRelease;
        // Recomputes only the running segment, as each of the others is computed on entry. A
        // smooth attack already under way keeps its length in samples, since that is fixed when it
        // starts.
        if (stage == Stage::Attack && attackChanged)
            computeAttack();
        else if (stage == Stage::Decay && decayChanged)
            computeDecay();
        else if (stage == Stage::Release && releaseChanged)
            computeRelease();
    }
    void setCurve(float newCurve)
    {
        // Returns before storing, so many tiny steps add up until they pass the threshold. The
        // times above are stored even when their change is too small to recompute.
        if (std::abs(newCurve - curve) < 1.0e-5f)
            return;
        curve = newCurve;
        if (stage == Stage::Attack)
            computeAttack();
        else if (stage == Stage::Decay)
            computeDecay();
        else if (stage == Stage::Release)
            computeRelease();
    }
    void startSmoothAttack()
    {
        const auto length = static_cast<std::int32_t>(sampleRate * static_cast<double>(attack));
        // The cast drops the fraction, so 0.001 s at 44.1 kHz gives 44 samples. The minimum of 1
        // also protects the division by the length.
        smoothLength = length >= 2 ? length : 1;
        smoothRemaining = smoothLength;
    }
    void noteOn()
    {
        if (smoothAttack)
        {
            // Taken before anything else changes, so a retriggered attack rises from wherever the
            // envelope stands. The exponential form needs no such copy because it simply continues
            // from value.
            smoothStart = value;
            startSmoothAttack();
        }
        stage = Stage::Attack;
        computeAttack();
    }
    void noteOff()
    {
        // An idle envelope must stay idle: entering Release here would, with cycle set, start an
        // attack without a note.
        if (stage == Stage::Idle)
            return;
        stage = Stage::Release;
        computeRelease();
    }
    void endAttack()
    {
        value = 1.0f;
        if (cycle)
        {
            stage = Stage::Release;
            computeRelease();
        }
        else
        {
            stage = Stage::Decay;
            computeDecay();
        }
    }
    float getNextSample()
    {
        switch (stage)
        {
            case Stage::Idle:
                return 0.0f;
            case Stage::Attack:
                if (smoothAttack)
                {
                    const std::int32_t n = smoothRemaining;
                    if (n > 1)
                    {
                        // The counter runs down from the length, so four samples give positions 0,
                        // 0.25 and 0.5, and the last one goes to endAttack for an exact 1.
                        const float t = std::max(0.0f, 1.0f - static_cast<float>(n) / static_cast<float>(smoothLength));
                        // The polynomial is flat at both ends and symmetrical: at t = 0.5 it gives
                        // 0.125 * (10 + 0.5 * (3 - 15)) = 0.5, halfway between the start and 1.
                        value = smoothStart + (1.0f - smoothStart) * t * t * t * (10.0f + t * (6.0f * t - 15.0f));
                        smoothRemaining = n - 1;
                        return value;
                    }
                    smoothRemaining = n - 1;
                }
                else
                {
                    value = value * attackCoefficient + attackBase;
                    if (value < 1.0f)
                        return value;
                }
                endAttack();
                return 1.0f;
            case Stage::Decay:
                value = value * decayCoefficient + decayBase;
                // Also ends the decay when sustain is raised above the current value: at 0.5 with
                // a new sustain of 0.8, the next sample jumps to 0.8.
                if (sustain >= value)
                {
                    value = sustain;
                    stage = Stage::Sustain;
                }
                return value;
            case Stage::Sustain:
                // Snaps once it is close, since the exponential approach alone would creep towards
                // the level in ever smaller steps.
                if (std::abs(sustain - value) < 1.0e-6f)
                    value = sustain;
                else
                    value += (sustain - value) * sustainGlide;
                return value;
            case Stage::Release:
                value = value * releaseCoefficient + releaseBase;
                if (value > 0.0f)
                    return value;
                // The step that reaches or passes 0 is replaced by an exact 0, so a cycling attack
                // begins again from there and a normal release rests on silence.
                value = 0.0f;
                if (cycle)
                {
                    stage = Stage::Attack;
                    computeAttack();
                    if (smoothAttack)
                    {
                        smoothStart = 0.0f;
                        startSmoothAttack();
                    }
                }
                else
                {
                    stage = Stage::Idle;
                }
                return 0.0f;
        }
        return value;
    }
    // Silences at once without a release. Times, curve, mode flags and coefficients stay, and the
    // next noteOn computes what it needs.
    void reset()
    {
        stage = Stage::Idle;
        value = 0.0f;
        smoothRemaining = 0;
        smoothStart = 0.0f;
    }
};

bool sameBits(float a, float b)
{
    // Comparing bytes tells 0.0 from -0.0 and accepts equal NaNs, neither of which == would do.
    return std::memcmp(&a, &b, sizeof a) == 0;
}
} // namespace

// Every stage, both modes, curves across the range, smooth and exponential
// attacks, with times, sustain and curve changed mid-segment every sub-block
// and notes started, released and reset at random: the output and the state
// stay those of the former stepping, sample by sample.
TEST(OsmerinEnvelope, MatchesTheFormerSteppingThroughEveryStageWithChangesMidSegment)
{
    const float times[] { 0.0f, 0.00001f, 0.001f, 0.008f, 0.05f, 0.3f, 1.7f, 5.0f, 10.0f };
    // 0.8 and 0.8000001 are neighbouring floats less than 1e-7 apart, so switching between them
    // stores the sustain level without recomputing the decay.
    const float levels[] { 0.0f, 0.2f, 0.8f, 0.8000001f, 1.0f };
    // Two entries probe the curve threshold: from 0, a move to 0.000005 is ignored, while -0.00001
    // lies exactly on the limit and is applied.
    const float curves[] { -1.0f, -0.5f, -0.00001f, 0.0f, 0.000005f, 0.3f, 1.0f };
    const double rates[] { 48000.0, 44100.0, 96000.0, 1000.0 };
    int stagesSeen[5] {};
    for (int scenario = 0; scenario < 300; ++scenario)
    {
        // The seed depends on the scenario number alone, so the one named in a failure can be
        // repeated by itself.
        std::mt19937 rng(static_cast<unsigned>(scenario) * 40503u + 7u);
        auto pick = [&rng](auto& table) { return table[rng() % std::size(table)]; };
        auto chance = [&rng](int percent) { return static_cast<int>(rng() % 100) < percent; };
        std::uniform_real_distribution<float> u(0.0f, 1.0f);

        OsmerinEnvelope env;
        ReferenceEnvelope reference;
        const double rate = pick(rates);
        env.prepare(rate);
        reference.prepare(rate);
        env.smoothAttack = reference.smoothAttack = chance(50);

        for (int block = 0; block < 400; ++block)
        {
            if (chance(30))
            {
                const float a = pick(times) * (chance(50) ? 1.0f : u(rng));
                const float d = pick(times) * (chance(50) ? 1.0f : u(rng));
                const float s = chance(70) ? pick(levels) : u(rng);
                const float r = pick(times) * (chance(50) ? 1.0f : u(rng));
                // The random values are drawn once into locals, because drawing them inside each
                // call would give the two envelopes different times.
                env.setADSR(a, d, s, r);
                reference.setADSR(a, d, s, r);
            }
            if (chance(20))
            {
                const float c = chance(70) ? pick(curves) : 2.0f * u(rng) - 1.0f;
                env.setCurve(c);
                reference.setCurve(c);
            }
            // Switching this mid-segment changes nothing at once; it is consulted when an attack
            // or a release ends.
            if (chance(10))
                env.cycle = reference.cycle = chance(50);
            if (chance(8))
            {
                env.noteOn();
                reference.noteOn();
            }
            if (chance(6))
            {
                env.noteOff();
                reference.noteOff();
            }
            if (chance(1))
            {
                env.reset();
                reference.reset();
            }

            for (int i = 0; i < 16; ++i)
            {
                // Counted before the step, so it records the stage that produces this sample.
                ++stagesSeen[static_cast<int>(reference.stage)];
                const float got = env.getNextSample();
                const float want = reference.getNextSample();
                ASSERT_TRUE(sameBits(got, want)) << "scenario " << scenario << " block " << block << " sample " << i;
                // State is compared as well as output, since a difference there might reach the
                // output only many samples later.
                ASSERT_EQ(env.getStage(), reference.stage) << "scenario " << scenario << " block " << block;
                ASSERT_TRUE(sameBits(env.value, reference.value)) << "scenario " << scenario << " block " << block;
                ASSERT_EQ(env.smoothRemaining, reference.smoothRemaining);
            }
            // One number from each coefficient pair shows whether both sides made the same choices
            // about when to recompute.
            ASSERT_TRUE(sameBits(env.attackCoefficient, reference.attackCoefficient));
            ASSERT_TRUE(sameBits(env.decayBase, reference.decayBase));
            ASSERT_TRUE(sameBits(env.releaseCoefficient, reference.releaseCoefficient));
        }
    }
    // Guards the random mix itself: of the 1,920,000 samples, each stage must have produced more
    // than 1000, or agreement would say little about it.
    for (int stage = 0; stage < 5; ++stage)
        EXPECT_GT(stagesSeen[stage], 1000) << "stage " << stage << " was exercised";
}
