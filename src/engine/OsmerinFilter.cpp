// Compiled once per instruction set by Highway (foreach_target.h); the parts
// under HWY_ONCE only once.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for the further targets, so it has to change along
// with the file's name or folder.
#define HWY_TARGET_INCLUDE "engine/OsmerinFilter.cpp"
#include <hwy/foreach_target.h>

#include "dsp/AntiderivativeLanes-inl.h"
#include "dsp/SimdLanes-inl.h"
#include "engine/OsmerinFilter.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#ifndef OSMERIN_ENGINE_OSMERIN_FILTER_SHARED
#define OSMERIN_ENGINE_OSMERIN_FILTER_SHARED
namespace osmerin::filter
{
constexpr float kMinCutoff = 20.0f;
// The tangent in updateCoefficients has its pole at half the sample rate, so this limit needs a
// rate above 40 kHz.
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

// Rational approximation of tanh. At u = 3 it gives 3 * 36 / 108 = 1 with zero slope, so the curve
// meets the constant parts without a step or a corner.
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

// Same curve as saturate. Both channels compute it and select then replaces the lanes beyond 3 in
// magnitude, since the two may fall in different ranges.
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
    // Worked out for lanes under the knee as well. A state of 0 gives over = -4 and a division by
    // zero here, which does no harm because the select below keeps s for that lane.
    const L2 limited = copysign(knee + over / (L2::broadcast(1.0f) + over / knee), s);
    return select(magnitude <= knee, s, limited);
}

// One stage's two integrator states, each a channel pair, held in
// registers over the four sub-samples.
struct StageLanes
{
    L2 band, low;
};

