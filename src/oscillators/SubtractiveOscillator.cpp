/*
 * Draws a simple waveform from the phase, then smooths its jumps and corners with table
 * corrections and removes the constant part with a one-pole high-pass filter. A discontinuity
 * spreads its correction over the next 64 cells of a shared ring, and each sample of a shape other
 * than sine takes one cell out. The current sample's corrections must be added before its cell is
 * taken. The prepare method sets the filter for the sample rate and so comes before processing.
 */
#include "oscillators/SubtractiveOscillator.h"

#include "oscillators/MinBlepTable.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void SubtractiveOscillator::prepare(double newSampleRate)
{
    Oscillator::prepare(newSampleRate);
    correctionRing.fill(0.0f);
    ringPosition = 0;
    dcLastInput = 0.0f;
    dcLastOutput = 0.0f;
    // Moves closer to 1 as the rate rises, which keeps the filter's corner at about the same
    // frequency. At 44100 it is about 0.99786.
    dcCoefficient = 1.0f - 94.24778f / static_cast<float>(newSampleRate);
}

// Clears the running state but keeps the increment and the filter coefficient. The next sample
// advances first, so it is drawn at one increment, not at phase 0.
void SubtractiveOscillator::reset()
{
    phase = 0.0;
    wrapped = false;
    wrapOvershoot = 0.0;
    correctionRing.fill(0.0f);
    ringPosition = 0;
    dcLastInput = 0.0f;
    dcLastOutput = 0.0f;
}

float SubtractiveOscillator::consumeRing()
{
    const float value = correctionRing[static_cast<size_t>(ringPosition)];
    // The cell is cleared before the position moves on, because it next serves as the sample 64
    // steps ahead.
    correctionRing[static_cast<size_t>(ringPosition)] = 0.0f;
    ringPosition = (ringPosition + 1) & 63;
    return value;
}

// With warmth 1 at 5000 Hz or more the bend depth is 0.08 and the fall is 2.16. The overshoot
// divided by h tells how many samples ago the wrap happened: 0.03 / 0.1 is 0.3. Testing h > 0
// guards that division.
float SubtractiveOscillator::processSaw(double x, double h)
{
    const float bendDepth = warmth > 0.0f ? warmth * (0.04f * std::min(1.0f, frequency / 5000.0f) + 0.04f) : 0.0f;
    const float v = 2.0f * static_cast<float>(x) - 1.0f
                    + bendDepth * (1.0f - std::cos(std::numbers::pi_v<float> * static_cast<float>(x)));
    // The bend lifts the end of the ramp by twice its depth, so the fall at
    // the wrap is that much taller than 2.
    if (wrapped && h > 0.0)
        addTableCorrection(correctionRing.data(), ringPosition, MinBlepTable::instance().blepResidual,
                           -2.0f - 2.0f * bendDepth, static_cast<float>(wrapOvershoot / h));
    return v + consumeRing();
}

float SubtractiveOscillator::processSquare(double x, double h)
{
    const auto& table = MinBlepTable::instance().blepResidual;
    if (h > 0.0)
    {
        if (wrapped)
            addTableCorrection(correctionRing.data(), ringPosition, table, 2.0f, static_cast<float>(wrapOvershoot / h));
        // Rebuilds the previous phase, so a crossing of the pulse width can be found without
        // storing more state.
        double p = x - h;
        if (p < 0.0)
            p += 1.0;
        const double width = pulseWidth;
        // The half-open test counts an edge that lands exactly on a sample once. With width 0.5, h
        // 0.1 and x 0.53, p is 0.43 and the fall lies 0.3 samples back.
        if (p < width && width <= x)
            addTableCorrection(correctionRing.data(), ringPosition, table, -2.0f, static_cast<float>((x - width) / h));
    }
    const float v = x < pulseWidth ? 1.0f : -1.0f;
    return v + consumeRing();
}

float SubtractiveOscillator::processTriangle(double x, double h)
{
    const auto& blep = MinBlepTable::instance();
    // Corner heights are slope changes per sample; the residual's own scale is
    // one table point, and the drawn value runs one ramp delay late to meet it.
    const float cornerHeight = static_cast<float>(8.0 * h) / static_cast<float>(MinBlepTable::kPointsPerSample);
    if (h > 0.0)
    {
        // The slope turns from -4 to +4 per cycle at the wrap, a change of 8h per sample, and back
        // at 0.5, hence the opposite signs.
        if (wrapped)
            addTableCorrection(correctionRing.data(), ringPosition, blep.blampResidual, cornerHeight,
                               static_cast<float>(wrapOvershoot / h));
        double p = x - h;
        if (p < 0.0)
            p += 1.0;
        if (p < 0.5 && 0.5 <= x)
            addTableCorrection(correctionRing.data(), ringPosition, blep.blampResidual, -cornerHeight,
                               static_cast<float>((x - 0.5) / h));
    }
    const float slope = x < 0.5 ? 4.0f : -4.0f;
    const float drawn = x < 0.5 ? 4.0f * static_cast<float>(x) - 1.0f : 3.0f - 4.0f * static_cast<float>(x);
    const float v = drawn - blep.rampDelay * slope * static_cast<float>(h);
    return v + consumeRing();
}

float SubtractiveOscillator::processSample()
{
    // Must come first: the shapes read the wrap flag and overshoot that this call sets.
    advancePhase(phaseIncrement);
    const double x = phase;
    const double h = phaseIncrement;
    float v = 0.0f;
    switch (shape)
    {
        case SubShape::saw: v = processSaw(x, h); break;
        case SubShape::square: v = processSquare(x, h); break;
        case SubShape::triangle: v = processTriangle(x, h); break;
        // A sine has no jump or corner, so it leaves the ring alone.
        case SubShape::sine: v = static_cast<float>(std::sin(2.0 * std::numbers::pi * x)); break;
        default: break;
    }
    // Passes changes and lets a constant input decay towards 0.
    const float y = dcCoefficient * dcLastOutput + v - dcLastInput;
    dcLastInput = v;
    dcLastOutput = y;
    return y;
}
