// Compiled once per instruction set by Highway (foreach_target.h); the parts
// under HWY_ONCE only once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/SharedCurveADAA.cpp"
#include <hwy/foreach_target.h>

#include "dsp/SimdLanes-inl.h"
#include "dsp/SubSampleLanes-inl.h"
#include "engine/AntiderivativeTable-inl.h"
#include "engine/SharedCurveADAA.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace osmerin::shared::HWY_NAMESPACE
{
using L = simd::HWY_NAMESPACE::Lanes<8>;
namespace sl = simd::HWY_NAMESPACE;
namespace tl = table::HWY_NAMESPACE;

// Each group of four inputs of the two channels in the lanes of
// SubSampleLanes; the history (previous input and its antiderivative) moves
// from lane to lane and from one group to the next.
void processPairLanes(SharedCurveADAA& left, SharedCurveADAA& right, float* l, float* r, int n)
{
    const BezierCurveTable& curve = *left.curve;
    L before = sl::perChannel(left.prevInput, right.prevInput);
    L beforeAntiderivative = sl::perChannel(left.prevAntiderivative, right.prevAntiderivative);
    for (int g = 0; g < n; g += 4)
    {
        const L x = sl::loadChannels(l + g, r + g);
        const L previous = sl::previousSample(x, before);
        const L a = tl::antiderivative(curve, x);
        const L previousAntiderivative = sl::previousSample(a, beforeAntiderivative);
        const L mid = tl::bezier(tl::clampToTableRange((x + previous) * L::broadcast(0.5f)), curve.scale, curve.p1,
                                 curve.p2, curve.inputGain);
        sl::storeChannels(tl::antiderivativeStep(x, previous, a, previousAntiderivative, mid), l + g, r + g);
        before = x;
        beforeAntiderivative = a;
    }
    left.prevInput = sl::laneOf(before, 0, 3);
    right.prevInput = sl::laneOf(before, 1, 3);
    left.prevAntiderivative = sl::laneOf(beforeAntiderivative, 0, 3);
    right.prevAntiderivative = sl::laneOf(beforeAntiderivative, 1, 3);
}
// One sounding input x per group (lanes as loadChannels), the others +0,
// with the history at rest on 0: each x is a step up from 0 and, at the next
// input, a step back down, both through the same midpoint; every other step
// is from 0 to 0 and gives the curve's value there. The outputs of each group
// are summed in their order.
void sumOneSoundingLanes(const BezierCurveTable& curve, const float* xl, const float* xr, int width, int sounding,
                         float* sumLeft, float* sumRight)
{
    const L x = sl::loadChannels(xl, xr);
    const L zero = L::broadcast(0.0f);
    const L rest = L::broadcast(curve.antiderivativeAtZero);
    const L a = tl::antiderivative(curve, x);
    const L mid = tl::bezier(tl::clampToTableRange((x + zero) * L::broadcast(0.5f)), curve.scale, curve.p1, curve.p2,
                             curve.inputGain);
    const L up = tl::antiderivativeStep(x, zero, a, rest, mid);
    const L down = tl::antiderivativeStep(zero, x, rest, a, mid);
    const L atZero = L::broadcast(curve.valueAtZero);
    L sum = zero;
    for (int p = 0; p < width; ++p)
        sum = sum + (p == sounding ? up : p == sounding + 1 ? down : atZero);
    sl::storeChannels(sum, sumLeft, sumRight);
}
} // namespace osmerin::shared::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::shared
{
HWY_EXPORT(processPairLanes);
HWY_EXPORT(sumOneSoundingLanes);
} // namespace osmerin::shared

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
    noteRest();
}

void BezierCurveTable::noteRest() noexcept
{
    valueAtZero = evaluate(0.0f);
    antiderivativeAtZero = antiderivative(0.0f);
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
    oscSum.noteRest();
    driveCurve.noteRest();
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

bool SharedCurveADAA::restsOnSilence(const SharedCurveADAA& left, const SharedCurveADAA& right, const float* l,
                                     const float* r, int n) noexcept
{
    if (! restsAtZero(left, right))
        return false;
    // A sounding input is most often there from the first one on.
    if (! (sameBits(l[0], 0.0f) && sameBits(r[0], 0.0f)))
        return false;
    std::uint32_t any = 0;
    for (int i = 1; i < n; ++i)
    {
        std::uint32_t a, b;
        std::memcpy(&a, l + i, sizeof a);
        std::memcpy(&b, r + i, sizeof b);
        any |= a | b;
    }
    return any == 0;
}

bool SharedCurveADAA::restsAtZero(const SharedCurveADAA& left, const SharedCurveADAA& right) noexcept
{
    // +0 only: the sign of a zero is kept through the steps.
    const float rest = left.curve->antiderivativeAtZero;
    return sameBits(left.prevInput, 0.0f) && sameBits(right.prevInput, 0.0f) && sameBits(left.prevAntiderivative, rest)
           && sameBits(right.prevAntiderivative, rest);
}

bool SharedCurveADAA::sumOneSoundingPair(SharedCurveADAA& left, SharedCurveADAA& right, const float* xl,
                                        const float* xr, int width, int sounding, float* sumLeft,
                                        float* sumRight) noexcept
{
    // The last input of a group must be +0 so that the history ends at rest.
    if (sounding < 0 || sounding >= width - 1 || left.curve == nullptr || left.curve != right.curve
        || ! restsAtZero(left, right))
        return false;
    HWY_DYNAMIC_DISPATCH(osmerin::shared::sumOneSoundingLanes)(*left.curve, xl, xr, width, sounding, sumLeft, sumRight);
    left.heldInput = std::numeric_limits<float>::quiet_NaN();
    right.heldInput = std::numeric_limits<float>::quiet_NaN();
    return true;
}

void SharedCurveADAA::processPair(SharedCurveADAA& left, SharedCurveADAA& right, float* l, float* r, int n) noexcept
{
    if (left.curve == nullptr || left.curve != right.curve || n % 4 != 0)
    {
        for (int i = 0; i < n; ++i)
            l[i] = left.process(l[i]);
        for (int i = 0; i < n; ++i)
            r[i] = right.process(r[i]);
        return;
    }
    if (restsOnSilence(left, right, l, r, n))
    {
        // Each step is from 0 to 0: the curve's value at 0, the state as it is.
        const float y = left.curve->valueAtZero;
        std::fill(l, l + n, y);
        std::fill(r, r + n, y);
    }
    else
    {
        HWY_DYNAMIC_DISPATCH(osmerin::shared::processPairLanes)(left, right, l, r, n);
    }
    // The held value is the curve at a repeated input, computed afresh when
    // asked for: the same value.
    left.heldInput = std::numeric_limits<float>::quiet_NaN();
    right.heldInput = std::numeric_limits<float>::quiet_NaN();
}
#endif
