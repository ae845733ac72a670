/*
 * Adds tube-style distortion and tone shaping to a stereo pair, one sample per call. applySettings
 * turns raw parameter values into curve constants, mix gains and filter coefficients, recomputing
 * only the groups whose inputs changed. process derives one sag gain for both channels, doubles
 * the rate, runs each channel through one or two curve stages with DC blocking, halves the rate
 * again and applies two shelving filters. prepare comes first and applySettings after it, because
 * the filter coefficients depend on the sample rate; reset clears signal history and leaves
 * coefficients alone.
 */
#include "dsp/PostMixNonlinearChain.h"
#include "dsp/Antiderivative.h"
#include "dsp/FastMath.h"

#include <algorithm>
#include <cmath>

namespace osmerin::dsp
{

namespace
{
constexpr float kMidpointStep = 0.001f;
constexpr float kMidpointProduct = 1e-7f;
constexpr float kQuotientEpsilon = 1e-5f;
constexpr float kSecondStageGainRatio = 0.7f;
constexpr float kLn6 = 1.79175949f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kMaxSagReduction = 0.9f;
constexpr double kTwentyHzRate = 125.66370614359172; // 2 pi 20 Hz
constexpr double kSagSeconds = 0.3;

// Clamping follows rounding, so 3.7 with maxIndex 3 becomes 4 and then 3; the result fits a table
// of maxIndex + 1 rows.
int nearestIndex(float value, int maxIndex)
{
    const int i = static_cast<int>(std::round(value)); // halves away from zero
    return std::clamp(i, 0, maxIndex);
}
} // namespace

float TriodeFuncs::logCosh(float v)
{
    return osmerin::lnCosh(v);
}

float TriodeFuncs::curve(float u, float gain, float bias, float norm, float tanhBias)
{
    return norm * (osmerin::fastmath::tanh(gain * u + bias) - tanhBias);
}

// Differentiating this by u gives curve back, which ADAA1::process relies on; change the two
// together. Subtracting lnCoshBias makes F(0) = 0, and gain must not be zero.
float TriodeFuncs::antiderivative(float u, float gain, float bias, float norm, float tanhBias, float lnCoshBias)
{
    return norm * ((logCosh(gain * u + bias) - lnCoshBias) / gain - u * tanhBias);
}

template <typename Funcs>
void ADAA1<Funcs>::configure(float newGain, float newBias)
{
    gain = newGain;
    bias = newBias;
    const float c = std::cosh(bias);
    const float slope = gain / (c * c);
    // The reciprocal of the slope at zero gives unit small-signal gain: gain 6 and bias 0.25 have
    // slope 5.64 and norm 0.177. A vanishing slope would blow up the reciprocal, so norm stays 1
    // there.
    norm = slope <= 1e-7f ? 1.0f : 1.0f / slope;
    tanhBias = std::tanh(bias);
    lnCoshBias = Funcs::logCosh(bias);
    // F(prevInput) must belong to the new curve. A value left from the old one would put a false
    // step into the next difference quotient and be heard as a click.
    prevAntiderivative = antiderivative(prevInput);
}

template <typename Funcs>
void ADAA1<Funcs>::clear()
{
    prevInput = 0.0f;
    prevAntiderivative = antiderivative(0.0f);
}

template <typename Funcs>
float ADAA1<Funcs>::process(float d)
{
    const float a = prevInput;
    const float delta = d - a;
    const float fm = curve((a + d) * 0.5f);
    const float fd = antiderivative(d);
    float y;
    // For tiny steps the difference of two nearly equal antiderivatives is mostly rounding error,
    // so the curve at the midpoint stands in for the average.
    if (std::abs(delta) < kMidpointStep && std::abs(delta * fm) < kMidpointProduct)
    {
        y = fm;
    }
    else
    {
        // e takes the sign of delta, so the denominator cannot cancel to zero. It also blends in
        // the midpoint value: at delta 0.0005 the weight is 0.00001 / 0.00051, about 2 percent,
        // and it fades as steps grow.
        const float e = std::signbit(delta) ? -kQuotientEpsilon : kQuotientEpsilon;
        y = (e * fm + fd - prevAntiderivative) / (delta + e);
    }
    prevInput = d;
    prevAntiderivative = fd;
    return y;
}

// The member bodies live in this source file, so other translation units link against this
// instantiation; a further Funcs type needs its own line here.
template struct ADAA1<TriodeFuncs>;

void PostMixNonlinearChain::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    // The DC blocker runs on the doubled rate, hence the factor 2: at 48000 Hz this is exp(-125.66
    // / 96000) = 0.9987. The sag envelope below advances once per host sample and uses the plain
    // rate.
    dcCoefficient2x = static_cast<float>(std::exp(-kTwentyHzRate / (2.0 * newSampleRate)));
    sagCoefficient = static_cast<float>(std::exp(-1.0 / (kSagSeconds * newSampleRate)));

