#pragma once

#include <cmath>

// Common base of the oscillator models: a normalised phase in [0, 1) that
// advances by a per-sample increment, with the wrap bookkeeping that hard
// sync and the band-limiting corrections read.
class Oscillator
{
public:
    virtual ~Oscillator() = default;

    virtual void prepare(double newSampleRate);
    virtual void reset() = 0;
    virtual float processSample() = 0;

    void setFrequency(float f)
    {
        if (incrementValid && frequency == f)
            return;
        frequency = f;
        if (sampleRate > 0.0)
        {
            phaseIncrement = static_cast<double>(f) / sampleRate;
            incrementValid = true;
        }
    }

    double sampleRate = 44100.0;
    double phase = 0.0;
    double phaseIncrement = 0.0;
    float frequency = 440.0f;
    bool incrementValid = false;
    bool wrapped = false;
    double wrapOvershoot = 0.0;

protected:
    Oscillator() = default;
    Oscillator(const Oscillator&) = default;
    Oscillator& operator=(const Oscillator&) = default;

    // One phase advance.  A phase that is not finite restarts the cycle, so
    // it can never reach a table index; large jumps wrap without a long loop.
    void advancePhase(double increment)
    {
        wrapped = false;
        wrapOvershoot = 0.0;
        phase += increment;
        if (! std::isfinite(phase))
        {
            phase = 0.0;
            return;
        }
        if (phase >= 1.0)
        {
            wrapOvershoot = phase - 1.0;
            wrapped = true;
            phase = phase < 2.0 ? phase - 1.0 : phase - std::floor(phase);
            if (phase >= 1.0)
                phase = 0.0;
        }
        if (phase < 0.0)
        {
            phase = phase >= -1.0 ? phase + 1.0 : phase - std::floor(phase);
            if (phase >= 1.0)
                phase = 0.0;
        }
    }
};
