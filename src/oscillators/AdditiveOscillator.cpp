#include "oscillators/AdditiveOscillator.h"
#include "dsp/Antiderivative.h"
#include "dsp/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace
{
constexpr float kClipKnee = 0.6534f;
constexpr float kClipRange = 0.3466f;
constexpr float kSilentAmplitude = 1e-8f;
constexpr float kNegligibleAmplitude = 1e-20f;

using osmerin::random::xorshift32;

float unsignedDraw(std::uint32_t& x)
{
    return static_cast<float>(xorshift32(x)) * 4.656612873077393e-10f - 1.0f;
}

float signedDraw(std::uint32_t& x)
{
    return static_cast<float>(static_cast<std::int32_t>(xorshift32(x))) * 4.656612873077393e-10f;
}

bool readLegacyClamp()
{
    const char* value = std::getenv("OSMERIN_ADDITIVE_LEGACY_CLAMP");
    return value != nullptr && value[0] == '1';
}

float clipAntiderivative(float u)
{
    const float magnitude = std::abs(u);
    if (magnitude <= kClipKnee)
        return 0.5f * u * u;
    const float a = magnitude - kClipKnee;
    const float v = a / kClipRange;
    return kClipKnee * a + 0.21346578f + 0.12013156f * osmerin::lnCosh(v);
}

// Wraps a partial phase once into [0, 1).  A partial far above the band can
// step by more than a cycle; it is silent, but its phase must stay a valid
// table position, and a value that is not finite restarts.
float wrapOnce(float p)
{
    if (! std::isfinite(p))
        return 0.0f;
    if (p >= 1.0f)
        p -= 1.0f;
    if (p < 0.0f)
        p += 1.0f;
    if (! (p >= 0.0f && p < 1.0f))
        p -= std::floor(p);
    return p >= 0.0f && p < 1.0f ? p : 0.0f;
}
// The common case of wrapOnce, written so that it compiles without branches.
float wrapOnceFast(float p)
{
    p -= static_cast<float>(p >= 1.0f);
    return p + static_cast<float>(p < 0.0f);
}
} // namespace

const std::array<float, 4096>& getSineTable()
{
    static const std::array<float, 4096> instance = [] {
        std::array<float, 4096> t {};
        for (int i = 0; i < 4096; ++i)
            t[static_cast<size_t>(i)] = std::sin(static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / 4096.0f);
        return t;
    }();
    return instance;
}

const bool AdditiveOscillator::diagLegacyOutputClamp = readLegacyClamp();

const std::array<float, AdditiveOscillator::kNumPartials> AdditiveOscillator::kDriftScale = [] {
    std::array<float, kNumPartials> scale {};
    for (int i = 0; i < kNumPartials; ++i)
        scale[static_cast<size_t>(i)] = static_cast<float>(i) / 32.0f;
    return scale;
}();

AdditiveOscillator::AdditiveOscillator()
    : incrementFrequency(std::numeric_limits<float>::quiet_NaN())
{
    wobbleNoise.state = 12345;
    driftCoefficient.fill(0.0001f);
}

float AdditiveOscillator::softClip(float x)
{
    const float magnitude = std::abs(x);
    if (magnitude <= kClipKnee)
        return x;
    return std::copysign(kClipKnee + kClipRange * std::tanh((magnitude - kClipKnee) / kClipRange), x);
}

void AdditiveOscillator::resetPartialPhases()
{
    for (int i = 0; i < kNumPartials; ++i)
    {
        const double x = static_cast<double>(i + 1) * 0.6180339887498949;
        partialPhase[static_cast<size_t>(i)] = static_cast<float>(x - std::floor(x));
    }
}