    const float g = std::exp(drive * kLn6);
    const float bias = kVoicings[0].bias;
    for (int c = 0; c < 2; ++c)
    {
        // Zeroed before configure, which evaluates the antiderivative at prevInput.
        stages[c].prevInput = 0.0f;
        stages[c].configure(g, bias);
        stages[c + 2].prevInput = 0.0f;
        stages[c + 2].configure(kSecondStageGainRatio * g, bias);
    }

    // Values meant to match no setting, so the next applySettings recomputes everything, including
    // tone coefficients for the new rate.
    cachedDrive = cachedMix = cachedType = -1.0f;
    cachedStyle = cachedBass = cachedMid = cachedTreble = -99.0f;
}

void PostMixNonlinearChain::reset()
{
    for (auto& o : oversamplers)
        o.reset();
    for (auto& s : stages)
        s.clear();
    for (auto& d : dcStates)
        d[0] = d[1] = 0.0f;
    for (auto& t : toneStates)
        t = TwoPole {};
    sagEnvelope = 0.0f;
    sagGain = 1.0f;
}

void PostMixNonlinearChain::setVoicing(float newDrive, float type)
{
    const Voicing v = kVoicings[static_cast<std::size_t>(nearestIndex(type, 3))];
    // Equals v.gain raised to newDrive: drive 0 gives gain 1, drive 1 the full table gain, and 0.5
    // with gain 4.5 gives 2.12, of which the second stage gets 0.7, or 1.48.
    const float g = std::exp(std::log(v.gain) * newDrive);
    for (int c = 0; c < 2; ++c)
    {
        stages[c].configure(g, v.bias);
        stages[c + 2].configure(kSecondStageGainRatio * g, v.bias);
    }
}

void PostMixNonlinearChain::computeToneStack(float style, float bass, float mid, float treble)
{
    const ToneStyle row = kToneStyles[static_cast<std::size_t>(nearestIndex(style, 2))];
    const float fs = static_cast<float>(sampleRate);
    constexpr float kTwoPi = 6.2831855f;
    constexpr float kKnobSpanDb = 24.0f;

    // Knob 0.5 is flat and the ends are 12 dB away. Dividing by 40 makes A the square root of the
    // shelf gain: bass 0.75 means +6 dB, A = 1.41 and a shelf gain of 2.
    const float aLow = std::pow(10.0f, ((bass - 0.5f) * kKnobSpanDb) / 40.0f);
    const float aHigh = std::pow(10.0f, ((treble - 0.5f) * kKnobSpanDb) / 40.0f);
    // The mid knob drives no filter band; it shifts the level of the whole signal.
    const float level = std::pow(10.0f, (row.levelDb + (mid - 0.5f) * kKnobSpanDb) / 20.0f);

    {
        const float A = aLow;
        const float w = kTwoPi * row.lowShelfHz / fs;
        const float cw = std::cos(w);
        const float alpha = std::sin(w) / std::sqrt(2.0f);
        const float ra = 2.0f * std::sqrt(A) * alpha;
        const float b0 = A * ((A + 1.0f) - (A - 1.0f) * cw + ra);
        const float b1 = 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cw);
        const float b2 = A * ((A + 1.0f) - (A - 1.0f) * cw - ra);
        const float a0 = (A + 1.0f) + (A - 1.0f) * cw + ra;
        const float a1 = -2.0f * ((A - 1.0f) + (A + 1.0f) * cw);
        const float a2 = (A + 1.0f) + (A - 1.0f) * cw - ra;
        // Scaling only the feed-forward terms sets the level without moving the poles, at no cost
        // per sample.
        tone[0] = b0 / a0 * level;
        tone[1] = b1 / a0 * level;
        tone[2] = b2 / a0 * level;
        tone[3] = a1 / a0;
        tone[4] = a2 / a0;
    }
    {
        const float A = aHigh;
        const float w = kTwoPi * row.highShelfHz / fs;
        const float cw = std::cos(w);
        const float alpha = std::sin(w) / std::sqrt(2.0f);
        const float ra = 2.0f * std::sqrt(A) * alpha;
        const float b0 = A * ((A + 1.0f) + (A - 1.0f) * cw + ra);
        const float b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cw);
        const float b2 = A * ((A + 1.0f) + (A - 1.0f) * cw - ra);
        const float a0 = (A + 1.0f) - (A - 1.0f) * cw + ra;
        const float a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * cw);
        const float a2 = (A + 1.0f) - (A - 1.0f) * cw - ra;
        tone[5] = b0 / a0;
        tone[6] = b1 / a0;
        tone[7] = b2 / a0;
        tone[8] = a1 / a0;
        tone[9] = a2 / a0;
    }
    styleLevel = std::pow(10.0f, row.levelDb / 20.0f);
}

