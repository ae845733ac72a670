#pragma once

#include "oscillators/Oscillator.h"
#include "oscillators/WavetableData.h"

#include <cstdint>

// The voice's wavetable oscillator: crossfades the two frames around a
// position, reads each from the two mip levels that suit the frequency, and
// drifts position and phase slowly, re-aimed at every cycle.
class WavetableOscillator : public Oscillator
{
public:
    WavetableOscillator() = default;

    void reset() override;
    float processSample() override;

    // The two mip levels a read blends and the weight of the upper one; both
    // the same at the top level, which is read alone.
    struct MipChoice
    {
        int lower = 0;
        int upper = 0;
        float weight = 0.0f;
    };

    MipChoice levelFor(float readFrequency, int frameSize, int levelCount) const;
    float readFrame(const WavetableFrame& frame, int frameSize, float readPhase, const MipChoice& level) const;
    float readFrame(const WavetableFrame& frame, int frameSize, float readPhase, float readFrequency) const;
    float peekSample() const;

    const Wavetable* table = nullptr;
    float position = 0.0f;
    bool cubic = false;
    float fmAmount = 0.0f;
    std::uint32_t driftState = 67890;
    float positionDrift = 0.0f;
    float phaseDrift = 0.0f;
    float positionDriftTarget = 0.0f;
    float phaseDriftTarget = 0.0f;

private:
    float readPosition(float framePosition, float readPhase, float readFrequency) const;
};
