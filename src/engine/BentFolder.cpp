/*
 * Reshapes the folder's antiderivative in two stages, bend then shape, and gives the derivative by
 * carrying value and slope through the same stages, so a change to F1Bent needs its counterpart in
 * slope.
 */
#include "engine/BentFolder.h"

#include "engine/BuchlaFolder.h"

#include <cmath>
#include <numbers>

namespace
{
// The unbent Buchla antiderivative, which the bend and shape terms reshape.
float buchlaAntiderivative(float x)
{
    float f = 2.5f * x * x;
    for (int i = 0; i < BuchlaFolder::kCells; ++i)
        f += BuchlaFolder::weights[static_cast<std::size_t>(i)] * BuchlaFolder::cellAntiderivative1(x, i);
    return f;
}
} // namespace

float BentFolder::F1Bent(float x) const
{
    float f = buchlaAntiderivative(x);

    if (bend < 0.0f)
        f += -0.3f * bend * (x * x * x / 3.0f - f);
    else if (bend > 0.0f)
        f += 0.2f * bend * std::sin(std::numbers::pi_v<float> * f);

    if (shape > 0.001f)
        f += shape * (std::tanh(f) - f);
    return f;
}

float BentFolder::slope(float x) const
{
    float f = buchlaAntiderivative(x);
    float s = BuchlaFolder::transfer(x);

    if (bend < 0.0f)
    {
        s += -0.3f * bend * (x * x - s);
        f += -0.3f * bend * (x * x * x / 3.0f - f);
    }
    else if (bend > 0.0f)
    {
        // Chain rule on the sine term: the cosine takes f before bending, so s has to be updated
        // ahead of f.
        s *= 1.0f + 0.2f * bend * std::numbers::pi_v<float> * std::cos(std::numbers::pi_v<float> * f);
        f += 0.2f * bend * std::sin(std::numbers::pi_v<float> * f);
    }

    if (shape > 0.001f)
    {
        const float t = std::tanh(f);
        // The derivative of f + shape * (tanh(f) - f) with respect to f is 1 - shape * tanh(f)^2.
        s *= 1.0f - shape * t * t;
    }
    return s;
}
