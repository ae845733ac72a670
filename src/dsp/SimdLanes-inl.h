// Per-target header: include it from a source that Highway compiles once
// for each instruction set (foreach_target.h), inside no namespace.
#if defined(OSMERIN_DSP_SIMD_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef OSMERIN_DSP_SIMD_LANES_INL_H_
#undef OSMERIN_DSP_SIMD_LANES_INL_H_
#else
#define OSMERIN_DSP_SIMD_LANES_INL_H_
#endif

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace osmerin::simd::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// N floats handled as one value. The arithmetic that is parallel across
// unison voices, partials, sub-samples or the two channels is written once
// with this type, reading like scalar code, and Highway compiles it for each
// instruction set the binary dispatches to; where a register holds fewer
// than N lanes the value spans several registers.
template <size_t N>
struct Lanes
{
    using D = hn::CappedTag<float, N>;
    using DI = hn::RebindToSigned<D>;
    using V = hn::Vec<D>;
    using VI = hn::Vec<DI>;
    using M = hn::Mask<D>;
    static constexpr size_t kPerVector = hn::MaxLanes(D());
    static constexpr size_t kParts = N / kPerVector;
    static_assert(kParts * kPerVector == N, "N must be a multiple of the register width");

    V v[kParts];

    struct Mask
    {
        M m[kParts];
        HWY_INLINE Mask operator&&(const Mask& o) const
        {
            Mask r;
            for (size_t p = 0; p < kParts; ++p)
                r.m[p] = hn::And(m[p], o.m[p]);
            return r;
        }
        HWY_INLINE Mask operator||(const Mask& o) const
        {
            Mask r;
            for (size_t p = 0; p < kParts; ++p)
                r.m[p] = hn::Or(m[p], o.m[p]);
            return r;
        }
        HWY_INLINE Mask operator!() const
        {
            Mask r;
            for (size_t p = 0; p < kParts; ++p)
                r.m[p] = hn::Not(m[p]);
            return r;
        }
        HWY_INLINE bool any() const
        {
            for (size_t p = 0; p < kParts; ++p)
                if (! hn::AllFalse(D(), m[p]))
                    return true;
            return false;
        }
        HWY_INLINE bool all() const
        {
            for (size_t p = 0; p < kParts; ++p)
                if (! hn::AllTrue(D(), m[p]))
                    return false;
            return true;
        }
    };

    static HWY_INLINE Lanes load(const float* HWY_RESTRICT x)
    {
        Lanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::LoadU(D(), x + p * kPerVector);
        return r;
    }

    static HWY_INLINE Lanes broadcast(float x)
    {
        Lanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::Set(D(), x);
        return r;
    }

    HWY_INLINE void store(float* HWY_RESTRICT x) const
    {
        for (size_t p = 0; p < kParts; ++p)
            hn::StoreU(v[p], D(), x + p * kPerVector);
    }

// Lambdas would not inherit the target attributes, so each operation is
// spelled out per register.
#define OSMERIN_LANES_UNARY(name, expr)                                                                           \
    friend HWY_INLINE Lanes name(const Lanes& a)                                                                  \
    {                                                                                                              \
        Lanes r;                                                                                                   \
        for (size_t p = 0; p < kParts; ++p)                                                                        \
        {                                                                                                          \
            const V x = a.v[p];                                                                                    \
            r.v[p] = (expr);                                                                                       \
        }                                                                                                          \
        return r;                                                                                                  \
    }
#define OSMERIN_LANES_BINARY(name, expr)                                                                          \
    friend HWY_INLINE Lanes name(const Lanes& a, const Lanes& b)                                                  \
    {                                                                                                              \
        Lanes r;                                                                                                   \
        for (size_t p = 0; p < kParts; ++p)                                                                        \
        {                                                                                                          \
            const V x = a.v[p];                                                                                    \
            const V y = b.v[p];                                                                                    \
            r.v[p] = (expr);                                                                                       \
        }                                                                                                          \
        return r;                                                                                                  \
    }
#define OSMERIN_LANES_COMPARE(name, op)                                                                           \
    friend HWY_INLINE Mask name(const Lanes& a, const Lanes& b)                                                   \
    {                                                                                                              \
        Mask r;                                                                                                    \
        for (size_t p = 0; p < kParts; ++p)                                                                        \
            r.m[p] = op(a.v[p], b.v[p]);                                                                           \
        return r;                                                                                                  \
    }

