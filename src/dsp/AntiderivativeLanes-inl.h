// Per-target header: include it from a source that Highway compiles once
// for each instruction set (foreach_target.h), inside no namespace.
#if defined(OSMERIN_DSP_ANTIDERIVATIVE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef OSMERIN_DSP_ANTIDERIVATIVE_LANES_INL_H_
#undef OSMERIN_DSP_ANTIDERIVATIVE_LANES_INL_H_
#else
#define OSMERIN_DSP_ANTIDERIVATIVE_LANES_INL_H_
#endif

#include "dsp/SimdLanes-inl.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace osmerin::simd::HWY_NAMESPACE
{
// The antiderivative saturators' scalar helpers (dsp/Antiderivative.h) and
// the standard library's selections in eight lanes, each lane's result the
// scalar one bit for bit where the source is compiled without fused
// multiply-adds. The plain lane min/max/clamp of Lanes differ from
// std::min, std::max and std::clamp for a NaN, which these keep.
using L8 = Lanes<8>;

// std::min(a, b): b < a ? b : a.
HWY_INLINE L8 minLikeStd(const L8& a, const L8& b)
{
    return select(b < a, b, a);
}

// std::max(a, b): a < b ? b : a.
HWY_INLINE L8 maxLikeStd(const L8& a, const L8& b)
{
    return select(a < b, b, a);
}

// std::clamp(v, lo, hi).
HWY_INLINE L8 clampLikeStd(const L8& v, const L8& lo, const L8& hi)
{
    return select(v < lo, lo, select(hi < v, hi, v));
}

// std::max(1, std::max(|a|, |b|)): the inputs' magnitude that the
// small-step tests scale with.
HWY_INLINE L8 magnitudeScale(const L8& a, const L8& b)
{
    return maxLikeStd(L8::broadcast(1.0f), maxLikeStd(abs(a), abs(b)));
}

// osmerin::regularisedQuotient.
HWY_INLINE L8 regularisedQuotient(const L8& difference, const L8& mid, const L8& step, float epsilon = 1.0e-5f)
{
    const L8 e = copysign(L8::broadcast(epsilon), step);
    return (mid * e + difference) / (step + e);
}

// osmerin::lnCosh: below 10 the library's coshf and logf, lane by lane its
// own results, so a quotient of two of them equals the scalar one.
HWY_INLINE L8 lnCosh(const L8& v)
{
    const L8 a = abs(v);
    return select(a <= L8::broadcast(10.0f), logLibm(coshLibm(v)), a - L8::broadcast(0.693147182f));
}

} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