// processStage on both channels' states, the decisions the filter's settings
// make taken once.
HWY_INLINE L2 stageLanes(const OsmerinFilter& f, const L2& x, StageLanes& st)
{
    const L2 s1 = st.band;
    const L2 s2 = st.low;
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
            // The hard clip narrows as drive rises: drive 0.5 gives c = 2.5 and a limit of 1 /
            // 3.5, about 0.29.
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
            // Below this the division by scaled would work on tiny numbers for hardly any
            // curvature, so the inputs stay linear and the state limiter further down remains in
            // charge.
            if (scaled >= 0.01f)
            {
                const L2 vs = L2::broadcast(scaled);
                // Dividing by the same factor keeps small signals at unit gain and puts the
                // ceiling at 1 / scaled, so drive 0.5 limits at 0.4 where c is used unreduced.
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
    st.band = newBand;
    st.low = newLow;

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

HWY_INLINE L2 channelLanes(const OsmerinFilter& f, const L2& x, StageLanes& first, StageLanes& second)
{
    L2 y = stageLanes(f, x, first);
    if (f.slope == 1)
    {
        y = stageLanes(f, y, second);
        // 1 - k / 2 equals the resonance, so this mixes in half the resonance times the dry input:
        // 0.4 * x at resonance 0.8. It is added after both stages and does not enter their states.
        if (f.character == OsmerinFilter::Character::Bright)
            y = y + L2::broadcast(0.5f * (1.0f - f.k / 2.0f)) * x;
    }
    return y;
}

HWY_INLINE float sumOf(const L2& v)
{
    alignas(8) float lr[2];
    v.store(lr);
    return lr[0] + lr[1];
}

// The four sub-samples as channel pairs, and back: shuffles instead of a pair
// built in memory for each sample (a vector load of two values just stored
// one by one waits for the stores).
HWY_INLINE void toPairs(const float* HWY_RESTRICT left, const float* HWY_RESTRICT right, L2 (&pairs)[4])
{
#if HWY_TARGET == HWY_SCALAR
    for (int n = 0; n < 4; ++n)
        pairs[n] = pair(left[n], right[n]);
#else
    const hn::Full128<float> d4;
    const hn::Half<decltype(d4)> d2;
    const auto l = hn::LoadU(d4, left), r = hn::LoadU(d4, right);
    // Gives l0 r0 l1 r1 and l2 r2 l3 r3, whose halves are the four channel pairs in time order.
    const auto lower = hn::InterleaveLower(d4, l, r), upper = hn::InterleaveUpper(d4, l, r);
    pairs[0].v[0] = hn::LowerHalf(d2, lower);
    pairs[1].v[0] = hn::UpperHalf(d2, lower);
    pairs[2].v[0] = hn::LowerHalf(d2, upper);
    pairs[3].v[0] = hn::UpperHalf(d2, upper);
#endif
}

HWY_INLINE void fromPairs(const L2 (&pairs)[4], float* HWY_RESTRICT left, float* HWY_RESTRICT right)
{
#if HWY_TARGET == HWY_SCALAR
    for (int n = 0; n < 4; ++n)
    {
        alignas(8) float v[2];
        pairs[n].store(v);
        left[n] = v[0];
        right[n] = v[1];
    }
#else
    const hn::Full128<float> d4;
    const auto lower = hn::Combine(d4, pairs[1].v[0], pairs[0].v[0]);
    const auto upper = hn::Combine(d4, pairs[3].v[0], pairs[2].v[0]);
    // Combine and the Concat calls take the upper half first. The even lanes of the two vectors
    // are the left samples and the odd lanes the right ones.
    hn::StoreU(hn::ConcatEven(d4, upper, lower), d4, left);
    hn::StoreU(hn::ConcatOdd(d4, upper, lower), d4, right);
#endif
}

// processSample for each of the four sub-samples, the channels in lanes.
void processSubSamplesLanes(OsmerinFilter& f, float* left, float* right)
{
    auto& stages = f.stages;
    // Stages 0 and 1 are the first stage of the left and right channel, 2 and 3 the second.
    // processSample uses the same layout, so the two can take turns on one filter.
    StageLanes first { pair(stages[0].bandState, stages[1].bandState), pair(stages[0].lowState, stages[1].lowState) };
    StageLanes second { pair(stages[2].bandState, stages[3].bandState), pair(stages[2].lowState, stages[3].lowState) };
    L2 highPass = pair(f.highPassState[0], f.highPassState[1]);
    L2 lowPass = pair(f.lowPassState[0], f.lowPassState[1]);
    L2 dcOutput = pair(f.dcOutput[0], f.dcOutput[1]);
    L2 dcPrevious = pair(f.dcPreviousInput[0], f.dcPreviousInput[1]);
    const L2 highPassCoefficient = L2::broadcast(f.highPassCoefficient);
    const L2 lowPassCoefficient = L2::broadcast(f.lowPassCoefficient);
    const bool biased = std::abs(f.bias) > 0.001f;
    const bool dcBlocker = biased && (f.mode == OsmerinFilter::Mode::LP || f.mode == OsmerinFilter::Mode::LPG);
    const L2 bias = L2::broadcast(f.bias * 0.5f);

    L2 pairs[4];
    toPairs(left, right, pairs);
    for (int n = 0; n < 4; ++n)
    {
        f.keyTrackFactor += (1.0f - f.keyTrackCoefficient) * (f.keyTrackTarget - f.keyTrackFactor);

        // Limited before the modulation in Hz is added and again after it. A product of 30000 Hz
        // with a modulation of -5000 thus gives 15000 Hz, not 20000.
        float fc = std::clamp(f.keyTrackFactor * f.cutoff * f.cutoffScale * f.onsetScale, kMinCutoff, kMaxCutoff);
        fc = std::clamp(fc + f.cutoffMod, kMinCutoff, kMaxCutoff);
        float res = f.resonance + f.resonanceMod;

        // Reads the unfiltered input, which stays in the arrays until fromPairs. With cutoffFM at
        // 0.5 and both channels at 0.4 the cutoff rises by 0.5 * 0.4 * 10000 = 2000 Hz.
        if (std::abs(f.cutoffFM) > 0.001f)
            fc = std::clamp(fc + f.cutoffFM * (std::abs(left[n] + right[n]) * 0.5f) * 10000.0f, kMinCutoff, kMaxCutoff);

        L2 x = pairs[n];
        if (f.preFilter)
        {
            // highPass holds a one-pole low-pass of the input; subtracting it leaves the part
            // above about 80 Hz.
            highPass = highPass + (x - highPass) * highPassCoefficient;
            x = x - highPass;
            lowPass = lowPass + (x - lowPass) * lowPassCoefficient;
            x = lowPass;
        }

        // A resonance above 1 would make the damping negative, and the loop would feed itself.
        res = std::clamp(res, 0.0f, 1.0f);

        // Added behind the pre-filter, whose high-pass would otherwise remove a constant offset
        // again.
        if (biased)
            x = x + bias;

        L2 y;
        if (f.mode == OsmerinFilter::Mode::LPG)
        {
            // The level comes from the channel sum, so both sides open together; it includes the
            // bias and follows the pre-filter.
            const float e = std::abs(sumOf(x)) * 0.5f;
            const float d = e - f.follower;
            f.follower += (d > 0.0f ? f.gateAttackCoefficient : f.gateReleaseCoefficient) * d;
            // The follower moves the cutoff between 80 Hz and fc: with fc at 2080 Hz and a
            // follower of 0.5 it is 1080 Hz. Input above full scale can take the follower past 1,
            // hence the clamp.
            const float gated = 80.0f + (fc - 80.0f) * f.follower;
            f.updateCoefficients(std::clamp(gated, kMinCutoff, kMaxCutoff), res);
            f.markGateCoefficients();
            y = channelLanes(f, x, first, second) * L2::broadcast(f.follower);
        }
        else
        {
            f.updateIfMoved(fc, res);
            y = channelLanes(f, x, first, second);
        }

        if (dcBlocker)
        {
            // Takes out the offset that the bias leaves in a low-pass output; the band-pass and
            // high-pass outputs reject a constant by themselves. At 44100 Hz the corner would lie
            // near 0.7 Hz.
            dcOutput = L2::broadcast(0.9999f) * dcOutput + (y - dcPrevious);
            dcPrevious = y;
            y = dcOutput;
        }
        pairs[n] = y;
    }
    fromPairs(pairs, left, right);

    // The next call loads its registers from these members, so a state added to the loop needs
    // storing here too.
    alignas(8) float v[2];
    first.band.store(v);
    stages[0].bandState = v[0];
    stages[1].bandState = v[1];
    first.low.store(v);
    stages[0].lowState = v[0];
    stages[1].lowState = v[1];
    second.band.store(v);
    stages[2].bandState = v[0];
    stages[3].bandState = v[1];
    second.low.store(v);
    stages[2].lowState = v[0];
    stages[3].lowState = v[1];
    highPass.store(f.highPassState.data());
    lowPass.store(f.lowPassState.data());
    dcOutput.store(f.dcOutput.data());
    dcPrevious.store(f.dcPreviousInput.data());
}
} // namespace osmerin::filter::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::filter
{
// Builds the table of per-target versions from which HWY_DYNAMIC_DISPATCH in processSubSamples
// picks at run time.
HWY_EXPORT(processSubSamplesLanes);
} // namespace osmerin::filter

using namespace osmerin::filter;

// Turns the fixed times and corner frequencies into per-step coefficients. The rate has to count
// the samples the filter steps through, four for each call of processSubSamples, or the corners
// and time constants shift. The signal states are left to reset.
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
    // The next setCutoff and setResonance then accept even a difference below their usual
    // thresholds.
    exactCutoff = true;
    exactResonance = true;
}

