#pragma once

#include "oscillators/BezierOscillator.h"
#include "oscillators/Oscillator.h"

#include <array>
#include <cstdint>

// The shared 4096-point sine table of the additive oscillator, built on first use.
const std::array<float, 4096>& getSineTable();

// Slow amplitude flutter of one partial.
struct PartialFlutter
{
    std::uint32_t state = 123456789;
    float coefficient = 0.0001f;
    float value = 0.0f;
};

// The voice's additive oscillator: 32 sine partials shaped by a spectral
// window, tilt and stretch, RMS-normalised, faded out below the host Nyquist
// frequency, kept moving by drift, flutter, jitter and wobble, and passed
// through an antiderivative soft clipper.
class AdditiveOscillator : public Oscillator
{
public:
    static constexpr int kNumPartials = 32;
    static const bool diagLegacyOutputClamp;
    static const std::array<float, kNumPartials> kDriftScale;

    AdditiveOscillator();

    void prepare(double newSampleRate) override;
    void reset() override;
    float processSample() override;

    void updateWindowAmplitudes(float f);
    void advancePartialPhaseIncrements(float f);

    // The output stage without history, for a value that has none yet.
    static float softClip(float x);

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
    std::array<PartialFlutter, kNumPartials> flutter {};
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

private:
    void resetPartialPhases();

    std::array<float, kNumPartials> wobbleGain {};
    float wobbleGainSource = 0.0f;
    bool wobbleGainsStale = true;
};
