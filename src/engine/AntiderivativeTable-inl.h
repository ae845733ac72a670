// Per-target header: include it from a source that Highway compiles once
// for each instruction set (foreach_target.h), inside no namespace.
#if defined(OSMERIN_ENGINE_ANTIDERIVATIVE_TABLE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef OSMERIN_ENGINE_ANTIDERIVATIVE_TABLE_INL_H_
#undef OSMERIN_ENGINE_ANTIDERIVATIVE_TABLE_INL_H_
#else
#define OSMERIN_ENGINE_ANTIDERIVATIVE_TABLE_INL_H_
#endif

#include "dsp/AntiderivativeLanes-inl.h"
#include "dsp/SimdLanes-inl.h"
#include "engine/AntiderivativeTable.h"

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace osmerin::table::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using L = simd::HWY_NAMESPACE::Lanes<8>;
using simd::HWY_NAMESPACE::clampLikeStd;
using simd::HWY_NAMESPACE::minLikeStd;

// AntiderivativeTable's reads and the saturators' Bezier curve in eight
// lanes, operation for operation as the scalar functions of
// AntiderivativeTable.h (the including source is compiled without fused
// multiply-adds): each lane's value is the scalar one bit for bit.

// bezierCurve<halfScale>.
template <bool halfScale>
HWY_INLINE L bezier(const L& x, const L& a, const L& p1, const L& p2, const L& g)
{
    const L one = L::broadcast(1.0f);
    const L three = L::broadcast(3.0f);
    const L half = L::broadcast(0.5f);
    const L scaled = halfScale ? (x * g) * half : x * g / a;
    const L t = (clampLikeStd(scaled, -one, one) + one) * half;
    const L u = one - t;
    const L bez = -(u * u * u) + three * u * u * t * p1 + three * u * t * t * p2 + t * t * t;
    return a * bez;
}

// bezierCurve(x, a, p1, p2, g).
HWY_INLINE L bezier(const L& x, float a, float p1, float p2, float g)
{
    const L va = L::broadcast(a), vp1 = L::broadcast(p1), vp2 = L::broadcast(p2), vg = L::broadcast(g);
    return a == 2.0f ? bezier<true>(x, va, vp1, vp2, vg) : bezier<false>(x, va, vp1, vp2, vg);
}

// clampToTableRange.
HWY_INLINE L clampToTableRange(const L& x)
{
    const L range = L::broadcast(AntiderivativeTable::kRange);
    return select(x < -range, -range, minLikeStd(x, range));
}

// AntiderivativeTable::lookup.
HWY_INLINE L lookup(const AntiderivativeTable& t, const L& x)
{
    const L range = L::broadcast(AntiderivativeTable::kRange);
    const L pos = select(! (x >= -range), L::broadcast(0.0f), (minLikeStd(x, range) + range) * L::broadcast(64.0f));
    const L::DI di;
    L lo, hi, whole;
    for (size_t p = 0; p < L::kParts; ++p)
    {
        // The order of the two bounds does not matter for whole numbers.
        const auto i = hn::Max(hn::Min(hn::ConvertTo(di, pos.v[p]), hn::Set(di, AntiderivativeTable::kTableSize - 2)),
                               hn::Zero(di));
        whole.v[p] = hn::ConvertTo(L::D(), i);
        lo.v[p] = hn::GatherIndex(L::D(), t.table.data(), i);
        hi.v[p] = hn::GatherIndex(L::D(), t.table.data() + 1, i);
    }
    const L frac = pos - whole;
    return lo + (hi - lo) * frac;
}

// AntiderivativeTable::antiderivative.
HWY_INLINE L antiderivative(const AntiderivativeTable& t, const L& x)
{
    const L range = L::broadcast(AntiderivativeTable::kRange);
    const L above = L::broadcast(t.table[AntiderivativeTable::kTableSize - 1]) + L::broadcast(t.highEndValue) * (x - range);
    const L below = L::broadcast(t.table[0]) + L::broadcast(t.lowEndValue) * (x + range);
    return select(x > range, above, select(x < -range, below, lookup(t, x)));
}

// antiderivativeStep's output from the step's values: x and the previous
// input, their antiderivatives, and the curve at their midpoint.
HWY_INLINE L antiderivativeStep(const L& x, const L& previous, const L& antiderivativeX, const L& previousAntiderivative,
                                const L& mid)
{
    const L range = L::broadcast(AntiderivativeTable::kRange);
    const L d = x - previous;
    const auto beyondSameEnd = (x > range && previous > range) || (x < -range && previous < -range);
    const auto small = abs(d) < L::broadcast(AntiderivativeTable::kStep) || beyondSameEnd;
    return select(small, mid, simd::HWY_NAMESPACE::regularisedQuotient(antiderivativeX - previousAntiderivative, mid, d));
}

} // namespace osmerin::table::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