void AdditiveOscillator::prepare(double newSampleRate)
{
    Oscillator::prepare(newSampleRate);
    (void) getSineTable();
    const float fs = static_cast<float>(newSampleRate);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (int i = 0; i < kNumPartials; ++i)
    {
        const auto k = static_cast<size_t>(i);
        driftNoiseState[k] = 100000u + 7919u * static_cast<std::uint32_t>(i);
        driftCoefficient[k] = 1.0f - std::exp(-twoPi * (0.3f + static_cast<float>(i) / 64.0f) / fs);
        driftValue[k] = 0.0f;
        flutter[k] = { 200000u + 6271u * static_cast<std::uint32_t>(i),
                       1.0f - std::exp(-twoPi * (1.0f + static_cast<float>(i) / 16.0f) / fs), 0.0f };
    }
    resetPartialPhases();
    amplitude.fill(0.0f);
    targetAmplitude.fill(0.0f);
    amplitudeStep.fill(0.0f);
    prepared = true;
    updateCounter = 0;
    normaliser = 0.0f;
    firstUpdate = true;
    amplitudesDirty = true;
    incrementFrequency = std::numeric_limits<float>::quiet_NaN();
    lastClipInput = 0.0f;
}

void AdditiveOscillator::reset()
{
    phase = 0.0;
    wrapped = false;
    wrapOvershoot = 0.0;
    resetPartialPhases();
    amplitude.fill(0.0f);
    targetAmplitude.fill(0.0f);
    amplitudeStep.fill(0.0f);
    updateCounter = 0;
    normaliser = 0.0f;
    firstUpdate = true;
    amplitudesDirty = true;
    incrementFrequency = std::numeric_limits<float>::quiet_NaN();
    wobbleNoise.counter = 0;
    wobbleNoise.rows.fill(0.0f);
    wobble = 0.0f;
    lastClipInput = 0.0f;
}

void AdditiveOscillator::updateWindowAmplitudes(float f)
{
    if (amplitudesDirty)
    {
        const float w = std::max(0.15f, width * 0.5f);
        for (int i = 0; i < kNumPartials; ++i)
        {
            const auto k = static_cast<size_t>(i);
            const float n = static_cast<float>(i + 1);
            const float d = n - center;
            const float sigma = d < 0.0f ? 1.3f * w : 0.85f * w;
            window[k] = std::exp(-(d * d) / (2.0f * sigma * sigma));
            log2Index[k] = std::log2(n);
            tiltGain[k] = std::abs(tilt) > 1e-6f ? std::pow(10.0f, 6.0f * tilt * std::log2(n) / 5.0f / 20.0f) : 1.0f;
            stretchFactor[k] = 1.0f + static_cast<float>(i) * stretch * 0.001f;
        }
        amplitudesDirty = false;
        wobbleGainsStale = true;
        incrementFrequency = std::numeric_limits<float>::quiet_NaN();
    }

    // The wobble changes once per cycle; its gains are kept until it does.
    if (! (wobble == wobbleGainSource) || wobbleGainsStale)
    {
        for (int i = 0; i < kNumPartials; ++i)
        {
            const auto k = static_cast<size_t>(i);
            wobbleGain[k] = std::abs(wobble) > 1e-6f ? std::pow(10.0f, wobble * log2Index[k] / 5.0f / 20.0f) : 1.0f;
        }
        wobbleGainSource = wobble;
        wobbleGainsStale = false;
    }

    const float fs = static_cast<float>(sampleRate);
    const float hostNyquist = fs / 8.0f;
    float sum = 0.0f;
    for (int i = 0; i < kNumPartials; ++i)
    {
        const auto k = static_cast<size_t>(i);
        const float fn = static_cast<float>(i + 1) * f * stretchFactor[k];
        float target = 0.0f;
        // A partial frequency that is not finite counts as above the band.
        if (fn < fs * 0.5f)
        {
            float a = window[k] * tiltGain[k] * wobbleGain[k];
            // Far outside the window a partial would ramp through denormal
            // values; it is silent either way.
            if (a < kNegligibleAmplitude)
                a = 0.0f;
            sum += a * a;
            if (fn >= hostNyquist)
                target = 0.0f;
            else if (fn > 0.85f * hostNyquist)
                target = a * (std::cos((fn - 0.85f * hostNyquist) / (0.15f * hostNyquist) * std::numbers::pi_v<float>) + 1.0f) * 0.5f;
            else
                target = a;
        }
        targetAmplitude[k] = target;
        amplitudeStep[k] = (target - amplitude[k]) / 16.0f;
    }
    normaliser = std::max(1e-6f, std::sqrt(sum));
}

