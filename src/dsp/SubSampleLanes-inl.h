// Per-target header: include it from a source that Highway compiles once
// for each instruction set (foreach_target.h), inside no namespace.
#if defined(OSMERIN_DSP_SUB_SAMPLE_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef OSMERIN_DSP_SUB_SAMPLE_LANES_INL_H_
#undef OSMERIN_DSP_SUB_SAMPLE_LANES_INL_H_
#else
#define OSMERIN_DSP_SUB_SAMPLE_LANES_INL_H_
#endif

#include "dsp/SimdLanes-inl.h"

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace osmerin::simd::HWY_NAMESPACE
{
// The two channels of a voice over the four sub-samples of a host sample in
// eight lanes: lane 4c + n is sample n of channel c, so that each group of
// four (a 128-bit block) is one channel. A stage that runs through a history
// takes each lane's previous sample with previousSample, which shifts within
// the groups instead of building lanes in memory (a vector load of values
// just stored one by one waits for the stores).
using SubSampleLanes = Lanes<8>;

namespace detail
{
using SL = SubSampleLanes;
static_assert(SL::kPerVector == 8 || SL::kPerVector == 4 || SL::kPerVector == 1, "groups of four lanes");
} // namespace detail

// Every lane of group 0 holds left, of group 1 right.
HWY_INLINE SubSampleLanes perChannel(float left, float right)
{
    using detail::SL;
    SL r;
#if HWY_TARGET != HWY_SCALAR
    if constexpr (SL::kPerVector == 8)
    {
        const hn::Half<SL::D> dh;
        r.v[0] = hn::Combine(SL::D(), hn::Set(dh, right), hn::Set(dh, left));
        return r;
    }
#endif
    for (size_t p = 0; p < SL::kParts; ++p)
        r.v[p] = hn::Set(SL::D(), p < SL::kParts / 2 ? left : right);
    return r;
}

// Samples 0..3 of each channel.
HWY_INLINE SubSampleLanes loadChannels(const float* HWY_RESTRICT left, const float* HWY_RESTRICT right)
{
    using detail::SL;
    SL r;
#if HWY_TARGET != HWY_SCALAR
    if constexpr (SL::kPerVector == 8)
    {
        const hn::Half<SL::D> dh;
        r.v[0] = hn::Combine(SL::D(), hn::LoadU(dh, right), hn::LoadU(dh, left));
        return r;
    }
    if constexpr (SL::kPerVector == 4)
    {
        r.v[0] = hn::LoadU(SL::D(), left);
        r.v[1] = hn::LoadU(SL::D(), right);
        return r;
    }
#endif
    for (size_t p = 0; p < 4; ++p)
    {
        r.v[p] = hn::Set(SL::D(), left[p]);
        r.v[p + 4] = hn::Set(SL::D(), right[p]);
    }
    return r;
}

// The inverse of loadChannels.
HWY_INLINE void storeChannels(const SubSampleLanes& v, float* HWY_RESTRICT left, float* HWY_RESTRICT right)
{
    using detail::SL;
#if HWY_TARGET != HWY_SCALAR
    if constexpr (SL::kPerVector == 8)
    {
        const hn::Half<SL::D> dh;
        hn::StoreU(hn::LowerHalf(dh, v.v[0]), dh, left);
        hn::StoreU(hn::UpperHalf(dh, v.v[0]), dh, right);
        return;
    }
    if constexpr (SL::kPerVector == 4)
    {
        hn::StoreU(v.v[0], SL::D(), left);
        hn::StoreU(v.v[1], SL::D(), right);
        return;
    }
#endif
    alignas(32) float all[8];
    v.store(all);
    for (size_t p = 0; p < 4; ++p)
    {
        left[p] = all[p];
        right[p] = all[p + 4];
    }
}

// Lane 4c + n of v.
HWY_INLINE float laneOf(const SubSampleLanes& v, int channel, int n)
{
    alignas(32) float all[8];
    v.store(all);
    return all[4 * channel + n];
}

// Each lane's previous sample: the lane before it in its group, and for the
// first lane of a group the last lane of the same group in `before`.
HWY_INLINE SubSampleLanes previousSample(const SubSampleLanes& v, const SubSampleLanes& before)
{
    using detail::SL;
    SL r;
#if HWY_TARGET == HWY_SCALAR
    for (size_t p = 0; p < SL::kParts; ++p)
        r.v[p] = p % 4 == 0 ? before.v[p + 3] : v.v[p - 1];
#else
    for (size_t p = 0; p < SL::kParts; ++p)
        r.v[p] = hn::CombineShiftRightLanes<3>(SL::D(), v.v[p], before.v[p]);
#endif
    return r;
}

} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
