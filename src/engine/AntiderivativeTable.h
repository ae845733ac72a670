#pragma once

#include "dsp/Antiderivative.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace osmerin
{

// A static curve's antiderivative tabulated by trapezoids on [-8, 8], zero at
// the origin, with the curve's end values to continue it beyond the table.
// LutADAA and SharedCurveADAA both read their curve through one of these.
struct AntiderivativeTable
{
    static constexpr int kTableSize = 1025;
    static constexpr float kRange = 8.0f;
    static constexpr float kStep = 1.0f / 64.0f;

    std::array<float, kTableSize> table {};
    // Curve values at -8 and +8: the slopes of the antiderivative beyond the table.
    float lowEndValue = 0.0f;
    float highEndValue = 0.0f;

    // Grid point i, -8 + i/64: exact in single precision.
    static constexpr float gridPoint(int i) noexcept { return -kRange + static_cast<float>(i) * kStep; }

    template <typename Curve>
    void build(Curve&& curve) noexcept
    {
        // The points are formed independently (and the curve evaluated in a
        // vectorisable loop) while the running sum keeps the sequential
        // order of the trapezoids.
        std::array<float, kTableSize> f;
        for (int i = 0; i < kTableSize; ++i)
            f[static_cast<std::size_t>(i)] = curve(gridPoint(i));
        integrate(f);
    }

    // The table from the curve's values on the grid: trapezoids summed in
    // order from -8, then shifted to 0 at the origin.
    void integrate(const std::array<float, kTableSize>& curveValues) noexcept;

    // Two tables at once, each exactly as integrate builds it: their running
    // sums are independent chains of additions, so they run side by side.
    static void integratePair(AntiderivativeTable& a, const std::array<float, kTableSize>& curveA,
                              AntiderivativeTable& b, const std::array<float, kTableSize>& curveB) noexcept;

    float lookup(float x) const noexcept
    {
        // Written so that a NaN lands on the first entry instead of an
        // undefined integer conversion.
        const float pos = ! (x >= -kRange) ? 0.0f : (std::min(x, kRange) + kRange) * 64.0f;
        int i = std::min(static_cast<int>(pos), kTableSize - 2);
        i = std::max(i, 0);
        const float frac = pos - static_cast<float>(i);
        const float lo = table[static_cast<std::size_t>(i)];
        const float hi = table[static_cast<std::size_t>(i) + 1];
        return lo + (hi - lo) * frac;
    }

    // Antiderivative at x as the quotient uses it.
    float antiderivative(float x) const noexcept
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
};

inline float clampToTableRange(float x) noexcept
{
    return x < -AntiderivativeTable::kRange ? -AntiderivativeTable::kRange
                                            : std::min(x, AntiderivativeTable::kRange);
}

// The saturators' cubic Bezier curve of scale a, control points p1, p2 and
// input gain g. For the voices' scale of 2 the division is an exact halving,
// so it is written as one: the same result without a division's latency.
template <bool halfScale>
inline float bezierCurve(float x, float a, float p1, float p2, float g) noexcept
{
    const float scaled = halfScale ? (x * g) * 0.5f : x * g / a;
    const float t = (std::clamp(scaled, -1.0f, 1.0f) + 1.0f) * 0.5f;
    const float u = 1.0f - t;
    const float bez = -(u * u * u) + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t;
    return a * bez;
}

inline float bezierCurve(float x, float a, float p1, float p2, float g) noexcept
{
    return a == 2.0f ? bezierCurve<true>(x, a, p1, p2, g) : bezierCurve<false>(x, a, p1, p2, g);
}

// bezierCurve at every grid point of the table, in SIMD lanes; each value is
// the one bezierCurve gives.
void evaluateBezierGrid(float a, float p1, float p2, float g,
                        std::array<float, AntiderivativeTable::kTableSize>& out) noexcept;

// One antiderivative step from prevInput to x on the table, with the curve
// itself for the midpoint; advances the history.
template <typename Curve>
inline float antiderivativeStep(const AntiderivativeTable& curveTable, Curve&& curve, float x, float& prevInput,
                                float& prevAntiderivative) noexcept
{
    constexpr float range = AntiderivativeTable::kRange;
    const float antiderivativeX = curveTable.antiderivative(x);
    const float d = x - prevInput;
    const float mid = curve((x + prevInput) * 0.5f);

    // Both inputs beyond the same end: the clamped curve is constant between
    // them, and the midpoint value is exact without cancelling large numbers.
    const bool beyondSameEnd = (x > range && prevInput > range) || (x < -range && prevInput < -range);

    float y;
    if (std::abs(d) < AntiderivativeTable::kStep || beyondSameEnd)
        y = mid;
    else
        y = regularisedQuotient(antiderivativeX - prevAntiderivative, mid, d);

    prevInput = x;
    prevAntiderivative = antiderivativeX;
    return y;
}

} // namespace osmerin