    OSMERIN_LANES_BINARY(operator+, hn::Add(x, y))
    OSMERIN_LANES_BINARY(operator-, hn::Sub(x, y))
    OSMERIN_LANES_BINARY(operator*, hn::Mul(x, y))
    OSMERIN_LANES_BINARY(operator/, hn::Div(x, y))
    OSMERIN_LANES_UNARY(operator-, hn::Neg(x))
    HWY_INLINE Lanes& operator+=(const Lanes& b) { return *this = *this + b; }
    HWY_INLINE Lanes& operator-=(const Lanes& b) { return *this = *this - b; }
    HWY_INLINE Lanes& operator*=(const Lanes& b) { return *this = *this * b; }

    OSMERIN_LANES_COMPARE(operator<, hn::Lt)
    OSMERIN_LANES_COMPARE(operator<=, hn::Le)
    OSMERIN_LANES_COMPARE(operator>, hn::Gt)
    OSMERIN_LANES_COMPARE(operator>=, hn::Ge)
    OSMERIN_LANES_COMPARE(operator==, hn::Eq)

    OSMERIN_LANES_BINARY(min, hn::Min(x, y))
    OSMERIN_LANES_BINARY(max, hn::Max(x, y))
    OSMERIN_LANES_UNARY(abs, hn::Abs(x))
    OSMERIN_LANES_UNARY(sqrt, hn::Sqrt(x))
    OSMERIN_LANES_UNARY(floor, hn::Floor(x))
    // The magnitude of a with the sign of b.
    OSMERIN_LANES_BINARY(copysign, hn::CopySign(x, y))
    friend HWY_INLINE Lanes clamp(const Lanes& a, const Lanes& lo, const Lanes& hi) { return min(max(a, lo), hi); }

    // a where the mask holds, otherwise b.
    friend HWY_INLINE Lanes select(const Mask& m, const Lanes& a, const Lanes& b)
    {
        Lanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::IfThenElse(m.m[p], a.v[p], b.v[p]);
        return r;
    }

    friend HWY_INLINE Mask isFinite(const Lanes& a)
    {
        Mask r;
        for (size_t p = 0; p < kParts; ++p)
            r.m[p] = hn::IsFinite(a.v[p]);
        return r;
    }

    // Highway's vectorised functions; their error bounds (in ulp, over the
    // whole float range) are stated in hwy/contrib/math/math-inl.h and
    // checked against the standard library by SimdLanesTest.
    OSMERIN_LANES_UNARY(log, hn::Log(D(), x))
    OSMERIN_LANES_UNARY(log1p, hn::Log1p(D(), x))
    OSMERIN_LANES_UNARY(log2, hn::Log2(D(), x))
    OSMERIN_LANES_UNARY(exp, hn::Exp(D(), x))
    OSMERIN_LANES_UNARY(expm1, hn::Expm1(D(), x))
    OSMERIN_LANES_UNARY(tanh, hn::Tanh(D(), x))
    OSMERIN_LANES_UNARY(sin, hn::Sin(D(), x))
    OSMERIN_LANES_UNARY(cos, hn::Cos(D(), x))

#undef OSMERIN_LANES_UNARY
#undef OSMERIN_LANES_BINARY
#undef OSMERIN_LANES_COMPARE

    // Table reads at whole indices (each in range).
    static HWY_INLINE Lanes gather(const float* HWY_RESTRICT base, const std::int32_t* HWY_RESTRICT indices)
    {
        Lanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::GatherIndex(D(), base, hn::LoadU(DI(), indices + p * kPerVector));
        return r;
    }

    // Truncation toward zero to int32 (the value must fit).
    HWY_INLINE void truncateTo(std::int32_t* HWY_RESTRICT out) const
    {
        for (size_t p = 0; p < kParts; ++p)
            hn::StoreU(hn::ConvertTo(DI(), v[p]), DI(), out + p * kPerVector);
    }

    // log1p evaluated in double precision and rounded once: correctly
    // rounded but for a few arguments in a billion, so it agrees with the
    // standard library's float log1p wherever that one rounds correctly (on
    // 0..2.2, 99 % of arguments, against 77 % for log1p above).  Where a
    // difference of it is divided by a small step (an antiderivative step),
    // each disagreement is magnified, so there this one keeps vectorised code
    // close to the scalar code it replaces.
    friend HWY_INLINE Lanes log1pRounded(const Lanes& a)
    {
        Lanes r;
#if HWY_TARGET == HWY_SCALAR
        const hn::Rebind<double, D> dd;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::DemoteTo(D(), hn::Log1p(dd, hn::PromoteTo(dd, a.v[p])));
#else
        const hn::Half<D> dh;
        const hn::Rebind<double, hn::Half<D>> dd;
        for (size_t p = 0; p < kParts; ++p)
        {
            const auto lo = hn::Log1p(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, a.v[p])));
            const auto hi = hn::Log1p(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, a.v[p])));
            r.v[p] = hn::Combine(D(), hn::DemoteTo(dh, hi), hn::DemoteTo(dh, lo));
        }
