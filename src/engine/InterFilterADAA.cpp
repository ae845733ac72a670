#include "engine/InterFilterADAA.h"
#include "dsp/Antiderivative.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kHardLimit = 0.8f;
constexpr float kSmallStep = 0.001f;

float pade(float y)
{
    return y * (27.0f + y * y) / (27.0f + 9.0f * y * y);
}
} // namespace

float InterFilterADAA::curve(InterFilterSatType type, float x)
{
    switch (type)
    {
        case InterFilterSatType::Light:
            return pade(1.5f * x) / 1.5f;
        case InterFilterSatType::Soft:
            return pade(3.0f * x) / 3.0f;
        case InterFilterSatType::Hard:
            return std::clamp(x, -kHardLimit, kHardLimit);
        case InterFilterSatType::Digital:
            // std::round takes halves away from zero.
            return std::round(256.0f * x) / 256.0f;
        case InterFilterSatType::Shaper:
        {
            const float c = std::clamp(x, -1.0f, 1.0f);
            return 4.0f * c * c * c - 3.0f * c;
        }
        case InterFilterSatType::Rectifier:
            return std::abs(x);
        case InterFilterSatType::Off:
            break;
    }
    return x;
}

float InterFilterADAA::closedFormAntiderivative(float x) const
{
    if (type == InterFilterSatType::Hard)
    {
        if (x < -kHardLimit)
            return -kHardLimit * x - 0.32f;
        if (x > kHardLimit)
            return kHardLimit * x - 0.32f;
        return x * x / 2.0f;
    }
    return x * x / 18.0f + (4.0f / (3.0f * kSquared)) * std::log(9.0f * kSquared * x * x + 27.0f);
}

void InterFilterADAA::configure(InterFilterSatType newType)
{
    // The history moves with the type, so the first step after a change is a
    // quotient of the new curve from the last real input.
    const float lastInput = closedForm ? prevInput : lut.prevInput;

    type = newType;
    switch (newType)
    {
        case InterFilterSatType::Light:
            k = 1.5f;
            kSquared = 2.25f;
            closedForm = true;
            break;
        case InterFilterSatType::Soft:
            k = 3.0f;
            kSquared = 9.0f;
            closedForm = true;
            break;
        case InterFilterSatType::Hard:
            closedForm = true;
            break;
        case InterFilterSatType::Digital:
        case InterFilterSatType::Shaper:
        case InterFilterSatType::Rectifier:
            closedForm = false;
            lut.prevInput = lastInput;
            lut.configureGeneric([newType](float x) { return curve(newType, x); });
            break;
        case InterFilterSatType::Off:
            break;
    }

    // The closed forms differ by constants (Light and Soft are not shifted to
    // 0 at 0), so an antiderivative kept from another type would put that
    // offset over the next step; re-anchor as the table does.
    if (closedForm)
    {
        prevInput = lastInput;
        prevAntiderivative = closedFormAntiderivative(prevInput);
    }
}

float InterFilterADAA::process(float x)
{
    if (!closedForm)
        return lut.process(x);

    const float antiderivativeX = closedFormAntiderivative(x);
    const float mid = curve(type, (prevInput + x) * 0.5f);

    // The closed forms are not shifted to 0 at 0 (Light and Soft carry about
    // 1.95 and 0.49), so below a step of 0.001 (of the inputs' magnitude
    // when they are large) the quotient is mostly the rounding of F divided
    // by the step: a quiet 20 Hz sine came out 20 % above its curve. The
    // midpoint value is exact to the curve there.
    const float d = x - prevInput;
    float y;
    if (std::abs(d) < kSmallStep * std::max(1.0f, std::max(std::abs(x), std::abs(prevInput))))
    {
        y = mid;
    }
    else
    {
        y = osmerin::regularisedQuotient(antiderivativeX - prevAntiderivative, mid, d);
    }

    prevInput = x;
    prevAntiderivative = antiderivativeX;
    return y;
}

void InterFilterADAA::reset()
{
    prevInput = 0.0f;
    if (closedForm)
    {
        prevAntiderivative = closedFormAntiderivative(0.0f);
    }
    else
    {
        prevAntiderivative = 0.0f;
        lut.reset();
    }
}
