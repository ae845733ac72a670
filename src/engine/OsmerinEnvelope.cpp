/*
 * Steps an envelope one sample at a time through attack, decay, sustain and release, or loops
 * attack and release while cycle is set. An exponential segment is the recurrence value *
 * coefficient + base, aimed past its end level so that it crosses that level in finite time.
 * Entering a segment computes its coefficients from the stored times and curve, so prepare and the
 * setters refresh just the running one. getNextSample handles the resting stages itself and leaves
 * the moving ones to stepSegment, which also makes the stage changes.
 */
#include "engine/OsmerinEnvelope.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kChangeThreshold = 1.0e-7f;
}

float OsmerinEnvelope::attackRatio(float c)
{
    // 0.01 at -1, 0.3 at 0, 200 at +1.
    return c <= 0.0f ? std::exp((c + 1.0f) * 3.4011974f - 4.6051702f) : std::exp(c * 6.5022902f - 1.2039728f);
}

float OsmerinEnvelope::decayReleaseRatio(float c)
{
    // 1e-6 at -1, 1e-4 at 0, 200 at +1.
    return c <= 0.0f ? std::exp((c + 1.0f) * 4.6051702f - 13.815511f) : std::exp(c * 14.508657f - 9.2103405f);
}

// Solves for the coefficient that ends a unit-height segment after n samples. Rising from 0
// towards 1 + ratio, the value after n steps is (1 + ratio) * (1 - coefficient^n), which is 1 when
// coefficient^n = ratio / (1 + ratio). A small ratio bends the segment strongly; at 200 it is
// almost a straight line.
float OsmerinEnvelope::segmentCoefficient(float time, float ratio) const
{
    // At least one sample, so zero or negative times give an immediate segment.
    const float n = std::max(1.0f, static_cast<float>(sampleRate) * time);
    return std::exp(-std::log((1.0f + ratio) / ratio) / n);
}

void OsmerinEnvelope::computeAttack()
{
    const float r = attackRatio(curve);
    attackCoefficient = segmentCoefficient(attack, r);
    attackBase = (1.0f - attackCoefficient) * (1.0f + r);
}

// The decay time is that of a full fall from 1 to 0, so a higher sustain is reached sooner: at
// curve 0 and sustain 0.5 after about 92 % of it.
void OsmerinEnvelope::computeDecay()
{
    const float r = decayReleaseRatio(curve);
    decayCoefficient = segmentCoefficient(decay, r);
    decayBase = (1.0f - decayCoefficient) * (sustain - r);
}

void OsmerinEnvelope::computeRelease()
{
    const float r = decayReleaseRatio(curve);
    releaseCoefficient = segmentCoefficient(release, r);
    releaseBase = -(1.0f - releaseCoefficient) * r;
}

void OsmerinEnvelope::prepare(double hostRate)
{
    sampleRate = hostRate;
    // A 5 ms time constant, about 0.0045 per sample at 44100 Hz; the fixed value avoids dividing
    // by a zero rate.
    sustainGlide = hostRate > 0.0 ? static_cast<float>(1.0 - std::exp(-1.0 / (0.005 * hostRate))) : 0.005f;
    // The segment running now keeps its time at the new rate; setADSR
    // recomputes only for changed times.
    if (stage == Stage::Attack)
        computeAttack();
    else if (stage == Stage::Decay)
        computeDecay();
    else if (stage == Stage::Release)
        computeRelease();
}

void OsmerinEnvelope::setADSR(float newAttack, float newDecay, float newSustain, float newRelease)
{
    // Compared before the members are overwritten below. A new sustain counts as a decay change
    // because the decay's target is derived from it.
    const bool attackChanged = std::abs(newAttack - attack) > kChangeThreshold;
    const bool decayChanged = std::abs(newDecay - decay) > kChangeThreshold || std::abs(newSustain - sustain) > kChangeThreshold;
    const bool releaseChanged = std::abs(newRelease - release) > kChangeThreshold;

    attack = newAttack;
    decay = newDecay;
    sustain = newSustain;
    release = newRelease;

    if (stage == Stage::Attack && attackChanged)
        computeAttack();
    else if (stage == Stage::Decay && decayChanged)
        computeDecay();
    else if (stage == Stage::Release && releaseChanged)
        computeRelease();
}

void OsmerinEnvelope::setCurve(float newCurve)
{
    // Returns without storing, so small moves add up against the last accepted curve until they
    // pass the threshold.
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

// Fixes the length for the whole attack; a later setADSR does not alter it. With 4 samples from 0,
// stepSegment gives 0, about 0.104, 0.5 and 1.
void OsmerinEnvelope::startSmoothAttack()
{
    const auto length = static_cast<std::int32_t>(sampleRate * static_cast<double>(attack));
    smoothLength = length >= 2 ? length : 1;
    smoothRemaining = smoothLength;
}

void OsmerinEnvelope::noteOn()
{
    // No reset of the value: a retriggered envelope rises from where it is.
    if (smoothAttack)
    {
        smoothStart = value;
        startSmoothAttack();
    }
    stage = Stage::Attack;
    computeAttack();
}

void OsmerinEnvelope::noteOff()
{
    if (stage == Stage::Idle)
        return;
    stage = Stage::Release;
    computeRelease();
}

void OsmerinEnvelope::endAttack()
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

float OsmerinEnvelope::stepSegment()
{
    switch (stage)
    {
        case Stage::Attack:
            if (smoothAttack)
            {
                const std::int32_t n = smoothRemaining;
                if (n > 1)
                {
                    const float t = std::max(0.0f, 1.0f - static_cast<float>(n) / static_cast<float>(smoothLength));
                    // Quintic smoothstep, flat at both ends, so the attack leaves smoothStart and
                    // arrives at 1 without a corner.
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
            if (sustain >= value)
            {
                value = sustain;
                stage = Stage::Sustain;
            }
            return value;

        case Stage::Release:
            value = value * releaseCoefficient + releaseBase;
            // The target lies below 0, so the value does cross 0 instead of only approaching it,
            // and the stage can end.
            if (value > 0.0f)
                return value;
            value = 0.0f;
            // While cycle is set a finished release starts the next attack, also after noteOff;
            // clearing cycle or calling reset lets the envelope go idle.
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

        default:
            break;
    }
    return value;
}

void OsmerinEnvelope::reset()
{
    stage = Stage::Idle;
    value = 0.0f;
    smoothRemaining = 0;
    smoothStart = 0.0f;
}
