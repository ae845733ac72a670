// Per-target header: include it from a source that Highway compiles once
// for each instruction set (foreach_target.h), inside no namespace.
#if defined(OSMERIN_ENGINE_BUCHLA_FOLDER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef OSMERIN_ENGINE_BUCHLA_FOLDER_INL_H_
#undef OSMERIN_ENGINE_BUCHLA_FOLDER_INL_H_
#else
#define OSMERIN_ENGINE_BUCHLA_FOLDER_INL_H_
#endif

#include "dsp/AntiderivativeLanes-inl.h"
#include "dsp/SimdLanes-inl.h"
#include "engine/BuchlaFolder.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace osmerin::buchla::HWY_NAMESPACE
{
// The five-cell folder's curves in eight SIMD lanes, operation for operation
// as BuchlaFolder computes them one value at a time (the source that includes
// this is compiled without fused multiply-adds), so each lane's result is
// the scalar one bit for bit.
using L = simd::HWY_NAMESPACE::Lanes<8>;

using simd::HWY_NAMESPACE::magnitudeScale;
using simd::HWY_NAMESPACE::maxLikeStd;
using simd::HWY_NAMESPACE::regularisedQuotient;

HWY_INLINE L sign(const L& x)
{
    return select(x < L::broadcast(0.0f), L::broadcast(-1.0f), L::broadcast(1.0f));
}

HWY_INLINE L cellCurve(const L& x, int cell)
{
    const auto i = static_cast<std::size_t>(cell);
    const L value = L::broadcast(BuchlaFolder::slopes[i]) * x - L::broadcast(BuchlaFolder::offsets[i]) * sign(x);
    return select(abs(x) <= L::broadcast(BuchlaFolder::thresholds[i]), L::broadcast(0.0f), value);
}

HWY_INLINE L cellAntiderivative1(const L& x, int cell)
{
    const auto i = static_cast<std::size_t>(cell);
    const L ax = abs(x);
    const L value = L::broadcast(BuchlaFolder::slopes[i]) * x * x * L::broadcast(0.5f)
                    - L::broadcast(BuchlaFolder::offsets[i]) * ax + L::broadcast(BuchlaFolder::C1v[i]);
    return select(ax <= L::broadcast(BuchlaFolder::thresholds[i]), L::broadcast(0.0f), value);
}

HWY_INLINE L cellAntiderivative2(const L& x, int cell)
{
    const auto i = static_cast<std::size_t>(cell);
    const L s = sign(x);
    const L value = L::broadcast(BuchlaFolder::slopes[i]) * x * x * x / L::broadcast(6.0f)
                    - L::broadcast(BuchlaFolder::offsets[i]) * s * x * x * L::broadcast(0.5f)
                    + L::broadcast(BuchlaFolder::C1v[i]) * x + L::broadcast(BuchlaFolder::C2v[i]) * s;
    return select(abs(x) <= L::broadcast(BuchlaFolder::thresholds[i]), L::broadcast(0.0f), value);
}

HWY_INLINE L calcD(const L& x, const L& prev, int cell)
{
    const L d = x - prev;
    const L mid = cellAntiderivative1((x + prev) * L::broadcast(0.5f), cell);
    const L quotient = regularisedQuotient(cellAntiderivative2(x, cell) - cellAntiderivative2(prev, cell), mid, d);
    return select(abs(d) < L::broadcast(BuchlaFolder::kSmallStep) * magnitudeScale(x, prev), mid, quotient);
}

// 2.5 x^2 + sum of w_i F1_i(x): the unbent antiderivative of the Bent folder.
HWY_INLINE L antiderivative(const L& x)
{
    L f = L::broadcast(2.5f) * x * x;
    for (int i = 0; i < BuchlaFolder::kCells; ++i)
        f = f + L::broadcast(BuchlaFolder::weights[static_cast<std::size_t>(i)]) * cellAntiderivative1(x, i);
    return f;
}

// 5x + sum of w_i f_i(x), as BuchlaFolder::transfer.
HWY_INLINE L transfer(const L& x)
{
    L y = L::broadcast(5.0f) * x;
    for (int i = 0; i < BuchlaFolder::kCells; ++i)
        y = y + L::broadcast(BuchlaFolder::weights[static_cast<std::size_t>(i)]) * cellCurve(x, i);
    return y;
}

} // namespace osmerin::buchla::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
