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

#include <cmath>
#include <numbers>

HWY_BEFORE_NAMESPACE();
namespace osmerin::bent::HWY_NAMESPACE
{
using L = simd::HWY_NAMESPACE::Lanes<8>;

// The standard library's functions lane by lane: the values the scalar
// BentFolder gives, bit for bit.
struct LibraryMath
{
    template <float (*f)(float)>
    static HWY_INLINE L apply(const L& x)
    {
        alignas(32) float v[8];
        x.store(v);
        for (float& e : v)
            e = f(e);
        return L::load(v);
    }
    static float sinOf(float v) { return std::sin(v); }
    static float cosOf(float v) { return std::cos(v); }
    static float tanhOf(float v) { return std::tanh(v); }
    static HWY_INLINE L sin(const L& x) { return apply<sinOf>(x); }
    static HWY_INLINE L cos(const L& x) { return apply<cosOf>(x); }
    static HWY_INLINE L tanh(const L& x) { return apply<tanhOf>(x); }
    // Both at once (one call per value; the same values as sin and cos).
    static HWY_INLINE void sincos(const L& x, L& s, L& c)
    {
        alignas(32) float v[8], sv[8], cv[8];
        x.store(v);
        for (int i = 0; i < 8; ++i)
        {
            sv[i] = std::sin(v[i]);
            cv[i] = std::cos(v[i]);
        }
        s = L::load(sv);
        c = L::load(cv);
    }
};

// F1Bent and slope of a BentFolder with this bend and shape, in eight lanes,
// the operations in BentFolder's order.
template <typename Math>
HWY_INLINE L antiderivative(const L& x, float bend, float shape)
{
    constexpr float pi = std::numbers::pi_v<float>;
    L f = buchla::HWY_NAMESPACE::antiderivative(x);
    if (bend < 0.0f)
        f = f + L::broadcast(-0.3f * bend) * (x * x * x / L::broadcast(3.0f) - f);
    else if (bend > 0.0f)
        f = f + L::broadcast(0.2f * bend) * Math::sin(L::broadcast(pi) * f);
    if (shape > 0.001f)
        f = f + L::broadcast(shape) * (Math::tanh(f) - f);
    return f;
}

template <typename Math>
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
        if (shape > 0.001f)
        {
            L sine, cosine;
            Math::sincos(angle, sine, cosine);
            s = s * (L::broadcast(1.0f) + L::broadcast(0.2f * bend * pi) * cosine);
            f = f + L::broadcast(0.2f * bend) * sine;
        }
        else
        {
            s = s * (L::broadcast(1.0f) + L::broadcast(0.2f * bend * pi) * Math::cos(angle));
        }
    }
    if (shape > 0.001f)
    {
        const L t = Math::tanh(f);
        s = s * (L::broadcast(1.0f) - L::broadcast(shape) * t * t);
    }
    return s;
}

} // namespace osmerin::bent::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
