/*
 * Evaluates a folding curve as 5x plus weighted dead-zone cells, either directly or through
 * second-order antiderivative quotients that reduce aliasing. For each cell, process takes first
 * quotients from calcD and divides their difference by the two-sample step. The result depends on
 * the last two inputs, so one object serves one signal in sample order, with reset before an
 * unrelated one.
 */
#include "engine/BuchlaFolder.h"
#include "dsp/Antiderivative.h"

#include <algorithm>
#include <cmath>

namespace
{

float sign(float x)
{
    return x < 0.0f ? -1.0f : 1.0f;
}

float magnitudeScale(float a, float b)
{
    // The floor of 1 keeps the small-step limit at 0.01 for inputs near zero; an input of 4 raises
    // it to 0.04.
    return std::max(1.0f, std::max(std::abs(a), std::abs(b)));
}
} // namespace

float BuchlaFolder::cellCurve(float x, int cell)
{
    const auto i = static_cast<std::size_t>(cell);
    if (std::abs(x) <= thresholds[i])
        return 0.0f;
    return slopes[i] * x - offsets[i] * sign(x);
}

float BuchlaFolder::cellAntiderivative1(float x, int cell)
{
    const auto i = static_cast<std::size_t>(cell);
    if (std::abs(x) <= thresholds[i])
        return 0.0f;
    // C1v makes this branch meet the dead zone's zero: cell 0 at x = 0.6 gives 0.149994 - 0.3 +
    // 0.150006 = 0. A changed threshold, slope or offset needs new C1v and C2v, or the quotients
    // pick up a jump.
    return slopes[i] * x * x / 2.0f - offsets[i] * std::abs(x) + C1v[i];
}

float BuchlaFolder::cellAntiderivative2(float x, int cell)
{
    const auto i = static_cast<std::size_t>(cell);
    if (std::abs(x) <= thresholds[i])
        return 0.0f;
    const float s = sign(x);
    return slopes[i] * x * x * x / 6.0f - offsets[i] * s * x * x / 2.0f + C1v[i] * x + C2v[i] * s;
}

float BuchlaFolder::transfer(float x)
{
    // At x = 1 only cell 0 is past its threshold, giving 5 - 12 * 0.3333 = 1.0004.
    float y = 5.0f * x;
    for (int i = 0; i < kCells; ++i)
        y += weights[static_cast<std::size_t>(i)] * cellCurve(x, i);
    return y;
}

float BuchlaFolder::calcD(float x, float prev, int cell) const
{
    const float d = x - prev;
    const float mid = cellAntiderivative1((x + prev) * 0.5f, cell);
    if (std::abs(d) < kSmallStep * magnitudeScale(x, prev))
        return mid;
    return osmerin::regularisedQuotient(cellAntiderivative2(x, cell) - cellAntiderivative2(prev, cell), mid, d);
}

float BuchlaFolder::process(float x)
{
    std::array<float, kCells> y {};
    bool quotients = false;
    for (int i = 0; i < kCells; ++i)
    {
        const auto c = static_cast<std::size_t>(i);
        const float p1 = previousInput[c];
        const float p2 = inputBeforePrevious[c];
        const float d = x - p2;

        if (std::abs(d) < kSmallStep * std::max(magnitudeScale(x, p1), magnitudeScale(p1, p2)))
        {
            // The limit of the quotients built from midpoint values: the curve
            // at the centre of the three inputs.
            y[c] = cellCurve((x + 2.0f * p1 + p2) * 0.25f, i);
        }
        else
        {
            const float mid = cellCurve((x + p2) * 0.5f, i);
            const float d1 = calcD(x, p1, i);
            // D0 is the last step's D1, of the same two inputs.
            const float d0 = previousQuotientValid ? previousQuotient[c] : calcD(p1, p2, i);
            y[c] = osmerin::regularisedQuotient(2.0f * (d1 - d0), mid, d);
            previousQuotient[c] = d1;
            quotients = true;
        }

        inputBeforePrevious[c] = p1;
        previousInput[c] = x;
    }
    // The small-step test is the same for every cell.
    previousQuotientValid = quotients;

    float out = 5.0f * x;
    for (int i = 0; i < kCells; ++i)
        out += weights[static_cast<std::size_t>(i)] * y[i];
    return out;
}

void BuchlaFolder::reset()
{
    previousInput.fill(0.0f);
    inputBeforePrevious.fill(0.0f);
    // previousQuotient can keep its old values: with the flag down, process recomputes D0 from the
    // stored inputs instead of reading them.
    previousQuotientValid = false;
}