void PostMixNonlinearChain::applySettings(const Settings& s)
{
    tubeBypass = s.tubeDriveBypass >= 0.5f;
    toneStackBypass = s.toneStackBypass > 0.5f;
    secondStage = s.tubeStages > 0.5f;
    sag = s.tubeSag;
    cabinetBypass = s.cabBypass;
    cabinetStyle = s.cabStyle;

    // Exact comparison is enough to detect a change, and it keeps exp, log and pow out of calls
    // where the knobs rest.
    if (s.tubeDrive != cachedDrive || s.tubeType != cachedType)
    {
        setVoicing(s.tubeDrive, s.tubeType);
        drive = s.tubeDrive;
        cachedDrive = s.tubeDrive;
        cachedType = s.tubeType;
    }

    if (s.tubeMix != cachedMix)
    {
        // Equal-power law: mix 0 is all dry, 1 all wet, and 0.5 gives both paths 0.707.
        const float angle = s.tubeMix * kHalfPi;
        dryGain = std::cos(angle);
        wetGain = std::sin(angle);
        mix = s.tubeMix;
        cachedMix = s.tubeMix;
    }

    if (s.toneStackStyle != cachedStyle || s.toneStackBass != cachedBass
        || s.toneStackMid != cachedMid || s.toneStackTreble != cachedTreble)
    {
        cachedStyle = s.toneStackStyle;
        cachedBass = s.toneStackBass;
        cachedMid = s.toneStackMid;
        cachedTreble = s.toneStackTreble;
        computeToneStack(s.toneStackStyle, s.toneStackBass, s.toneStackMid, s.toneStackTreble);
    }
}

float PostMixNonlinearChain::toneStack(float x, TwoPole& one, TwoPole& two) const
{
    float y = tone[0] * x + one.s1;
    // s1 has to be updated before s2, since it needs the s2 of the previous sample.
    one.s1 = tone[1] * x - tone[3] * y + one.s2;
    one.s2 = tone[2] * x - tone[4] * y;
    const float u = y;
    y = tone[5] * u + two.s1;
    two.s1 = tone[6] * u - tone[8] * y + two.s2;
    two.s2 = tone[7] * u - tone[9] * y;
    return y * styleLevel;
}

float PostMixNonlinearChain::processChannel(float x, ADAA1<TriodeFuncs>& stage1, float& dc1Input, float& dc1Output,
                                            ADAA1<TriodeFuncs>& stage2, float& dc2Input, float& dc2Output)
{
    const float d = sagGain * x;
    const float y = stage1.process(d);
    // A biased curve is asymmetric and creates an offset. Removing it here, before the optional
    // second stage, keeps that stage working around its own bias point.
    float u = (y - dc1Input) + dcCoefficient2x * dc1Output;
    dc1Input = y;
    dc1Output = u;

    if (secondStage)
    {
        const float y2 = stage2.process(u);
        const float u2 = (y2 - dc2Input) + dcCoefficient2x * dc2Output;
        dc2Input = y2;
        dc2Output = u2;
        u = u2;
    }

    // The dry path takes the input before the sag gain.
    return x * dryGain + u * wetGain;
}

std::pair<float, float> PostMixNonlinearChain::process(float left, float right)
{
    // This path skips both resamplers and so adds none of their delay; the tone stack always runs
    // at the host rate.
    if (tubeBypass)
    {
        if (toneStackBypass)
            return { left, right };
        return { toneStack(left, toneStates[0], toneStates[1]), toneStack(right, toneStates[2], toneStates[3]) };
    }

    if (sag > 0.0f)
    {
        // Averaging both channels into one envelope makes them duck together, which keeps the
        // stereo balance.
        sagEnvelope = sagCoefficient * sagEnvelope + (1.0f - sagCoefficient) * (std::abs(left) + std::abs(right)) * 0.5f;
        // With sag 0.5 and an envelope of 0.4 the gain is 0.8; the cap stops it at 0.1.
        sagGain = 1.0f - std::min(sag * sagEnvelope, kMaxSagReduction);
    }
    else
    {
        sagGain = 1.0f;
    }

    float l0, l1, r0, r1;
    oversamplers[0].upsample(left, l0, l1);
    oversamplers[1].upsample(right, r0, r1);

    // The earlier half-sample goes first, because both share the stage and DC histories. Dry and
    // wet are mixed at the doubled rate, so both take the same 31-sample delay of the up and down
    // filters.
    l0 = processChannel(l0, stages[0], dcStates[0][0], dcStates[0][1], stages[2], dcStates[2][0], dcStates[2][1]);
    l1 = processChannel(l1, stages[0], dcStates[0][0], dcStates[0][1], stages[2], dcStates[2][0], dcStates[2][1]);
    r0 = processChannel(r0, stages[1], dcStates[1][0], dcStates[1][1], stages[3], dcStates[3][0], dcStates[3][1]);
    r1 = processChannel(r1, stages[1], dcStates[1][0], dcStates[1][1], stages[3], dcStates[3][0], dcStates[3][1]);

    float outL = oversamplers[0].decimate(l0, l1);
    float outR = oversamplers[1].decimate(r0, r1);

    if (! toneStackBypass)
    {
        outL = toneStack(outL, toneStates[0], toneStates[1]);
        outR = toneStack(outR, toneStates[2], toneStates[3]);
    }
    return { outL, outR };
}

} // namespace osmerin::dsp
