// Compiled once per instruction set by Highway (foreach_target.h); the parts
// under HWY_ONCE only once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/OsmerinFilter.cpp"
#include <hwy/foreach_target.h>

#include "dsp/AntiderivativeLanes-inl.h"
#include "dsp/SimdLanes-inl.h"
#include "engine/OsmerinFilter.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#ifndef OSMERIN_ENGINE_OSMERIN_FILTER_SHARED
#define OSMERIN_ENGINE_OSMERIN_FILTER_SHARED
namespace osmerin::filter
{
constexpr float kMinCutoff = 20.0f;
constexpr float kMaxCutoff = 20000.0f;
constexpr float kPi = std::numbers::pi_v<float>;

// Clean's damping at resonance above 0.95, 2 * (1 - 0.95) in single precision.
constexpr float kCleanDampingFloor = 2.0f * (1.0f - 0.95f);

// Level above which the states of an undamped, unsaturated stage are
// compressed: twice the full scale of the voice's drive saturator.
constexpr float kStateKnee = 4.0f;

// Time constants of the gate's level follower, rising and falling.
constexpr float kGateAttackSeconds = 0.012f;
constexpr float kGateReleaseSeconds = 0.25f;

float saturate(float u)
{
    if (u < -3.0f)
        return -1.0f;
    if (u > 3.0f)
        return 1.0f;
    return u * (27.0f + u * u) / (27.0f + 9.0f * u * u);
}
} // namespace osmerin::filter
#endif

HWY_BEFORE_NAMESPACE();
namespace osmerin::filter::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
// The left and right channel in two lanes: the same coefficients, each its
// own states.
using L2 = simd::HWY_NAMESPACE::Lanes<2>;

HWY_INLINE L2 pair(float left, float right)
{
    alignas(8) const float v[2] { left, right };
    return L2::load(v);
}

HWY_INLINE L2 clampLanes(const L2& v, float lo, float hi)
{
    const L2 vlo = L2::broadcast(lo), vhi = L2::broadcast(hi);
    return select(v < vlo, vlo, select(vhi < v, vhi, v));
}

HWY_INLINE L2 saturateLanes(const L2& u)
{
    const L2 three = L2::broadcast(3.0f);
    const L2 curve = u * (L2::broadcast(27.0f) + u * u) / (L2::broadcast(27.0f) + L2::broadcast(9.0f) * u * u);
    return select(u < -three, L2::broadcast(-1.0f), select(u > three, L2::broadcast(1.0f), curve));
}

HWY_INLINE L2 limitUndampedStateLanes(const L2& s)
{
    const L2 knee = L2::broadcast(kStateKnee);
    const L2 magnitude = abs(s);
    const L2 over = magnitude - knee;
    const L2 limited = copysign(knee + over / (L2::broadcast(1.0f) + over / knee), s);
    return select(magnitude <= knee, s, limited);
}

// processStage on both channels' stages, the decisions the filter's settings
// make taken once.
HWY_INLINE L2 stageLanes(const OsmerinFilter& f, const L2& x, OsmerinFilter::SVFStage& left, OsmerinFilter::SVFStage& right)
{
    const L2 s1 = pair(left.bandState, right.bandState);
    const L2 s2 = pair(left.lowState, right.lowState);
    const L2 a1 = L2::broadcast(f.a1), a2 = L2::broadcast(f.a2), a3 = L2::broadcast(f.a3);
    const L2 d = x - s2;
    const L2 bp = a1 * s1 + a2 * d;
    const L2 lp = s2 + a2 * s1 + a3 * d;
    const L2 hp = x - L2::broadcast(f.k) * bp - lp;

    bool linearInputs = true;
    L2 newBand, newLow;
    const L2 two = L2::broadcast(2.0f);
    if (f.drive <= 0.0f || f.character == OsmerinFilter::Character::Clean)
    {
        newBand = two * bp - s1;
        newLow = two * lp - s2;
    }
    else
    {
        const float c = 5.0f * f.drive;
        L2 hpS = hp, bpS = bp;
        if (f.character == OsmerinFilter::Character::Aggressive)
        {
            const float m = 1.0f / (c + 1.0f);
            hpS = clampLanes(hp, -m, m);
            bpS = clampLanes(bp, -m, m);
            linearInputs = false;
        }
        else
        {
            const float scaled = f.character == OsmerinFilter::Character::Bright    ? c * 0.3f
                                 : f.character == OsmerinFilter::Character::Vintage ? c * 0.5f
                                                                                    : c;
            if (scaled >= 0.01f)
            {
                const L2 vs = L2::broadcast(scaled);
                hpS = saturateLanes(vs * hp) / vs;
                bpS = saturateLanes(vs * bp) / vs;
                linearInputs = false;
            }
        }
        const L2 g = L2::broadcast(f.g);
        newBand = two * (s1 + g * hpS) - s1;
        newLow = two * (s2 + g * bpS) - s2;
    }
    if (linearInputs && f.k < kCleanDampingFloor)
    {
        newBand = limitUndampedStateLanes(newBand);
        newLow = limitUndampedStateLanes(newLow);
    }
    alignas(8) float band[2], low[2];
    newBand.store(band);
    newLow.store(low);
    left.bandState = band[0];
    right.bandState = band[1];
    left.lowState = low[0];
    right.lowState = low[1];

    switch (f.mode)
    {
        case OsmerinFilter::Mode::BP:
            return bp;
        case OsmerinFilter::Mode::HP:
            return hp;
        default:
            return lp;
    }
}

