// Compiled once per instruction set by Highway (foreach_target.h); the parts
// under HWY_ONCE only once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/InterFilterADAA.cpp"
#include <hwy/foreach_target.h>

#include "dsp/Antiderivative.h"
#include "dsp/AntiderivativeLanes-inl.h"
#include "dsp/SimdLanes-inl.h"
#include "dsp/SubSampleLanes-inl.h"
#include "engine/AntiderivativeTable-inl.h"
#include "engine/InterFilterADAA.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

#ifndef OSMERIN_ENGINE_INTER_FILTER_ADAA_SHARED
#define OSMERIN_ENGINE_INTER_FILTER_ADAA_SHARED
namespace osmerin::interfilter
{
constexpr float kHardLimit = 0.8f;
constexpr float kSmallStep = 0.001f;

inline float pade(float y)
{
    return y * (27.0f + y * y) / (27.0f + 9.0f * y * y);
}
} // namespace osmerin::interfilter
#endif

HWY_BEFORE_NAMESPACE();
namespace osmerin::interfilter::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using L = simd::HWY_NAMESPACE::Lanes<8>;
namespace sl = simd::HWY_NAMESPACE;
namespace tl = table::HWY_NAMESPACE;

// InterFilterADAA's curves and closed-form antiderivatives in eight lanes,
// operation for operation as the scalar ones (the source is compiled without
// fused multiply-adds); the logarithm is the library's logf, lane by lane its
// own result, since the quotient divides its rounding by the step.

HWY_INLINE L padeLanes(const L& y)
{
    return y * (L::broadcast(27.0f) + y * y) / (L::broadcast(27.0f) + L::broadcast(9.0f) * y * y);
}

// std::round: halves away from zero. x - trunc(x) is exact, and a float of
// magnitude 2^23 or more is a whole number already.
HWY_INLINE L roundLikeStd(const L& x)
{
    L t;
    for (size_t p = 0; p < L::kParts; ++p)
        t.v[p] = hn::Trunc(x.v[p]);
    const L one = copysign(L::broadcast(1.0f), x);
    return select(abs(x - t) >= L::broadcast(0.5f), t + one, t);
}

HWY_INLINE L curveLanes(InterFilterSatType type, const L& x)
{
    switch (type)
    {
        case InterFilterSatType::Light:
            return padeLanes(L::broadcast(1.5f) * x) / L::broadcast(1.5f);
        case InterFilterSatType::Soft:
            return padeLanes(L::broadcast(3.0f) * x) / L::broadcast(3.0f);
        case InterFilterSatType::Hard:
            return sl::clampLikeStd(x, L::broadcast(-kHardLimit), L::broadcast(kHardLimit));
        case InterFilterSatType::Digital:
            return roundLikeStd(L::broadcast(256.0f) * x) / L::broadcast(256.0f);
        case InterFilterSatType::Shaper:
        {
            const L c = sl::clampLikeStd(x, L::broadcast(-1.0f), L::broadcast(1.0f));
            return L::broadcast(4.0f) * c * c * c - L::broadcast(3.0f) * c;
        }
        case InterFilterSatType::Rectifier:
            return abs(x);
        case InterFilterSatType::Off:
            break;
    }
    return x;
}

HWY_INLINE L closedFormLanes(InterFilterSatType type, float kSquared, const L& x)
{
    if (type == InterFilterSatType::Hard)
    {
        const L limit = L::broadcast(kHardLimit), offset = L::broadcast(0.32f);
        return select(x < -limit, -limit * x - offset, select(x > limit, limit * x - offset, x * x / L::broadcast(2.0f)));
    }
    const L argument = L::broadcast(9.0f * kSquared) * x * x + L::broadcast(27.0f);
    return x * x / L::broadcast(18.0f) + L::broadcast(4.0f / (3.0f * kSquared)) * sl::logLibm(argument);
}