void OsmerinFilter::reset()
{
    stages.fill(SVFStage {});
    follower = 0.0f;
    highPassState.fill(0.0f);
    lowPassState.fill(0.0f);
    dcOutput.fill(0.0f);
    dcPreviousInput.fill(0.0f);
    // Starts at the target, so the cutoff does not glide over from an earlier note. This takes the
    // target as it stands, so setKeyTrack has to come first for a new note.
    keyTrackFactor = keyTrackTarget;
    onsetScale = 1.0f;
}

// Leaves lastCutoff and lastResonance alone, so a caller that bypasses updateAndRecord has to flag
// it, as the gate does. A cutoff at a quarter of the sample rate gives g = 1; with r = 0.5 the
// damping k is 1 and a1, a2 and a3 are all 1/3.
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
    // The exchange clears the flag whether or not the value moved, so the exact comparison serves
    // one call. A skipped value is not stored, and slow drift still gets through once it exceeds
    // 0.01 Hz.
    if (std::abs(hz - cutoff) > (std::exchange(exactCutoff, false) ? 0.0f : 0.01f))
    {
        cutoff = hz;
        if (sampleRate > 0.0f)
            updateAndRecord(cutoff, resonance);
    }
}

void OsmerinFilter::setResonance(float r)
{
    r = std::clamp(r, 0.0f, 1.0f);
    if (std::abs(r - resonance) > (std::exchange(exactResonance, false) ? 0.0f : 1.0e-5f))
    {
        resonance = r;
        if (sampleRate > 0.0f)
            updateAndRecord(cutoff, resonance);
    }
}