#endif
        return r;
    }

    // Lanes 0..N/2-1 equal to lo and the rest to hi.
    static HWY_INLINE Lanes halves(float lo, float hi)
    {
        static_assert(N % 2 == 0, "N must be even");
        Lanes r;
#if HWY_TARGET != HWY_SCALAR
        if constexpr (kParts == 1)
        {
            const hn::Half<D> dh;
            r.v[0] = hn::Combine(D(), hn::Set(dh, hi), hn::Set(dh, lo));
            return r;
        }
#endif
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::Set(D(), p < kParts / 2 ? lo : hi);
        return r;
    }

    // Lanes 0..N/2-1 from lo and the rest from hi (the two channels of a
    // stereo pair, say), and back.
    static HWY_INLINE Lanes loadHalves(const float* HWY_RESTRICT lo, const float* HWY_RESTRICT hi)
    {
        static_assert(N % 2 == 0, "N must be even");
        Lanes r;
#if HWY_TARGET != HWY_SCALAR
        if constexpr (kParts == 1)
        {
            const hn::Half<D> dh;
            r.v[0] = hn::Combine(D(), hn::LoadU(dh, hi), hn::LoadU(dh, lo));
            return r;
        }
#endif
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::LoadU(D(), (p < kParts / 2 ? lo : hi) + (p % (kParts / 2)) * kPerVector);
        return r;
    }

    HWY_INLINE void storeHalves(float* HWY_RESTRICT lo, float* HWY_RESTRICT hi) const
    {
#if HWY_TARGET != HWY_SCALAR
        if constexpr (kParts == 1)
        {
            const hn::Half<D> dh;
            hn::StoreU(hn::LowerHalf(dh, v[0]), dh, lo);
            hn::StoreU(hn::UpperHalf(dh, v[0]), dh, hi);
            return;
        }
#endif
        for (size_t p = 0; p < kParts; ++p)
            hn::StoreU(v[p], D(), (p < kParts / 2 ? lo : hi) + (p % (kParts / 2)) * kPerVector);
    }

    // Each group of four lanes (one channel's four sub-samples, say) moved up
    // by one lane, the first lane of each group taken from `first`: the value
    // one sub-sample earlier.  A group of four is one 128-bit block.
    friend HWY_INLINE Lanes laggedInFours(const Lanes& a, const Lanes& first)
    {
        static_assert(N % 4 == 0, "N must be a multiple of four");
        Lanes r;
#if HWY_TARGET == HWY_SCALAR
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = p % 4 == 0 ? first.v[p] : a.v[p - 1];
#else
        static_assert(kPerVector % 4 == 0, "a vector must hold whole blocks");
        const DI di;
        const M lead = hn::RebindMask(D(), hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 3)), hn::Zero(di)));
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::IfThenElse(lead, first.v[p], hn::ShiftLeftLanes<1>(D(), a.v[p]));
#endif
        return r;
    }

    // a in the even lanes and b in the odd ones: the two channels of a
    // stereo value side by side.
    static HWY_INLINE Lanes alternating(float a, float b)
    {
        Lanes r;
        for (size_t p = 0; p < kParts; ++p)
        {
#if HWY_TARGET == HWY_SCALAR
            r.v[p] = hn::Set(D(), p % 2 == 0 ? a : b);
#else
            r.v[p] = hn::InterleaveLower(D(), hn::Set(D(), a), hn::Set(D(), b));
#endif
        }
        return r;
    }
};

// N unsigned 32-bit integers handled as one value, lane for lane beside a
// Lanes<N>: per-lane generator states and table indices.
template <size_t N>
struct UintLanes
{
    using F = Lanes<N>;
    using D = hn::CappedTag<std::uint32_t, N>;
    using DI = hn::RebindToSigned<D>;
    using V = hn::Vec<D>;
    static constexpr size_t kPerVector = hn::MaxLanes(D());
    static constexpr size_t kParts = N / kPerVector;
    static_assert(kPerVector == F::kPerVector, "the integer lanes must line up with the float lanes");