HWY_INLINE L2 channelLanes(const OsmerinFilter& f, const L2& x, OsmerinFilter::SVFStage* stages)
{
    L2 y = stageLanes(f, x, stages[0], stages[1]);
    if (f.slope == 1)
    {
        y = stageLanes(f, y, stages[2], stages[3]);
        if (f.character == OsmerinFilter::Character::Bright)
            y = y + L2::broadcast(0.5f * (1.0f - f.k / 2.0f)) * x;
    }
    return y;
}

// processSample for each of `count` samples, the channels in lanes.
void processSubSamplesLanes(OsmerinFilter& f, float* left, float* right, int count)
{
    for (int n = 0; n < count; ++n)
    {
        float l = left[n], r = right[n];
        f.keyTrackFactor += (1.0f - f.keyTrackCoefficient) * (f.keyTrackTarget - f.keyTrackFactor);

        float fc = std::clamp(f.keyTrackFactor * f.cutoff * f.cutoffScale * f.onsetScale, kMinCutoff, kMaxCutoff);
        fc = std::clamp(fc + f.cutoffMod, kMinCutoff, kMaxCutoff);
        float res = f.resonance + f.resonanceMod;

        if (std::abs(f.cutoffFM) > 0.001f)
            fc = std::clamp(fc + f.cutoffFM * (std::abs(l + r) * 0.5f) * 10000.0f, kMinCutoff, kMaxCutoff);

        if (f.preFilter)
        {
            float* channels[2] { &l, &r };
            for (std::size_t c = 0; c < 2; ++c)
            {
                float v = *channels[c];
                f.highPassState[c] += (v - f.highPassState[c]) * f.highPassCoefficient;
                v = v - f.highPassState[c];
                f.lowPassState[c] += (v - f.lowPassState[c]) * f.lowPassCoefficient;
                *channels[c] = f.lowPassState[c];
            }
        }

        res = std::clamp(res, 0.0f, 1.0f);

        if (std::abs(f.bias) > 0.001f)
        {
            l += f.bias * 0.5f;
            r += f.bias * 0.5f;
        }

        L2 y;
        if (f.mode == OsmerinFilter::Mode::LPG)
        {
            const float e = std::abs(l + r) * 0.5f;
            const float d = e - f.follower;
            f.follower += (d > 0.0f ? f.gateAttackCoefficient : f.gateReleaseCoefficient) * d;
            const float gated = 80.0f + (fc - 80.0f) * f.follower;
            f.updateCoefficients(std::clamp(gated, kMinCutoff, kMaxCutoff), res);
            f.markGateCoefficients();
            y = channelLanes(f, pair(l, r), f.stages.data()) * L2::broadcast(f.follower);
        }
        else
        {
            f.updateIfMoved(fc, res);
            y = channelLanes(f, pair(l, r), f.stages.data());
        }
        alignas(8) float out[2];
        y.store(out);
        l = out[0];
        r = out[1];

        if (std::abs(f.bias) > 0.001f && (f.mode == OsmerinFilter::Mode::LP || f.mode == OsmerinFilter::Mode::LPG))
        {
            float* channels[2] { &l, &r };
            for (std::size_t c = 0; c < 2; ++c)
            {
                const float x = *channels[c];
                f.dcOutput[c] = 0.9999f * f.dcOutput[c] + (x - f.dcPreviousInput[c]);
                f.dcPreviousInput[c] = x;
                *channels[c] = f.dcOutput[c];
            }
        }
        left[n] = l;
        right[n] = r;
    }
}
} // namespace osmerin::filter::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::filter
{
HWY_EXPORT(processSubSamplesLanes);
} // namespace osmerin::filter