// Both channels hold one type (the caller makes sure).
void processPairLanes(InterFilterADAA& left, InterFilterADAA& right, float* l, float* r)
{
    const InterFilterSatType type = left.type;
    const L x = sl::loadChannels(l, r);
    if (left.closedForm)
    {
        const L previous = sl::previousSample(x, sl::perChannel(left.prevInput, right.prevInput));
        const L a = closedFormLanes(type, left.kSquared, x);
        const L previousAntiderivative = sl::previousSample(a, sl::perChannel(left.prevAntiderivative, right.prevAntiderivative));
        const L mid = curveLanes(type, (previous + x) * L::broadcast(0.5f));
        const L d = x - previous;
        const auto small = abs(d) < L::broadcast(kSmallStep) * sl::magnitudeScale(x, previous);
        sl::storeChannels(select(small, mid, sl::regularisedQuotient(a - previousAntiderivative, mid, d)), l, r);
        left.prevInput = sl::laneOf(x, 0, 3);
        right.prevInput = sl::laneOf(x, 1, 3);
        left.prevAntiderivative = sl::laneOf(a, 0, 3);
        right.prevAntiderivative = sl::laneOf(a, 1, 3);
        return;
    }
    LutADAA& lutL = left.lut;
    LutADAA& lutR = right.lut;
    const L previous = sl::previousSample(x, sl::perChannel(lutL.prevInput, lutR.prevInput));
    alignas(32) float al[8], ar[8];
    tl::antiderivative(lutL.curveTable, x).store(al);
    tl::antiderivative(lutR.curveTable, x).store(ar);
    // Each channel's own table (both built from the same curve).
    for (int k = 4; k < 8; ++k)
        al[k] = ar[k];
    const L a = L::load(al);
    const L previousAntiderivative = sl::previousSample(a, sl::perChannel(lutL.prevAntiderivative, lutR.prevAntiderivative));
    const L mid = curveLanes(type, tl::clampToTableRange((x + previous) * L::broadcast(0.5f)));
    sl::storeChannels(tl::antiderivativeStep(x, previous, a, previousAntiderivative, mid), l, r);
    lutL.prevInput = sl::laneOf(x, 0, 3);
    lutR.prevInput = sl::laneOf(x, 1, 3);
    lutL.prevAntiderivative = sl::laneOf(a, 0, 3);
    lutR.prevAntiderivative = sl::laneOf(a, 1, 3);
}
} // namespace osmerin::interfilter::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::interfilter
{
HWY_EXPORT(processPairLanes);
} // namespace osmerin::interfilter

using osmerin::interfilter::kHardLimit;
using osmerin::interfilter::kSmallStep;
using osmerin::interfilter::pade;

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
    // The table types' curve without the table saturator's stored callable
    // (which computes the same curve of the same type).
    if (!closedForm)
    {
        const InterFilterSatType t = type;
        return osmerin::antiderivativeStep(
            lut.curveTable, [t](float v) { return curve(t, osmerin::clampToTableRange(v)); }, x, lut.prevInput,
            lut.prevAntiderivative);
    }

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

void InterFilterADAA::processPair(InterFilterADAA& left, InterFilterADAA& right, float (&l)[4], float (&r)[4])
{
    const bool tableType = left.type == InterFilterSatType::Digital || left.type == InterFilterSatType::Shaper
                           || left.type == InterFilterSatType::Rectifier;
    const bool shared = left.type == right.type && left.closedForm == right.closedForm
                        && (tableType ? ! left.closedForm : left.closedForm)
                        && ((left.type != InterFilterSatType::Light && left.type != InterFilterSatType::Soft)
                            || left.kSquared == right.kSquared);
    if (! shared)
    {
        for (float& x : l)
            x = left.process(x);
        for (float& x : r)
            x = right.process(x);
        return;
    }
    HWY_DYNAMIC_DISPATCH(osmerin::interfilter::processPairLanes)(left, right, l, r);
}
#endif