    V v[kParts];

    static HWY_INLINE UintLanes load(const std::uint32_t* HWY_RESTRICT x)
    {
        UintLanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::LoadU(D(), x + p * kPerVector);
        return r;
    }

    static HWY_INLINE UintLanes broadcast(std::uint32_t x)
    {
        UintLanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::Set(D(), x);
        return r;
    }

    HWY_INLINE void store(std::uint32_t* HWY_RESTRICT x) const
    {
        for (size_t p = 0; p < kParts; ++p)
            hn::StoreU(v[p], D(), x + p * kPerVector);
    }

    friend HWY_INLINE UintLanes operator+(const UintLanes& a, const UintLanes& b)
    {
        UintLanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::Add(a.v[p], b.v[p]);
        return r;
    }

    friend HWY_INLINE UintLanes operator&(const UintLanes& a, const UintLanes& b)
    {
        UintLanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::And(a.v[p], b.v[p]);
        return r;
    }

    // One xorshift32 step (shifts 13, 17, 5) of every lane, the step of
    // osmerin::random::xorshift32.
    HWY_INLINE UintLanes xorshift32() const
    {
        UintLanes r;
        for (size_t p = 0; p < kParts; ++p)
        {
            V x = v[p];
            x = hn::Xor(x, hn::ShiftLeft<13>(x));
            x = hn::Xor(x, hn::ShiftRight<17>(x));
            r.v[p] = hn::Xor(x, hn::ShiftLeft<5>(x));
        }
        return r;
    }

    // The exact conversions of static_cast<float>: of the lane as uint32,
    // and of the lane read as int32.
    HWY_INLINE F toFloat() const
    {
        F r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::ConvertTo(typename F::D(), v[p]);
        return r;
    }

    HWY_INLINE F toFloatSigned() const
    {
        F r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::ConvertTo(typename F::D(), hn::BitCast(DI(), v[p]));
        return r;
    }

    // Truncation toward zero of values in [0, 2^31).
    static HWY_INLINE UintLanes truncate(const F& x)
    {
        UintLanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::BitCast(D(), hn::ConvertTo(DI(), x.v[p]));
        return r;
    }

    // a where the float mask holds, otherwise b.
    friend HWY_INLINE UintLanes select(const typename F::Mask& m, const UintLanes& a, const UintLanes& b)
    {
        UintLanes r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::IfThenElse(hn::RebindMask(D(), m.m[p]), a.v[p], b.v[p]);
        return r;
    }

    // Table reads at the lanes as indices (each in range).
    HWY_INLINE F gather(const float* HWY_RESTRICT base) const
    {
        F r;
        for (size_t p = 0; p < kParts; ++p)
            r.v[p] = hn::GatherIndex(typename F::D(), base, hn::BitCast(DI(), v[p]));
        return r;
    }

    // The neighbouring table entries base[i] and base[i + 1] at every lane
    // index i (i + 1 in range), read as pairs: half as many gathered
    // elements as two gathers.
    HWY_INLINE void gatherPairs(const float* HWY_RESTRICT base, F& first, F& second) const
    {
        using DF = typename F::D;
        for (size_t p = 0; p < kParts; ++p)
        {
#if HWY_TARGET == HWY_SCALAR
            first.v[p] = hn::GatherIndex(DF(), base, hn::BitCast(DI(), v[p]));
            second.v[p] = hn::GatherIndex(DF(), base + 1, hn::BitCast(DI(), v[p]));
#else
            const hn::Repartition<std::int64_t, DF> d64;
            const hn::Half<DI> dh;
            const auto index = hn::BitCast(DI(), v[p]);
            const auto lowOffsets = hn::ShiftLeft<2>(hn::PromoteTo(d64, hn::LowerHalf(dh, index)));
            const auto highOffsets = hn::ShiftLeft<2>(hn::PromoteTo(d64, hn::UpperHalf(dh, index)));
            const auto* pairs = reinterpret_cast<const std::int64_t*>(base);
            const auto low = hn::BitCast(DF(), hn::GatherOffset(d64, pairs, lowOffsets));
            const auto high = hn::BitCast(DF(), hn::GatherOffset(d64, pairs, highOffsets));
            first.v[p] = hn::ConcatEven(DF(), high, low);
            second.v[p] = hn::ConcatOdd(DF(), high, low);
#endif
        }
    }
};

} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
