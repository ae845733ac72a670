#pragma once

#include "engine/LutADAA.h"

#include <cstdint>

// Choice index of "interFilterSat".
enum class InterFilterSatType : std::int32_t { Off = 0, Light = 1, Soft = 2, Hard = 3, Digital = 4, Shaper = 5, Rectifier = 6 };

// Saturator between a voice's two filters, one per channel. Light, Soft and
// Hard use exact closed-form antiderivatives; the other types a table.
class InterFilterADAA
{
public:
    InterFilterADAA() = default;
    ~InterFilterADAA() = default;

    InterFilterADAA(const InterFilterADAA&) = delete;
    InterFilterADAA& operator=(const InterFilterADAA&) = delete;

    void configure(InterFilterSatType newType);
    float process(float x);
    void reset();

    // A voice's left and right saturator over the four sub-samples of a host
    // sample, in place: the same as process on each in turn, the two channels
    // in SIMD lanes when they hold the same type.
    static void processPair(InterFilterADAA& left, InterFilterADAA& right, float (&l)[4], float (&r)[4]);

    // The configured type's curve and closed-form antiderivative.
    static float curve(InterFilterSatType type, float x);
    float closedFormAntiderivative(float x) const;

    InterFilterSatType type = InterFilterSatType::Off;
    bool closedForm = false;
    float k = 1.5f;
    float kSquared = 2.25f;
    float prevInput = 0.0f;
    float prevAntiderivative = 0.0f;
    LutADAA lut;
};