void AdditiveOscillator::advancePartialPhaseIncrements(float f)
{
    if (! (f == incrementFrequency))
    {
        const float fs = static_cast<float>(sampleRate);
        for (int i = 0; i < kNumPartials; ++i)
        {
            const auto k = static_cast<size_t>(i);
            partialIncrement[k] = static_cast<float>(i + 1) * f * stretchFactor[k] / fs;
        }
        incrementFrequency = f;
    }
    if (prepared)
    {
        for (size_t k = 0; k < kNumPartials; ++k)
        {
            const float u = unsignedDraw(driftNoiseState[k]);
            driftValue[k] += driftCoefficient[k] * (u - driftValue[k]);
            const float p = partialPhase[k] + (partialIncrement[k] + kDriftScale[k] * (driftValue[k] * 0.005f));
            partialPhase[k] = wrapOnceFast(p);
        }
    }
    else
    {
        for (size_t k = 0; k < kNumPartials; ++k)
            partialPhase[k] = wrapOnceFast(partialPhase[k] + partialIncrement[k]);
    }
    for (auto& p : partialPhase)
        if (! (p >= 0.0f && p < 1.0f))
            p = wrapOnce(p);
}

float AdditiveOscillator::processSample()
{
    const float fs = static_cast<float>(sampleRate);
    double increment = phaseIncrement;
    float f = frequency;
    if (std::abs(fmAmount) > 1e-7f)
    {
        f = f * (1.0f + fmAmount);
        f = f < 20.0f ? 20.0f : std::min(f, fs * 0.5f);
        increment = static_cast<double>(f) / sampleRate;
    }

    if (updateCounter == 0 || firstUpdate)
    {
        updateWindowAmplitudes(f);
        firstUpdate = false;
    }
    updateCounter = (updateCounter + 1) % 16;

    const auto& sine = getSineTable();
    float sum = 0.0f;
    for (int i = 0; i < kNumPartials; ++i)
    {
        const auto k = static_cast<size_t>(i);
        amplitude[k] += amplitudeStep[k];
        if (amplitude[k] < kSilentAmplitude)
            continue;
        const float x = partialPhase[k] * 4096.0f;
        const int index = static_cast<int>(x);
        const float t = x - static_cast<float>(index);
        const float a = sine[static_cast<size_t>(index & 4095)];
        const float b = sine[static_cast<size_t>((index + 1) & 4095)];
        float m = 1.0f;
        if (prepared)
        {
            auto& fl = flutter[k];
            fl.value += fl.coefficient * (unsignedDraw(fl.state) - fl.value);
            m = 1.0f + 0.3f * 0.0345f * fl.value;
        }
        sum += amplitude[k] * (a + (b - a) * t) * m;
    }

    const float x = sum / normaliser;
    float y = 0.0f;
    if (diagLegacyOutputClamp)
    {
        y = std::clamp(x, -1.0f, 1.0f);
    }
    else
    {
        const float x1 = lastClipInput;
        const float difference = x - x1;
        const float middle = 0.5f * (x + x1);
        const float clippedMiddle = softClip(middle);
        if (std::abs(difference) < 0.001f && std::abs(difference * clippedMiddle) < 1e-7f)
            y = clippedMiddle;
        else
            y = osmerin::regularisedQuotient(clipAntiderivative(x) - clipAntiderivative(x1), clippedMiddle, difference);
        lastClipInput = x;
    }

    advancePhase(increment);
    if (wrapped)
    {
        for (int i = 0; i < kNumPartials; ++i)
        {
            const auto k = static_cast<size_t>(i);
            const float r = signedDraw(cycleJitterState);
            partialPhase[k] = wrapOnce(partialPhase[k] + r * std::sqrt(static_cast<float>(i + 1)) * 1.59e-4f);
        }
        wobble = wobbleNoise.nextSample() * 0.5f;
    }
    advancePartialPhaseIncrements(f);
    fmAmount = 0.0f;
    return y;
}
