#pragma once

namespace osmerin::dsp
{

// A soft supply rail of the master analogue block: linear up to the threshold,
// then a tanh knee towards the ceiling, applied with first-order
// antiderivative anti-aliasing.
struct AnalyticRemoteRail
{
    double threshold = 8.0;
    double ceiling = 10.0;
    double previousInput = 0.0;

    void configure(double newThreshold, double newCeiling)
    {
        threshold = newThreshold;
        ceiling = newCeiling;
        previousInput = 0.0;
    }

    double process(double x);

    // The transfer curve (odd) and its antiderivative of |x| (even).
    double curve(double x) const;
    double antiderivative(double magnitude) const;
};

} // namespace osmerin::dsp
