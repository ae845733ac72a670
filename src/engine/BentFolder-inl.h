// Per-target header: include it from a source that Highway compiles once
// for each instruction set (foreach_target.h), inside no namespace.
#if defined(OSMERIN_ENGINE_BENT_FOLDER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef OSMERIN_ENGINE_BENT_FOLDER_INL_H_
#undef OSMERIN_ENGINE_BENT_FOLDER_INL_H_
#else
#define OSMERIN_ENGINE_BENT_FOLDER_INL_H_
#endif

#include "engine/BentFolder.h"
#include "engine/BuchlaFolder-inl.h"

#include <hwy/highway.h>

#include <numbers>

HWY_BEFORE_NAMESPACE();
namespace osmerin::bent::HWY_NAMESPACE
{
using L = simd::HWY_NAMESPACE::Lanes<8>;

using simd::HWY_NAMESPACE::cosLibm;
using simd::HWY_NAMESPACE::sinLibm;
using simd::HWY_NAMESPACE::tanhLibm;

// F1Bent and slope of a BentFolder with this bend and shape, in eight lanes,
// the operations in BentFolder's order and the library's sinf, cosf and
// tanhf lane by lane, so each lane's result is the scalar one bit for bit.
HWY_INLINE L antiderivative(const L& x, float bend, float shape)
{
    constexpr float pi = std::numbers::pi_v<float>;
    L f = buchla::HWY_NAMESPACE::antiderivative(x);
    if (bend < 0.0f)
        f = f + L::broadcast(-0.3f * bend) * (x * x * x / L::broadcast(3.0f) - f);
    else if (bend > 0.0f)
        f = f + L::broadcast(0.2f * bend) * sinLibm(L::broadcast(pi) * f);
    if (shape > 0.001f)
        f = f + L::broadcast(shape) * (tanhLibm(f) - f);
    return f;
}

HWY_INLINE L slope(const L& x, float bend, float shape)
{
    constexpr float pi = std::numbers::pi_v<float>;
    L f = buchla::HWY_NAMESPACE::antiderivative(x);
    L s = buchla::HWY_NAMESPACE::transfer(x);
    if (bend < 0.0f)
    {
        const L b = L::broadcast(-0.3f * bend);
        s = s + b * (x * x - s);
        f = f + b * (x * x * x / L::broadcast(3.0f) - f);
    }
    else if (bend > 0.0f)
    {
        const L angle = L::broadcast(pi) * f;
        s = s * (L::broadcast(1.0f) + L::broadcast(0.2f * bend * pi) * cosLibm(angle));
        // Only the shaping below reads f again.
        if (shape > 0.001f)
            f = f + L::broadcast(0.2f * bend) * sinLibm(angle);
    }
    if (shape > 0.001f)
    {
        const L t = tanhLibm(f);
        s = s * (L::broadcast(1.0f) - L::broadcast(shape) * t * t);
    }
    return s;
}

} // namespace osmerin::bent::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
