#pragma once

#include "oscillators/BezierOscillator.h"
#include "oscillators/Oscillator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

// The shared 4096-point sine table of the additive oscillator, built on first use.
const std::array<float, 4096>& getSineTable();

// Slow amplitude flutter of the partials, one generator per partial, laid
// out field by field so that the partials step side by side in SIMD lanes.
struct PartialFlutter
{
    static constexpr int kPartials = 32;

    PartialFlutter()
    {
        state.fill(123456789u);
        coefficient.fill(0.0001f);
        value.fill(0.0f);
    }

    std::array<std::uint32_t, kPartials> state;
    std::array<float, kPartials> coefficient;
    std::array<float, kPartials> value;
};

// The voice's additive oscillator: 32 sine partials shaped by a spectral
// window, tilt and stretch, RMS-normalised, faded out below the host Nyquist
// frequency, kept moving by drift, flutter, jitter and wobble, and passed
// through an antiderivative soft clipper.
class AdditiveOscillator : public Oscillator
{
public:
    static constexpr int kNumPartials = 32;
    static_assert(kNumPartials == PartialFlutter::kPartials);
    static const bool diagLegacyOutputClamp;
    static const std::array<float, kNumPartials> kDriftScale;

    AdditiveOscillator();

    void prepare(double newSampleRate) override;
    void reset() override;
    float processSample() override;

    // Four successive samples, equal to four processSample calls with
    // setFrequency(f) before each and, when fm is not null, fmAmount = fm[i]
    // before sample i.  afterEach(i) is called once sample i has advanced the
    // main phase: the wrap bookkeeping (wrapped, wrapOvershoot) it sees is the
    // one processSample would have left, though out[i] is not written yet.
    static constexpr int kSubSamples = 4;
    template <typename AfterEach>
    void processSubSamples(float f, const float* fm, float (&out)[kSubSamples], AfterEach&& afterEach)
    {
        float sampleFrequency[kSubSamples];
        bool sampleWrapped[kSubSamples];
        for (int i = 0; i < kSubSamples; ++i)
        {
            if (fm != nullptr)
                fmAmount = fm[i];
            setFrequency(f);
            sampleFrequency[i] = advanceMainPhase();
            sampleWrapped[i] = wrapped;
            afterEach(i);
        }
        renderSubSamples(sampleFrequency, sampleWrapped, out);
    }

    void updateWindowAmplitudes(float f);
    void advancePartialPhaseIncrements(float f);

    // The output stage without history, for a value that has none yet.
    static float softClip(float x);

    // The output stage over four successive samples, as the four-sub-sample
    // render applies it.
    void clipSubSamples(const float (&x)[kSubSamples], float (&y)[kSubSamples]);

    // The clip's antiderivative at one input, kept to be reused as the
    // previous value of the next sample (input NaN: none kept).
    struct ClipAntiderivative
    {
        float input = std::numeric_limits<float>::quiet_NaN();
        float value = 0.0f;
    };

    float lastClipInput = 0.0f;
    float center = 1.0f;
    float width = 4.0f;
    float tilt = 0.0f;
    float stretch = 0.0f;
    float fmAmount = 0.0f;
    std::uint32_t cycleJitterState = 67890;
    PinkNoiseCycle wobbleNoise;
    float wobble = 0.0f;
    std::array<std::uint32_t, kNumPartials> driftNoiseState {};
    std::array<float, kNumPartials> driftCoefficient {};
    std::array<float, kNumPartials> driftValue {};
    PartialFlutter flutter;
    bool prepared = false;
    std::array<float, kNumPartials> partialPhase {};
    std::array<float, kNumPartials> amplitude {};
    std::array<float, kNumPartials> targetAmplitude {};
    std::array<float, kNumPartials> amplitudeStep {};
    int updateCounter = 0;
    float normaliser = 0.0f;
    bool firstUpdate = true;
    std::array<float, kNumPartials> window {};
    std::array<float, kNumPartials> tiltGain {};
    std::array<float, kNumPartials> log2Index {};
    std::array<float, kNumPartials> stretchFactor {};
    std::array<float, kNumPartials> partialIncrement {};
    bool amplitudesDirty = true;
    float incrementFrequency;

    // The wobble changes once per cycle; its gains are kept until it does.
    std::array<float, kNumPartials> wobbleGain {};
    float wobbleGainSource = 0.0f;
    bool wobbleGainsStale = true;

private:
    void resetPartialPhases();

    // Step 1 and the phase advance of step 6; returns the frequency of the
    // sample.  Nothing in the partials reads the main phase, so it advances
    // before them; its wrap reaches the partials after their sum, as it must.
    float advanceMainPhase()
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
        advancePhase(increment);
        fmAmount = 0.0f;
        return f;
    }

    void renderSubSamples(const float (&f)[kSubSamples], const bool (&sampleWrapped)[kSubSamples],
                          float (&out)[kSubSamples]);
    float clipOutput(float x);

    ClipAntiderivative clipAntiderivative;
};