// The damping depends on the character near full resonance, so the coefficients are worked out
// again even though cutoff and resonance stay. c has to be one of Character's values.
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
    // Amount 1 follows the keyboard exactly around note 60: note 72 doubles the cutoff, and amount
    // 0.5 gives a factor of about 1.41. processSample eases keyTrackFactor towards this with a 3
    // ms time constant.
    keyTrackTarget = std::abs(amount) >= 0.001f ? std::exp2(amount * (note - 60.0f) / 12.0f) : 1.0f;
}

// A state of 8 becomes 4 + 4 / 2 = 6, and no finite state gets past 8. The slope is 1 at the knee,
// so the limiting sets in without a corner.
float OsmerinFilter::limitUndampedState(float s) const
{
    // Identity up to the knee, then approaching twice the knee.
    const float magnitude = std::abs(s);
    if (magnitude <= kStateKnee)
        return s;
    const float over = magnitude - kStateKnee;
    return std::copysign(kStateKnee + over / (1.0f + over / kStateKnee), s);
}

// One step of a state-variable filter with trapezoidal integrators. The a coefficients solve the
// feedback loop for bp and lp directly, so no unit delay is needed in it, and hp is what remains
// of the input.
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
        // bp equals s1 + g * hp and lp equals s2 + g * bp, so with unchanged inputs these lines
        // give the same states as the linear branch. Only the integrator inputs are bent, not the
        // states themselves.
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

// Advances both channels by one sample in place. Bypass returns before a state is touched, so the
// filter resumes from where it stopped.
void OsmerinFilter::processSample(float& left, float& right)
{
    if (bypass)
        return;

    keyTrackFactor += (1.0f - keyTrackCoefficient) * (keyTrackTarget - keyTrackFactor);

    float fc = std::clamp(keyTrackFactor * cutoff * cutoffScale * onsetScale, kMinCutoff, kMaxCutoff);
    fc = std::clamp(fc + cutoffMod, kMinCutoff, kMaxCutoff);
    float r = resonance + resonanceMod;

    // Has to precede the pre-filter and the bias, which overwrite left and right, so that the
    // modulation follows the raw input.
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
        // The coefficients now belong to the gated cutoff rather than to lastCutoff. Without this
        // flag, leaving LPG with an unmoved cutoff would keep the last gated setting.
        gateCoefficients = true;

        // The follower scales the output as well as the cutoff, so a falling level makes the sound
        // both darker and quieter.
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

// Saves the tangent while cutoff and resonance rest. The comparison is with the values last used,
// modulation included, not with the base settings.
void OsmerinFilter::updateIfMoved(float fc, float r)
{
    if (gateCoefficients || std::abs(fc - lastCutoff) > 0.01f || std::abs(r - lastResonance) > 1.0e-5f)
        updateAndRecord(fc, r);
}

// Four consecutive samples per channel, filtered in place. Like processSample it leaves all states
// alone in bypass.
void OsmerinFilter::processSubSamples(float (&left)[4], float (&right)[4])
{
    if (bypass)
        return;
    HWY_DYNAMIC_DISPATCH(osmerin::filter::processSubSamplesLanes)(*this, left, right);
}
#endif