using namespace osmerin::filter;

void OsmerinFilter::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    highPassCoefficient = 1.0f - std::exp(-2.0f * kPi * 80.0f / sampleRate);
    lowPassCoefficient = 1.0f - std::exp(-2.0f * kPi * 16000.0f / sampleRate);
    keyTrackCoefficient = std::exp(-1.0f / (0.003f * sampleRate));
    gateAttackCoefficient = 1.0f - std::exp(-1.0f / (kGateAttackSeconds * sampleRate));
    gateReleaseCoefficient = 1.0f - std::exp(-1.0f / (kGateReleaseSeconds * sampleRate));
    keyTrackFactor = 1.0f;
    onsetScale = 1.0f;
    if (sampleRate > 0.0f)
        updateAndRecord(cutoff, resonance);
}

void OsmerinFilter::reset()
{
    stages.fill(SVFStage {});
    follower = 0.0f;
    highPassState.fill(0.0f);
    lowPassState.fill(0.0f);
    dcOutput.fill(0.0f);
    dcPreviousInput.fill(0.0f);
    keyTrackFactor = keyTrackTarget;
    onsetScale = 1.0f;
}

void OsmerinFilter::updateCoefficients(float fc, float r)
{
    g = std::tan(kPi * fc / sampleRate);
    k = 2.0f * (1.0f - r);
    // Clean stops at this damping; the other characters reach 0 at r = 1.
    if (character == Character::Clean && r > 0.95f)
        k = kCleanDampingFloor;
    a1 = 1.0f / (1.0f + g * (g + k));
    a2 = a1 * g;
    a3 = a2 * g;
}

void OsmerinFilter::updateAndRecord(float fc, float r)
{
    updateCoefficients(fc, r);
    lastCutoff = fc;
    lastResonance = r;
    gateCoefficients = false;
}

void OsmerinFilter::setCutoff(float hz)
{
    hz = std::clamp(hz, kMinCutoff, kMaxCutoff);
    if (std::abs(hz - cutoff) > 0.01f)
    {
        cutoff = hz;
        if (sampleRate > 0.0f)
            updateAndRecord(cutoff, resonance);
    }
}

void OsmerinFilter::setResonance(float r)
{
    r = std::clamp(r, 0.0f, 1.0f);
    if (std::abs(r - resonance) > 1.0e-5f)
    {
        resonance = r;
        if (sampleRate > 0.0f)
            updateAndRecord(cutoff, resonance);
    }
}

void OsmerinFilter::setCharacter(int c)
{
    character = static_cast<Character>(c);
    if (sampleRate > 0.0f)
        updateAndRecord(cutoff, resonance);
}

void OsmerinFilter::setKeyTrack(float amount, int newNote)
{
    keyTrack = amount;
    note = static_cast<float>(newNote);
    keyTrackTarget = std::abs(amount) >= 0.001f ? std::exp2(amount * (note - 60.0f) / 12.0f) : 1.0f;
}

float OsmerinFilter::limitUndampedState(float s) const
{
    // Identity up to the knee, then approaching twice the knee.
    const float magnitude = std::abs(s);
    if (magnitude <= kStateKnee)
        return s;
    const float over = magnitude - kStateKnee;
    return std::copysign(kStateKnee + over / (1.0f + over / kStateKnee), s);
}

