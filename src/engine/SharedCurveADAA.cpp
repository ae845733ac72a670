#include "engine/SharedCurveADAA.h"
#include "dsp/Antiderivative.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace
{

// The same expression, operation for operation, as LutADAA's Bezier curve.
// For the voices' scale of 2 the division is an exact halving, so it is
// written as one: the same result without a division's latency.
template <bool halfScale>
inline float bezier(float x, float a, float p1, float p2, float g) noexcept
{
    const float scaled = halfScale ? (x * g) * 0.5f : x * g / a;
    const float t = (std::clamp(scaled, -1.0f, 1.0f) + 1.0f) * 0.5f;
    const float u = 1.0f - t;
    const float bez = -(u * u * u) + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t;
    return a * bez;
}

inline float clampToRange(float x) noexcept
{
    return x < -BezierCurveTable::kRange ? -BezierCurveTable::kRange : std::min(x, BezierCurveTable::kRange);
}

inline bool sameBits(float a, float b) noexcept
{
    std::uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    return ua == ub;
}
} // namespace

void BezierCurveTable::build(float newScale, float newP1, float newP2, float newInputGain) noexcept
{
    scale = newScale;
    p1 = newP1;
    p2 = newP2;
    inputGain = newInputGain;

    // The grid -8 + i/64 is exact in single precision, so the points can be
    // formed independently (and the curve evaluated in a vectorisable loop)
    // while the running sum keeps the sequential order of the trapezoids.
    std::array<float, kTableSize> f;
    auto evaluateGrid = [&](auto halfScale) {
        for (int i = 0; i < kTableSize; ++i)
            f[static_cast<size_t>(i)] =
                bezier<decltype(halfScale)::value>(-kRange + static_cast<float>(i) * kStep, scale, p1, p2, inputGain);
    };
    if (scale == 2.0f)
        evaluateGrid(std::true_type {});
    else
        evaluateGrid(std::false_type {});

    float sum = 0.0f;
    table[0] = 0.0f;
    for (int i = 0; i < kTableSize - 1; ++i)
    {
        sum = sum + (f[static_cast<size_t>(i)] + f[static_cast<size_t>(i) + 1]) * (1.0f / 128.0f);
        table[static_cast<size_t>(i) + 1] = sum;
    }

    const float zero = table[kTableSize / 2];
    for (float& t : table)
        t -= zero;

    lowEndValue = f[0];
    highEndValue = f[kTableSize - 1];
}

float BezierCurveTable::evaluate(float x) const noexcept
{
    return scale == 2.0f ? bezier<true>(clampToRange(x), scale, p1, p2, inputGain)
                         : bezier<false>(clampToRange(x), scale, p1, p2, inputGain);
}

float BezierCurveTable::lookup(float x) const noexcept
{
    const float pos = ! (x >= -kRange) ? 0.0f : (std::min(x, kRange) + kRange) * 64.0f;
    int i = std::min(static_cast<int>(pos), kTableSize - 2);
    i = std::max(i, 0);
    const float frac = pos - static_cast<float>(i);
    const float lo = table[static_cast<size_t>(i)];
    const float hi = table[static_cast<size_t>(i) + 1];
    return lo + (hi - lo) * frac;
}

float BezierCurveTable::antiderivative(float x) const noexcept
{
    if (x > kRange)
        return table[kTableSize - 1] + highEndValue * (x - kRange);
    if (x < -kRange)
        return table[0] + lowEndValue * (x + kRange);
    return lookup(x);
}

BezierCurveCache::BezierCurveCache(int capacity) : entries(static_cast<size_t>(std::max(capacity, 2))) {}

const DriveCurves* BezierCurveCache::acquire(float d) noexcept
{
    // A miss replaces the free entry built longest ago, so the curves of the
    // last samples stay available to the voices rendered after this one.
    DriveCurves* free = nullptr;
    for (auto& entry : entries)
    {
        if (entry.built && sameBits(entry.driveValue, d))
        {
            ++entry.users;
            return &entry;
        }
        if (entry.users == 0 && (free == nullptr || entry.stamp < free->stamp))
            free = &entry;
    }
    if (free == nullptr)
        return nullptr;

    const float x = d - 1.0f;
    const float q = (0.25f * x) * (0.25f * x);
    const float g = (1.0f + 0.06f * x) * (1.0f + 0.06f * x);
    free->oscSum.build(2.0f, -(0.333f + 0.417f * q), 0.333f + 0.417f * q, g);
    free->driveCurve.build(2.0f, -(0.333f + 0.317f * q), 0.333f + 0.317f * q, g);
    free->driveValue = d;
    free->built = true;
    free->users = 1;
    free->stamp = ++buildCount;
    return free;
}

void BezierCurveCache::release(const DriveCurves* curves) noexcept
{
    for (auto& entry : entries)
        if (&entry == curves && entry.users > 0)
            --entry.users;
}

void SharedCurveADAA::setCurve(const BezierCurveTable* newCurve) noexcept
{
    curve = newCurve;
    heldInput = std::numeric_limits<float>::quiet_NaN();
    if (curve != nullptr)
        prevAntiderivative = curve->antiderivative(prevInput);
}

float SharedCurveADAA::step(float x) noexcept
{
    const float antiderivativeX = curve->antiderivative(x);
    const float d = x - prevInput;
    const float mid = curve->evaluate((x + prevInput) * 0.5f);

    const bool beyondSameEnd = (x > BezierCurveTable::kRange && prevInput > BezierCurveTable::kRange)
                               || (x < -BezierCurveTable::kRange && prevInput < -BezierCurveTable::kRange);

    float y;
    if (std::abs(d) < BezierCurveTable::kStep || beyondSameEnd)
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

void SharedCurveADAA::reset() noexcept
{
    prevInput = 0.0f;
    prevAntiderivative = curve != nullptr ? curve->lookup(0.0f) : 0.0f;
}
