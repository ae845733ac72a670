#include "engine/LutADAA.h"
#include "dsp/Antiderivative.h"

#include <algorithm>
#include <cmath>

LutADAA::LutADAA() : table(kTableSize, 0.0f) {}

LutADAA::~LutADAA() = default;

void LutADAA::configureBezier(float scale, float p1, float p2, float inputGain)
{
    curveKind = CurveKind::Bezier;
    bezierScale = scale;
    bezierP1 = p1;
    bezierP2 = p2;
    bezierInputGain = inputGain;
    buildTable();
}

float LutADAA::evaluateDirect(float x) const
{
    x = x < -kRange ? -kRange : std::min(x, kRange);

    switch (curveKind)
    {
        case CurveKind::Bezier:
        {
            const float a = bezierScale;
            const float t = (std::clamp(x * bezierInputGain / a, -1.0f, 1.0f) + 1.0f) * 0.5f;
            const float u = 1.0f - t;
            const float bez = -(u * u * u) + 3.0f * u * u * t * bezierP1 + 3.0f * u * t * t * bezierP2 + t * t * t;
            return a * bez;
        }
        case CurveKind::Function:
            return function ? function(x) : 0.0f;
    }
    return 0.0f;
}

void LutADAA::buildTable()
{
    float x0 = -kRange;
    float f0 = evaluateDirect(x0);
    table[0] = 0.0f;
    for (int i = 0; i < kTableSize - 1; ++i)
    {
        const float x1 = x0 + kStep;
        const float f1 = evaluateDirect(x1);
        table[static_cast<std::size_t>(i) + 1] = table[static_cast<std::size_t>(i)] + (f0 + f1) * (1.0f / 128.0f);
        x0 = x1;
        f0 = f1;
    }

    const float zero = table[static_cast<std::size_t>(kTableSize / 2)];
    for (float& t : table)
        t -= zero;

    lowEndValue = evaluateDirect(-kRange);
    highEndValue = evaluateDirect(kRange);

    // The next step takes its whole difference on the new table.
    prevAntiderivative = antiderivative(prevInput);
}

float LutADAA::lookup(float x) const
{
    // Written so that a NaN lands on the first entry instead of an undefined
    // integer conversion.
    const float pos = !(x >= -kRange) ? 0.0f : (std::min(x, kRange) + kRange) * 64.0f;
    int i = std::min(static_cast<int>(pos), kTableSize - 2);
    i = std::max(i, 0);
    const float frac = pos - static_cast<float>(i);
    const float lo = table[static_cast<std::size_t>(i)];
    const float hi = table[static_cast<std::size_t>(i) + 1];
    return lo + (hi - lo) * frac;
}

float LutADAA::antiderivative(float x) const
{
    // Beyond the table the clamped curve is constant, so its antiderivative
    // continues linearly; holding the end value instead would turn a step
    // between two out-of-range inputs into a quotient of nearly 0.
    if (x > kRange)
        return table[kTableSize - 1] + highEndValue * (x - kRange);
    if (x < -kRange)
        return table[0] + lowEndValue * (x + kRange);
    return lookup(x);
}

float LutADAA::process(float x)
{
    const float antiderivativeX = antiderivative(x);
    const float d = x - prevInput;
    const float mid = evaluateDirect((x + prevInput) * 0.5f);

    // Both inputs beyond the same end: the clamped curve is constant between
    // them, and the midpoint value is exact without cancelling large numbers.
    const bool beyondSameEnd = (x > kRange && prevInput > kRange) || (x < -kRange && prevInput < -kRange);

    float y;
    if (std::abs(d) < kStep || beyondSameEnd)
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

void LutADAA::reset()
{
    prevInput = 0.0f;
    prevAntiderivative = lookup(0.0f);
}