float OsmerinFilter::processStage(float x, SVFStage& stage)
{
    const float s1 = stage.bandState;
    const float s2 = stage.lowState;
    const float d = x - s2;
    const float bp = a1 * s1 + a2 * d;
    const float lp = s2 + a2 * s1 + a3 * d;
    const float hp = x - k * bp - lp;

    bool linearInputs = true;
    float newBand;
    float newLow;
    if (drive <= 0.0f || character == Character::Clean)
    {
        newBand = 2.0f * bp - s1;
        newLow = 2.0f * lp - s2;
    }
    else
    {
        const float c = 5.0f * drive;
        float hpS = hp;
        float bpS = bp;
        if (character == Character::Aggressive)
        {
            const float m = 1.0f / (c + 1.0f);
            hpS = std::clamp(hp, -m, m);
            bpS = std::clamp(bp, -m, m);
            linearInputs = false;
        }
        else
        {
            const float scaled = character == Character::Bright ? c * 0.3f : character == Character::Vintage ? c * 0.5f : c;
            if (scaled >= 0.01f)
            {
                hpS = saturate(scaled * hp) / scaled;
                bpS = saturate(scaled * bp) / scaled;
                linearInputs = false;
            }
        }
        newBand = 2.0f * (s1 + g * hpS) - s1;
        newLow = 2.0f * (s2 + g * bpS) - s2;
    }

    // Below Clean's damping floor (only the other characters get there, and
    // at r = 1 the damping is 0) an unsaturated loop has poles on or next to
    // the unit circle and a signal at the cutoff grows without bound; the
    // states are then held under a soft ceiling so that the filter may
    // self-oscillate but stays bounded.
    if (linearInputs && k < kCleanDampingFloor)
    {
        newBand = limitUndampedState(newBand);
        newLow = limitUndampedState(newLow);
    }
    stage.bandState = newBand;
    stage.lowState = newLow;

    switch (mode)
    {
        case Mode::BP:
            return bp;
        case Mode::HP:
            return hp;
        default:
            return lp;
    }
}

float OsmerinFilter::processChannel(float x, SVFStage& first, SVFStage& second)
{
    float y = processStage(x, first);
    if (slope == 1)
    {
        y = processStage(y, second);
        if (character == Character::Bright)
            y += 0.5f * (1.0f - k / 2.0f) * x;
    }
    return y;
}

void OsmerinFilter::processSample(float& left, float& right)
{
    if (bypass)
        return;

    keyTrackFactor += (1.0f - keyTrackCoefficient) * (keyTrackTarget - keyTrackFactor);

    float fc = std::clamp(keyTrackFactor * cutoff * cutoffScale * onsetScale, kMinCutoff, kMaxCutoff);
    fc = std::clamp(fc + cutoffMod, kMinCutoff, kMaxCutoff);
    float r = resonance + resonanceMod;

    if (std::abs(cutoffFM) > 0.001f)
        fc = std::clamp(fc + cutoffFM * (std::abs(left + right) * 0.5f) * 10000.0f, kMinCutoff, kMaxCutoff);

    if (preFilter)
    {
        float* channels[2] { &left, &right };
        for (std::size_t c = 0; c < 2; ++c)
        {
            float x = *channels[c];
            highPassState[c] += (x - highPassState[c]) * highPassCoefficient;
            x = x - highPassState[c];
            lowPassState[c] += (x - lowPassState[c]) * lowPassCoefficient;
            *channels[c] = lowPassState[c];
        }
    }

    r = std::clamp(r, 0.0f, 1.0f);

    if (std::abs(bias) > 0.001f)
    {
        left += bias * 0.5f;
        right += bias * 0.5f;
    }

    if (mode == Mode::LPG)
    {
        const float e = std::abs(left + right) * 0.5f;
        const float d = e - follower;
        follower += (d > 0.0f ? gateAttackCoefficient : gateReleaseCoefficient) * d;
        const float gated = 80.0f + (fc - 80.0f) * follower;
        updateCoefficients(std::clamp(gated, kMinCutoff, kMaxCutoff), r);
        gateCoefficients = true;

        left = processChannel(left, stages[0], stages[2]) * follower;
        right = processChannel(right, stages[1], stages[3]) * follower;
    }
    else
    {
        updateIfMoved(fc, r);

        left = processChannel(left, stages[0], stages[2]);
        right = processChannel(right, stages[1], stages[3]);
    }

    if (std::abs(bias) > 0.001f && (mode == Mode::LP || mode == Mode::LPG))
    {
        float* channels[2] { &left, &right };
        for (std::size_t c = 0; c < 2; ++c)
        {
            const float x = *channels[c];
            dcOutput[c] = 0.9999f * dcOutput[c] + (x - dcPreviousInput[c]);
            dcPreviousInput[c] = x;
            *channels[c] = dcOutput[c];
        }
    }
}

void OsmerinFilter::updateIfMoved(float fc, float r)
{
    if (gateCoefficients || std::abs(fc - lastCutoff) > 0.01f || std::abs(r - lastResonance) > 1.0e-5f)
        updateAndRecord(fc, r);
}

void OsmerinFilter::processSubSamples(float (&left)[4], float (&right)[4])
{
    if (bypass)
        return;
    HWY_DYNAMIC_DISPATCH(osmerin::filter::processSubSamplesLanes)(*this, left, right, 4);
}
#endif
