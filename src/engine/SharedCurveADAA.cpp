#include "engine/SharedCurveADAA.h"

#include <algorithm>
#include <cstring>

namespace
{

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

    // The grid points lie inside the range, so the curve needs no clamp here.
    if (scale == 2.0f)
        AntiderivativeTable::build([this](float x) { return osmerin::bezierCurve<true>(x, scale, p1, p2, inputGain); });
    else
        AntiderivativeTable::build([this](float x) { return osmerin::bezierCurve<false>(x, scale, p1, p2, inputGain); });
}

float BezierCurveTable::evaluate(float x) const noexcept
{
    return osmerin::bezierCurve(osmerin::clampToTableRange(x), scale, p1, p2, inputGain);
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

void SharedCurveADAA::reset() noexcept
{
    prevInput = 0.0f;
    prevAntiderivative = curve != nullptr ? curve->lookup(0.0f) : 0.0f;
}
