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

void BezierCurveTable::setCurve(float newScale, float newP1, float newP2, float newInputGain) noexcept
{
    scale = newScale;
    p1 = newP1;
    p2 = newP2;
    inputGain = newInputGain;
}

void BezierCurveTable::build(float newScale, float newP1, float newP2, float newInputGain) noexcept
{
    setCurve(newScale, newP1, newP2, newInputGain);
    // The grid points lie inside the range, so the curve needs no clamp here.
    std::array<float, kTableSize> f;
    osmerin::evaluateBezierGrid(scale, p1, p2, inputGain, f);
    integrate(f);
}

void DriveCurves::build(float d) noexcept
{
    const float x = d - 1.0f;
    const float q = (0.25f * x) * (0.25f * x);
    const float g = (1.0f + 0.06f * x) * (1.0f + 0.06f * x);
    oscSum.setCurve(2.0f, -(0.333f + 0.417f * q), 0.333f + 0.417f * q, g);
    driveCurve.setCurve(2.0f, -(0.333f + 0.317f * q), 0.333f + 0.317f * q, g);

    std::array<float, BezierCurveTable::kTableSize> oscSumValues, driveValues;
    osmerin::evaluateBezierGrid(oscSum.scale, oscSum.p1, oscSum.p2, oscSum.inputGain, oscSumValues);
    osmerin::evaluateBezierGrid(driveCurve.scale, driveCurve.p1, driveCurve.p2, driveCurve.inputGain, driveValues);
    osmerin::AntiderivativeTable::integratePair(oscSum, oscSumValues, driveCurve, driveValues);
    driveValue = d;
}

float BezierCurveTable::evaluate(float x) const noexcept
{
    return osmerin::bezierCurve(osmerin::clampToTableRange(x), scale, p1, p2, inputGain);
}

BezierCurveCache::BezierCurveCache(int capacity) : entries(static_cast<size_t>(std::max(capacity, 2))) {}

const DriveCurves* BezierCurveCache::acquire(float d) noexcept
{
    // The voices of a host sample mostly share one smoothed drive: the entry
    // built last is the likely one (and, as one drive value has at most one
    // entry, the one the search would find).
    if (lastBuilt >= 0)
    {
        auto& entry = entries[static_cast<size_t>(lastBuilt)];
        if (entry.built && sameBits(entry.driveValue, d))
        {
            ++entry.users;
            return &entry;
        }
    }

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

    free->build(d);
    free->built = true;
    free->users = 1;
    free->stamp = ++buildCount;
    lastBuilt = static_cast<int>(free - entries.data());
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
