/*
 * Colours a stereo pair like tape, one sample per call. applySettings copies the raw values and
 * derives cutoffs, modulation rates and gains from them. process optionally reads the input
 * through a modulated delay line, then channelProcess drives a hysteresis model at four times the
 * rate, followed by an optional low-frequency boost, a level-dependent low-pass and the dry/wet
 * mix; noise is added last. prepare sets the rate-dependent coefficients and must precede
 * processing, while reset clears signal state, phases and random generators.
 */
#include "dsp/PostMixTapeSaturation.h"
#include "dsp/Random.h"

#include <algorithm>
#include <cmath>

namespace osmerin::dsp
{

// formulationIndex selects the row. variantIndexOf returns 0 to 2, so a further row would also
// need a change there.
const std::array<PostMixTapeSaturation::Formulation, 3> PostMixTapeSaturation::kTapeFormulations { {
    { "A \xc2\xb7 Studer", 1.625f, 0.54f, 0.732f, 20000.0f, 14000.0f, 0.03f },
    { "B \xc2\xb7 RE-201", 1.025f, 0.34f, 0.538f, 16000.0f, 5000.0f, 0.015f },
    { "C \xc2\xb7 GP9", 1.85f, 0.62f, 0.8f, 20000.0f, 14000.0f, 0.03f },
} };

namespace
{
// These three tables share the index variantIndexOf(speed) and must keep the same order.
constexpr float kFcScale[3] { 0.625f, 1.0f, 1.75f };
constexpr float kHissOffDb[3] { 0.0f, -3.0f, -6.0f };
constexpr float kIps[3] { 7.5f, 15.0f, 30.0f };

constexpr double kTwoPi = 6.2831854820251465;
constexpr float kTwoPiF = 6.2831855f;
constexpr float kLn10 = 2.30258512f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kHissBaseDb = -70.0f;
constexpr float kHissPreEmphasis = 0.4125f;
constexpr float kLangevinSeriesLimit = 1e-4f;
constexpr float kMinDenominator = 1e-6f;
constexpr int kWowDrawInterval = 1024;

using osmerin::random::signedUnit;
using osmerin::random::xorshift32;

// Speed and formulation selectors: 0 below 0.5, 1 below 1.5, else 2.
int variantIndexOf(float v)
{
    return v < 0.5f ? 0 : (v < 1.5f ? 1 : 2);
}

// L(He) = coth(He) - 1/He.  The difference cancels badly in single precision
// for small fields (at He = 1e-3 a float result keeps only two digits), so it
// is formed in double; below 1e-4 the series He/3 takes over.
float langevinOf(float he)
{
    if (std::abs(he) < kLangevinSeriesLimit)
        return he / 3.0f;
    const double h = static_cast<double>(he);
    return static_cast<float>(1.0 / std::tanh(h) - 1.0 / h);
}
} // namespace

// maxCutoff and cutoffFloor feed updateSpeedDerived, so that has to run after this. The envelope
// coefficient depends on the rate as well: 0.03 s at 48000 Hz gives exp(-1 / 1440) = 0.9993.
void PostMixTapeSaturation::loadFormulation()
{
    const Formulation& f = kTapeFormulations[static_cast<std::size_t>(formulationIndex)];
    ms = f.ms;
    a = f.a;
    c = f.c;
    maxCutoff = f.maxCutoffHz;
    cutoffFloor = f.cutoffFloorHz;
    envelopeCoefficient = static_cast<float>(std::exp(-1.0 / (rate() * static_cast<double>(f.envelopeSeconds))));
}

void PostMixTapeSaturation::prepare(double newSampleRate)
{
    sampleRate = newSampleRate;
    const float fs = static_cast<float>(rate());
    dcCoefficient = 1.0f - 94.2477798f / fs;
    hissLowPassCoefficient = 1.0f - std::exp(-25132.7422f / fs);
    loadFormulation();
    updateSpeedDerived();
}

void PostMixTapeSaturation::reset()
{
    for (auto& h : hysteresis)
        h = JaChannelState {};
    for (auto& l : lowPass)
        l = LpChannelState {};
    for (auto& line : delayLines)
        std::fill(std::begin(line), std::end(line), 0.0f);
    writeIndex[0] = writeIndex[1] = 0;
    for (auto& d : dcStates)
        d[0] = d[1] = 0.0f;
    wowPhase1 = wowPhase2 = flutterPhase = 0.0;
    // Fixed seeds make each run after a reset repeat the same random sequence. They must be
    // nonzero, since xorshift maps zero to itself.
    wowRandomState = 0xdeadbeefu;
    wowCounter = 0;
    wowRandom = 1.0f;
    for (auto& f : headBumpFilters)
        f.z1 = f.z2 = 0.0f;
    hissRandomState = 0xcafed00du;
    hissLowPass[0] = hissLowPass[1] = 0.0f;
}

void PostMixTapeSaturation::applySettings(const Settings& s)
{
    bypass = s.bypass >= 0.5f;
    drive = s.drive;
    mix = s.mix;
    hfLoss = s.hfLoss;
    wowDepth = s.wowDepth;
    wowRate = s.wowRate;
    flutterDepth = s.flutterDepth;
    flutterRate = s.flutterRate;
    headBump = s.headBump;
    speed = s.speed;
    hiss = s.hiss;
    bias = s.bias;
    formulation = s.formulation;

    const int index = variantIndexOf(formulation);
    // Reloading on a change of index only saves the exp in loadFormulation; the speed-derived
    // values are refreshed on every call.
    if (index != formulationIndex)
    {
        formulationIndex = index;
        loadFormulation();
    }
    updateSpeedDerived();
}

void PostMixTapeSaturation::computeHeadBumpCoeffs(int s)
{
    // Speed in metres per second divided by a 5 mm wavelength: 15 gives 76.2 Hz, 7.5 gives 38.1
    // and 30 gives 152.4.
    const float f0 = kIps[s] * 0.0254f / 0.005f;
    // The boost shrinks with distance from 100 Hz: at 76.2 Hz it is 976.2 * 1.5 / 1000 = 1.46 dB.
    const float db = std::max(1.0f, (1000.0f - std::abs(f0 - 100.0f)) * 1.5f / 1000.0f);
    headBumpHz = f0;
    headBumpDb = db;
    // Peaking filter whose centre gain is A squared, hence the 40; dividing the sine by 4
    // corresponds to a Q of 2.
    const float A = std::pow(10.0f, db / 40.0f);
    const float w = kTwoPiF * f0 / static_cast<float>(rate());
    const float alpha = std::sin(w) / 4.0f;
    const float cw = std::cos(w);
    const float a0 = 1.0f + alpha / A;
    for (auto& f : headBumpFilters)
    {
        f.b0 = (1.0f + alpha * A) / a0;
        f.b1 = (-2.0f * cw) / a0;
        f.b2 = (1.0f - alpha * A) / a0;
        f.a1 = (-2.0f * cw) / a0;
        f.a2 = (1.0f - alpha / A) / a0;
    }
}

void PostMixTapeSaturation::updateSpeedDerived()
{
    const int s = variantIndexOf(speed);
    const float nyquistGuard = sampleRate > 0.0 ? static_cast<float>(0.49 * sampleRate) : 23520.0f;
    upperCutoff = std::min(nyquistGuard, maxCutoff * kFcScale[s]);
    // Bounding the floor by upperCutoff keeps the limits ordered, as std::clamp requires. At 48000
    // Hz and the highest speed, a maxCutoff of 20000 and a floor of 14000 scale to 35000 and
    // 24500, and both end at 23520.
    lowerCutoff = std::min(upperCutoff, cutoffFloor * kFcScale[s]);
    // Exactly zero when hiss is off, which lets process skip the noise and its random draws.
    hissLevel = hiss > 0.0f ? hiss * std::pow(10.0f, (kHissOffDb[s] + kHissBaseDb) / 20.0f) : 0.0f;
    headBumpOn = headBump >= 0.5f;
    if (headBumpOn)
        computeHeadBumpCoeffs(s);

    // Rate 0 stops the wow and rate 1 gives 3.5 Hz; flutter runs from 0.1 to 100 Hz, with 3.16 Hz
    // at the middle.
    wowBaseHz = std::pow(4.5, static_cast<double>(wowRate)) - 1.0;
    flutterHz = 0.1 * std::pow(1000.0, static_cast<double>(flutterRate));
    fieldGain = std::exp(drive * kLn10);
    dryGain = std::cos(mix * kHalfPi);
    wetGain = std::sin(mix * kHalfPi);
}

float PostMixTapeSaturation::channelProcess(int ch, float x, float u)
{
    JaChannelState& st = hysteresis[ch];
    const float biasFactor = 1.0f + 0.5f * bias;
    const float h = x * fieldGain * biasFactor;

    float h2[2];
    float field[4];
    // The second doubler keeps one history per channel, so it must receive the two half-samples in
    // time order; the decimators below follow the same rule.
    st.up2x.upsample(h, h2[0], h2[1]);
    st.up4x.upsample(h2[0], field[0], field[1]);
    st.up4x.upsample(h2[1], field[2], field[3]);

    float m = st.magnetisation;
    float hp = st.previousField;
    float magnetisation[4];
    for (int n = 0; n < 4; ++n)
    {
        const float hn = field[n];
        const float he = (hn + kAlpha * m) / a;
        const float langevin = langevinOf(he);
        const float man = ms * langevin;
        // The sign follows the direction of the field, so rising and falling inputs take different
        // paths; this makes the loop.
        const float deltaK = hn >= hp ? kPinning : -kPinning;
        float q = deltaK - kAlpha * (man - m);
        // Keeps the division below finite while preserving the sign of q.
        if (std::abs(q) < kMinDenominator)
            q = q >= 0.0f ? kMinDenominator : -kMinDenominator;
        const float dMdH = c * (ms / a) * (1.0f - langevin * langevin) + (1.0f - c) * (man - m) / q;
        // One explicit step per oversampled point; the clamp holds m within saturation when a
        // large field jump overshoots. An unchanged field leaves m as it is.
        m = std::clamp(m + (hn - hp) * dMdH, -ms, ms);
        magnetisation[n] = m;
        hp = hn;
    }
    st.previousField = field[3];
    st.magnetisation = m;

    const float d0 = st.down2x.decimate(magnetisation[0], magnetisation[1]);
    const float d1 = st.down2x.decimate(magnetisation[2], magnetisation[3]);
    // Undoes the drive gain but not biasFactor, so bias also affects the level.
    float y = st.down1x.decimate(d0, d1) * (1.0f / fieldGain);

    if (headBumpOn)
        y = headBumpFilters[ch].process(y);

    LpChannelState& lp = lowPass[ch];
    lp.envelope = envelopeCoefficient * lp.envelope + (1.0f - envelopeCoefficient) * std::abs(y);
    // Louder signals lose more treble: hfLoss 0.5 with an envelope of 0.4 turns 20000 Hz into
    // 16000. If the factor goes negative, lowerCutoff takes over.
    const float cutoff = std::clamp((1.0f - hfLoss * lp.envelope) * upperCutoff, lowerCutoff, upperCutoff);
    lp.state += (y - lp.state) * (1.0f - std::exp(-kTwoPiF * cutoff / static_cast<float>(sampleRate)));

    // u is the input from before the delay line, so pitch modulation reaches the wet share alone.
    return u * dryGain + lp.state * wetGain;
}

std::pair<float, float> PostMixTapeSaturation::process(float left, float right)
{
    if (bypass)
        return { left, right };

    const double fs = rate();
    float x[2] { left, right };

    if (wowDepth > 0.0f || flutterDepth > 0.0f)
    {
        const std::int32_t previousCount = wowCounter--;
        // Draws on the first modulated sample after reset and then every 1024th. Only the phase
        // step changes with the draw, so the wow waveform does not jump.
        if (previousCount < 2)
        {
            wowCounter = kWowDrawInterval;
            xorshift32(wowRandomState);
            wowRandom = 1.0f + 0.05f * signedUnit(wowRandomState);
        }

        const double wowHz = wowBaseHz * static_cast<double>(wowRandom);

        const double p = flutterPhase;
        // Delay in samples. The offsets 1.25 and 409000 equal the sums of the cosine amplitudes,
        // so neither modulation term goes below zero, and the leading 2 keeps x2 from reaching
        // past the newest sample.
        double displacement = 2.0
            + 1000.0 * wowDepth * (1.25 + std::cos(wowPhase1) + 0.25 * std::cos(wowPhase2))
            + flutterDepth * (409000.0 - 230000.0 * std::cos(p) - 80000.0 * std::cos(2.0 * p + 3.92699075)
                              - 99000.0 * std::cos(3.0 * p - 0.314159274)) / fs;
        displacement = std::max(displacement, 1.0);

        for (int ch = 0; ch < 2; ++ch)
        {
            float* line = delayLines[ch];
            line[writeIndex[ch]] = x[ch];
            writeIndex[ch] = (writeIndex[ch] + 1) & (kDelayLength - 1);

            const double q = static_cast<double>(writeIndex[ch] - 1) - displacement;
            // floor, not truncation, keeps f in 0 to 1 when q is negative: writeIndex 1 and a
            // delay of 2.25 give q = -2.25, base -3 and f = 0.75. The masks then wrap negative
            // indices, which needs a power-of-two kDelayLength.
            const double base = std::floor(q);
            const float f = static_cast<float>(q - base);
            const int i = static_cast<int>(base);
            const float xm1 = line[(i - 1) & (kDelayLength - 1)];
            const float x0 = line[i & (kDelayLength - 1)];
            const float x1 = line[(i + 1) & (kDelayLength - 1)];
            const float x2 = line[(i + 2) & (kDelayLength - 1)];
            // Cubic Lagrange interpolation between x0 and x1: f = 0 returns x0, and f = 0.5
            // weights the four points -0.0625, 0.5625, 0.5625, -0.0625.
            const float y = -f * (f - 1.0f) * (f - 2.0f) / 6.0f * xm1
                          + (f + 1.0f) * (f - 1.0f) * (f - 2.0f) / 2.0f * x0
                          - (f + 1.0f) * f * (f - 2.0f) / 2.0f * x1
                          + (f + 1.0f) * f * (f - 1.0f) / 6.0f * x2;

            float* dc = dcStates[ch];
            const float out = (y - dc[0]) + dcCoefficient * dc[1];
            dc[0] = y;
            dc[1] = out;
            x[ch] = out;
        }

        const double wowStep = kTwoPi * wowHz / fs;
        wowPhase1 += wowStep;
        wowPhase2 += 1.37 * wowStep;
        // The flutter terms use whole multiples of this phase, so wrapping it by one turn leaves
        // them continuous.
        flutterPhase += kTwoPi * flutterHz / fs;
        if (wowPhase1 >= kTwoPi)
            wowPhase1 -= kTwoPi;
        if (wowPhase2 >= kTwoPi)
            wowPhase2 -= kTwoPi;
        if (flutterPhase >= kTwoPi)
            flutterPhase -= kTwoPi;
    }

    float outL = channelProcess(0, x[0], left);
    float outR = channelProcess(1, x[1], right);

    if (hissLevel > 0.0f)
    {
        xorshift32(hissRandomState);
        const float wL = signedUnit(hissRandomState);
        xorshift32(hissRandomState);
        const float wR = signedUnit(hissRandomState);

        // Adding back part of the difference from the low-passed noise lifts the treble. The
        // filter state is read before its update.
        const float hL = wL + kHissPreEmphasis * (wL - hissLowPass[0]);
        hissLowPass[0] += (wL - hissLowPass[0]) * hissLowPassCoefficient;
        const float hR = wR + kHissPreEmphasis * (wR - hissLowPass[1]);
        hissLowPass[1] += (wR - hissLowPass[1]) * hissLowPassCoefficient;

        // Scaling by wetGain makes the hiss fade out with the mix.
        outL += hissLevel * wetGain * hL;
        outR += hissLevel * wetGain * hR;
    }
    return { outL, outR };
}

} // namespace osmerin::dsp
