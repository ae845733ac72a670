#pragma once

#include "oscillators/BezierOscillator.h"
#include "oscillators/Oscillator.h"

#include <array>

// A plain band-limited saw, pulse, triangle and sine whose single cycles are
// captured for the built-in wavetables; it plays in no voice.
class SubtractiveOscillator : public Oscillator
{
public:
    SubtractiveOscillator() = default;

    void prepare(double newSampleRate) override;
    void reset() override;
    float processSample() override;

    float processSaw(double x, double h);
    float processSquare(double x, double h);
    float processTriangle(double x, double h);

    SubShape shape = SubShape::saw;
    float pulseWidth = 0.5f;
    float warmth = 0.0f;
    std::array<float, 64> correctionRing {};
    int ringPosition = 0;
    float dcCoefficient = 0.998f;
    float dcLastInput = 0.0f;
    float dcLastOutput = 0.0f;

private:
    float consumeRing();
};
