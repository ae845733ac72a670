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

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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


// The C library's float functions lane by lane, bit for bit: glibc's (2.36 on
// x86-64) algorithms with the same operations in the same order, special
// inputs included (NaN results are the ones the library's own operations
// produce).  A kernel that calls them returns exactly what the scalar code it
// replaces returns, where a quotient that magnifies rounding (an
// antiderivative step) would turn any other last-place difference into an
// audible one.  A source using them must not let the compiler contract a
// product and a sum (-ffp-contract=off, as the project's sources are built).
//
// glibc evaluates logf, log2f, expf, exp2f, sinf and cosf in double precision;
// where it runs on a processor with FMA and AVX2 it selects a build of them
// that fuses its multiply-adds, otherwise one that rounds each product.  The
// MulAdds below fuse on exactly the targets that have FMA (AVX2, AVX-512),
// so each target returns what the library returns on the processors that
// run it.  Only expf, sinf and cosf (and coshf, through expf) round a few
// arguments differently in the two builds (2, 12 and 22 of the 2^32 floats,
// all in their range reduction).
//
// LibmLanesTest holds every target to the library, NaN bits included: on
// x86-64 with AVX2 and FMA under glibc 2.36, over all 2^32 floats on the
// AVX2, SSE4, SSSE3 and scalar targets (a case run by hand), and in CI over
// about three million arguments per function and target, with either build
// of the library selected (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA picks
// the baseline one) and with denormals flushed as on the audio thread.  A
// later glibc that changes one of these algorithms fails that test.
namespace libm
{
// glibc's tables: logf's and log2f's centres c (as 1 / c) and their
// logarithms, 2^(i / 32) less i << 47 in its bits, and 4 / pi in 8-bit steps.
inline constexpr double kLogInverse[16] {
    0x1.661ec79f8f3bep+0, 0x1.571ed4aaf883dp+0, 0x1.49539f0f010bp+0, 0x1.3c995b0b80385p+0,
    0x1.30d190c8864a5p+0, 0x1.25e227b0b8eap+0,  0x1.1bb4a4a1a343fp+0, 0x1.12358f08ae5bap+0,
    0x1.0953f419900a7p+0, 0x1p+0,               0x1.e608cfd9a47acp-1, 0x1.ca4b31f026aap-1,
    0x1.b2036576afce6p-1, 0x1.9c2d163a1aa2dp-1, 0x1.886e6037841edp-1, 0x1.767dcf5534862p-1,
};
inline constexpr double kLogOfCentre[16] {
    -0x1.57bf7808caadep-2, -0x1.2bef0a7c06ddbp-2, -0x1.01eae7f513a67p-2, -0x1.b31d8a68224e9p-3,
    -0x1.6574f0ac07758p-3, -0x1.1aa2bc79c81p-3,   -0x1.a4e76ce8c0e5ep-4, -0x1.1973c5a611cccp-4,
    -0x1.252f438e10c1ep-5, 0x0p+0,                0x1.aa5aa5df25984p-5,  0x1.c5e53aa362eb4p-4,
    0x1.526e57720db08p-3,  0x1.bc2860d22477p-3,   0x1.1058bc8a07ee1p-2,  0x1.4043057b6ee09p-2,
};
inline constexpr double kLog2OfCentre[16] {
    -0x1.efec65b963019p-2, -0x1.b0b6832d4fca4p-2, -0x1.7418b0a1fb77bp-2, -0x1.39de91a6dcf7bp-2,
    -0x1.01d9bf3f2b631p-2, -0x1.97c1d1b3b7afp-3,  -0x1.2f9e393af3c9fp-3, -0x1.960cbbf788d5cp-4,
    -0x1.a6f9db6475fcep-5, 0x0p+0,                0x1.338ca9f24f53dp-4,  0x1.476a9543891bap-3,
    0x1.e840b4ac4e4d2p-3,  0x1.40645f0c6651cp-2,  0x1.88e9c2c1b9ff8p-2,  0x1.ce0a44eb17bccp-2,
};
inline constexpr std::uint64_t kExp2Table[32] {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51,
    0x3fef72b83c7d517b, 0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1,
    0x3fef06fe0a31b715, 0x3feef1a7373aa9cb, 0x3feedea64c123422, 0x3feece086061892d,
    0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429, 0x3feea47eb03a5585,
    0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d,
    0x3feee89f995ad3ad, 0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069,
    0x3fef5818dcfba487, 0x3fef7c97337b9b5f, 0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};
inline constexpr std::uint32_t kFourOverPi[24] {
    0xa2,       0xa2f9,     0xa2f983,   0xa2f9836e, 0xf9836e4e, 0x836e4e44, 0x6e4e4415, 0x4e441529,
    0x441529fc, 0x1529fc27, 0x29fc2757, 0xfc2757d1, 0x2757d1f5, 0x57d1f534, 0xd1f534dd, 0xf534ddc0,
    0x34ddc0db, 0xddc0db62, 0xc0db6295, 0xdb629599, 0x6295993c, 0x95993c43, 0x993c4390, 0x3c439041,
};

// The tables of 16 doubles as their low and high 32-bit words, for lookups
// by permutes.
struct TableWords
{
    std::uint32_t low[16], high[16];
};

constexpr TableWords splitWords(const double (&table)[16])
{
    TableWords words {};
    for (int i = 0; i < 16; ++i)
    {
        const auto bits = __builtin_bit_cast(std::uint64_t, table[i]);
        words.low[i] = static_cast<std::uint32_t>(bits);
        words.high[i] = static_cast<std::uint32_t>(bits >> 32);
    }
    return words;
}

inline constexpr TableWords kLogInverseWords = splitWords(kLogInverse);
inline constexpr TableWords kLogOfCentreWords = splitWords(kLogOfCentre);
inline constexpr TableWords kLog2OfCentreWords = splitWords(kLog2OfCentre);

// Float lanes widened to double precision half a register at a time (the
// whole one on the scalar target, and four floats into one AVX2 register),
// and the results rounded back once.
template <class D>
struct Wide
{
#if HWY_TARGET == HWY_SCALAR
    static constexpr bool kWhole = true;
#elif HWY_TARGET == HWY_AVX2
    static constexpr bool kWhole = hn::MaxLanes(D()) == 4;
#else
    static constexpr bool kWhole = false;
#endif
    using DH = std::conditional_t<kWhole, D, hn::Half<D>>;
    static constexpr int kHalves = kWhole ? 1 : 2;
    using DD = hn::Rebind<double, DH>;
    using DI = hn::Rebind<std::int32_t, DH>;
    using DI64 = hn::Rebind<std::int64_t, DH>;
    using DU64 = hn::Rebind<std::uint64_t, DH>;
    using VD = hn::Vec<DD>;

    template <class V>
    static HWY_INLINE auto half(V v, int h)
    {
#if HWY_TARGET != HWY_SCALAR
        if constexpr (! kWhole)
        {
            const hn::Half<hn::DFromV<V>> dh;
            return h == 0 ? hn::LowerHalf(dh, v) : hn::UpperHalf(dh, v);
        }
        else
#endif
        {
            (void) h;
            return v;
        }
    }

    static HWY_INLINE VD widen(hn::Vec<D> v, int h) { return hn::PromoteTo(DD(), half(v, h)); }
    static HWY_INLINE hn::Vec<DI64> widen(hn::Vec<hn::RebindToSigned<D>> v, int h)
    {
        return hn::PromoteTo(DI64(), half(v, h));
    }
    static HWY_INLINE hn::Vec<DU64> widen(hn::Vec<hn::RebindToUnsigned<D>> v, int h)
    {
        return hn::PromoteTo(DU64(), half(v, h));
    }
    static HWY_INLINE hn::Mask<DD> widen(hn::Mask<D> m, int h)
    {
        const hn::RebindToSigned<D> di;
        return hn::MaskFromVec(hn::BitCast(DD(), widen(hn::BitCast(di, hn::VecFromMask(D(), m)), h)));
    }

    static HWY_INLINE hn::Vec<D> narrow(const VD (&y)[kHalves])
    {
#if HWY_TARGET != HWY_SCALAR
        if constexpr (! kWhole)
            return hn::Combine(D(), hn::DemoteTo(DH(), y[kHalves - 1]), hn::DemoteTo(DH(), y[0]));
        else
#endif
            return hn::DemoteTo(D(), y[0]);
    }
};

template <class D>
HWY_INLINE hn::Vec<D> fromBits(D d, std::uint32_t bits)
{
    return hn::BitCast(d, hn::Set(hn::RebindToSigned<D>(), static_cast<std::int32_t>(bits)));
}

template <class D>
HWY_INLINE hn::Mask<D> bitsBelow(D d, hn::Vec<hn::RebindToSigned<D>> bits, std::uint32_t limit)
{
    return hn::RebindMask(d, hn::Lt(bits, hn::Set(hn::RebindToSigned<D>(), static_cast<std::int32_t>(limit))));
}

// The same test of a magnitude a = |x| by a float comparison with the limit
// (a normal float): NaN is below no limit either way, and a subnormal below
// every one, read as zero or not.  One instruction where the integer
// comparison takes a minimum and an equality.
template <class D>
HWY_INLINE hn::Mask<D> magnitudeBelow(D d, hn::Vec<D> a, std::uint32_t limit)
{
    return hn::Lt(a, hn::Set(d, __builtin_bit_cast(float, limit)));
}

// What logf and log2f return for zero (-inf), +inf (itself), negative
// arguments and NaN (NaN, as (x - x) / (x - x) gives it), in place of y.
template <class D>
HWY_INLINE hn::Vec<D> logSpecials(D d, hn::Vec<D> x, hn::Vec<D> y)
{
    const hn::RebindToSigned<D> di;
    const auto ix = hn::BitCast(di, x);
    const auto invalid = hn::Or(hn::Lt(ix, hn::Zero(di)), hn::Gt(ix, hn::Set(di, 0x7f800000)));
    const auto nan = hn::IfThenElse(hn::IsNaN(x), hn::Sub(x, x), fromBits(d, 0xffc00000u));
    y = hn::IfThenElse(hn::RebindMask(d, invalid), nan, y);
    y = hn::IfThenElse(hn::RebindMask(d, hn::Eq(hn::Add(ix, ix), hn::Zero(di))), fromBits(d, 0xff800000u), y);
    return hn::IfThenElse(hn::RebindMask(d, hn::Eq(ix, hn::Set(di, 0x7f800000))), x, y);
}

// log1p(z / c - 1) + log c + k log 2 (log2: all over log 2) as glibc's
// logf and log2f evaluate it, for one register of doubles.
template <bool kBase2, class DD>
HWY_INLINE hn::Vec<DD> logPolynomial(DD dd, hn::Vec<DD> z, hn::Vec<DD> k, hn::Vec<DD> inverse, hn::Vec<DD> logOfCentre)
{
    const auto r = hn::MulAdd(z, inverse, hn::Set(dd, -1.0));
    const auto r2 = hn::Mul(r, r);
    if constexpr (kBase2)
    {
        const auto y0 = hn::Add(logOfCentre, k);
        auto p = hn::MulAdd(hn::Set(dd, 0x1.ecabf496832ep-2), r, hn::Set(dd, -0x1.715479ffae3dep-1));
        const auto q = hn::MulAdd(hn::Set(dd, 0x1.715475f35c8b8p0), r, y0);
        p = hn::MulAdd(hn::Set(dd, -0x1.712b6f70a7e4dp-2), r2, p);
        return hn::MulAdd(p, r2, q);
    }
    else
    {
        const auto y0 = hn::MulAdd(k, hn::Set(dd, 0x1.62e42fefa39efp-1), logOfCentre);
        auto p = hn::MulAdd(hn::Set(dd, 0x1.5575b0be00b6ap-2), r, hn::Set(dd, -0x1.ffffef20a4123p-2));
        p = hn::MulAdd(hn::Set(dd, -0x1.00ea348b88334p-2), r2, p);
        return hn::MulAdd(p, r2, hn::Add(y0, r));
    }
}

#if HWY_TARGET == HWY_AVX2
// A table of 16 32-bit words at eight indices by two permutes.
template <class DU>
HWY_INLINE hn::Vec<DU> lookupWords(DU du, const std::uint32_t* HWY_RESTRICT words, hn::Indices256<std::uint32_t> within,
                                   hn::Mask<DU> secondEight)
{
    return hn::IfThenElse(secondEight, hn::TableLookupLanes(hn::LoadU(du, words + 8), within),
                          hn::TableLookupLanes(hn::LoadU(du, words), within));
}

// logPolynomial over a whole AVX2 register: the table entries come from
// permutes (gathers take long to arrive, and the Newton steps that call
// log wait on each), paired into doubles by 32-bit unpacks.  Those pair
// lanes 0, 1, 4, 5 and 2, 3, 6, 7, so the words are looked up for the
// indices in that order: the pairs then come out in the order of the
// widened halves.
template <bool kBase2, class D>
HWY_INLINE hn::Vec<D> logarithmWhole(D d, hn::Vec<D> z, hn::Vec<D> k, hn::Vec<hn::RebindToSigned<D>> index)
{
    const hn::RebindToSigned<D> di;
    const hn::RebindToUnsigned<D> du;
    const hn::Half<D> dh;
    const hn::Rebind<double, decltype(dh)> dd;
    alignas(32) static constexpr std::int32_t kPairOrder[8] { 0, 1, 4, 5, 2, 3, 6, 7 };
    const auto paired = hn::TableLookupLanes(index, hn::SetTableIndices(di, kPairOrder));
    const auto within = hn::IndicesFromVec(du, hn::BitCast(du, hn::And(paired, hn::Set(di, 7))));
    const auto eight = hn::Set(di, 8);
    const auto secondEight = hn::RebindMask(du, hn::Eq(hn::And(paired, eight), eight));
    const auto& centre = kBase2 ? kLog2OfCentreWords : kLogOfCentreWords;
    const auto inverseLow = lookupWords(du, kLogInverseWords.low, within, secondEight);
    const auto inverseHigh = lookupWords(du, kLogInverseWords.high, within, secondEight);
    const auto centreLow = lookupWords(du, centre.low, within, secondEight);
    const auto centreHigh = lookupWords(du, centre.high, within, secondEight);
    const auto y0 = logPolynomial<kBase2>(dd, hn::PromoteTo(dd, hn::LowerHalf(dh, z)), hn::PromoteTo(dd, hn::LowerHalf(dh, k)),
                                          hn::BitCast(dd, hn::InterleaveLower(du, inverseLow, inverseHigh)),
                                          hn::BitCast(dd, hn::InterleaveLower(du, centreLow, centreHigh)));
    const auto y1 = logPolynomial<kBase2>(dd, hn::PromoteTo(dd, hn::UpperHalf(dh, z)), hn::PromoteTo(dd, hn::UpperHalf(dh, k)),
                                          hn::BitCast(dd, hn::InterleaveUpper(du, inverseLow, inverseHigh)),
                                          hn::BitCast(dd, hn::InterleaveUpper(du, centreLow, centreHigh)));
    return hn::Combine(d, hn::DemoteTo(dh, y1), hn::DemoteTo(dh, y0));
}

// logPolynomial for a register of four floats, all four widened into one
// AVX2 register of doubles: half the double work of two two-lane halves.
template <bool kBase2, class D>
HWY_INLINE hn::Vec<D> logarithmQuad(D d, hn::Vec<D> z, hn::Vec<D> k, hn::Vec<hn::RebindToSigned<D>> index)
{
    const hn::Rebind<double, D> dd;
    const auto i = hn::PromoteTo(hn::Rebind<std::int64_t, D>(), index);
    return hn::DemoteTo(d, logPolynomial<kBase2>(dd, hn::PromoteTo(dd, z), hn::PromoteTo(dd, k), hn::GatherIndex(dd, kLogInverse, i),
                                                 hn::GatherIndex(dd, kBase2 ? kLog2OfCentre : kLogOfCentre, i)));
}
#endif

// logf and log2f: x = 2^k z with z in [0x3f330000, 2 * that), z / c - 1 =
// r for the centre c of z's sixteenth of that range, and the logarithm
// log c + k log 2 + log1p(r) with a polynomial of degree 4 for log1p (its
// first coefficient 1), rounded once.
template <bool kBase2, class D>
HWY_INLINE hn::Vec<D> logarithm(D d, hn::Vec<D> x)
{
    using W = Wide<D>;
    const hn::RebindToSigned<D> di;
    const auto ix = hn::BitCast(di, x);
    // Positive normal arguments need neither the scaling nor the specials.
    const auto positiveNormal = hn::And(hn::Gt(ix, hn::Set(di, 0x007fffff)), hn::Lt(ix, hn::Set(di, 0x7f800000)));
    const bool ordinary = hn::AllTrue(di, positiveNormal);
    // Subnormals are scaled into the normal range first (negative
    // arguments too; their results are replaced).
    auto normal = ix;
    if (! ordinary)
    {
        const auto scaled = hn::Sub(hn::BitCast(di, hn::Mul(x, hn::Set(d, 0x1p23f))), hn::Set(di, 23 << 23));
        normal = hn::IfThenElse(hn::Lt(ix, hn::Set(di, 0x00800000)), scaled, ix);
    }
    const auto offset = hn::Sub(normal, hn::Set(di, 0x3f330000));
    const auto index = hn::And(hn::ShiftRight<19>(offset), hn::Set(di, 15));
    const auto k = hn::ConvertTo(d, hn::ShiftRight<23>(offset));
    const auto exponent = hn::And(offset, hn::Set(di, static_cast<std::int32_t>(0xff800000u)));
    const auto z = hn::BitCast(d, hn::Sub(normal, exponent));
    hn::Vec<D> y;
#if HWY_TARGET == HWY_AVX2
    if constexpr (hn::MaxLanes(D()) == 8)
        y = logarithmWhole<kBase2>(d, z, k, index);
    else if constexpr (hn::MaxLanes(D()) == 4)
        y = logarithmQuad<kBase2>(d, z, k, index);
    else
#endif
    {
        typename W::VD halves[W::kHalves];
        for (int h = 0; h < W::kHalves; ++h)
        {
            const typename W::DD dd;
            const auto i = W::widen(index, h);
            halves[h] = logPolynomial<kBase2>(dd, W::widen(z, h), W::widen(k, h), hn::GatherIndex(dd, kLogInverse, i),
                                              hn::GatherIndex(dd, kBase2 ? kLog2OfCentre : kLogOfCentre, i));
        }
        y = W::narrow(halves);
    }
    return ordinary ? y : logSpecials(d, x, y);
}

// expf's and exp2f's shared end: s 2^(r / 32) for s = 2^(k / 32) from the
// table and the bits ki of k + 1.5 2^52, the power by a cubic in r.
template <class DD>
HWY_INLINE hn::Vec<DD> exp2Scaled(DD dd, hn::Vec<DD> r, hn::Vec<hn::RebindToUnsigned<DD>> ki, double c0, double c1,
                                  double c2)
{
    const hn::RebindToUnsigned<DD> du;
    const hn::RebindToSigned<DD> di;
    const auto bits = hn::Add(hn::GatherIndex(du, kExp2Table, hn::BitCast(di, hn::And(ki, hn::Set(du, 31u)))),
                              hn::ShiftLeft<47>(ki));
    const auto z = hn::MulAdd(hn::Set(dd, c0), r, hn::Set(dd, c1));
    const auto r2 = hn::Mul(r, r);
    auto p = hn::MulAdd(hn::Set(dd, c2), r, hn::Set(dd, 1.0));
    p = hn::MulAdd(z, r2, p);
    return hn::Mul(p, hn::BitCast(dd, bits));
}

// expf (kBase2 false) and exp2f: 2^(k / 32) 2^(r / 32) with k the nearest
// integer to 32 x / ln 2 (32 x) found by adding 1.5 2^52, and the results
// glibc returns beyond the range (top 12 bits of |x| from 88 or 128 on).
template <bool kBase2, class D>
HWY_INLINE hn::Vec<D> exponential(D d, hn::Vec<D> x)
{
    using W = Wide<D>;
    constexpr double kScale = 0x1.71547652b82fep+0 * 32.0;
    constexpr double kC0 = 0x1.c6af84b912394p-5, kC1 = 0x1.ebfce50fac4f3p-3, kC2 = 0x1.62e42ff0c52d6p-1;
    typename W::VD y[W::kHalves];
    for (int h = 0; h < W::kHalves; ++h)
    {
        const typename W::DD dd;
        const hn::RebindToUnsigned<decltype(dd)> du;
        const auto xd = W::widen(x, h);
        if constexpr (kBase2)
        {
            const auto shift = hn::Set(dd, 0x1.8p+52 / 32.0);
            const auto kd = hn::Add(xd, shift);
            const auto r = hn::Sub(xd, hn::Sub(kd, shift));
            y[h] = exp2Scaled(dd, r, hn::BitCast(du, kd), kC0, kC1, kC2);
        }
        else
        {
            const auto scale = hn::Set(dd, kScale);
            const auto shift = hn::Set(dd, 0x1.8p+52);
            const auto kd = hn::MulAdd(scale, xd, shift);
            const auto r = hn::MulSub(scale, xd, hn::Sub(kd, shift));
            y[h] = exp2Scaled(dd, r, hn::BitCast(du, kd), kC0 / 32768.0, kC1 / 1024.0, kC2 / 32.0);
        }
    }
    auto e = W::narrow(y);

    const hn::RebindToSigned<D> di;
    const auto ix = hn::BitCast(di, x);
    // Below 128 (exp2f) or to 0x1.62e42ep6 (expf) in magnitude, NaN
    // excluded, none of the cases below applies.
    if (HWY_LIKELY(hn::AllTrue(d, magnitudeBelow(d, hn::Abs(x), kBase2 ? 0x43000000u : 0x42b17218u))))
        return e;
    const auto abstop = hn::And(hn::ShiftRight<20>(ix), hn::Set(di, 0x7ff));
    // Where the result may underflow glibc returns 0x1.4p-75f squared, taken
    // at run time: 2^-149, or zero where denormals are flushed.  The factor x
    // / x (1 there) only keeps the compiler from folding the product.
    const auto mayUnderflow = hn::Lt(x, hn::Set(d, kBase2 ? -149.0f : -0x1.9d1d9ep6f));
    if (! hn::AllFalse(d, mayUnderflow))
    {
        const auto factor = hn::Mul(hn::Set(d, 0x1.4p-75f), hn::Div(x, x));
        e = hn::IfThenElse(mayUnderflow, hn::Mul(factor, factor), e);
    }
    if constexpr (kBase2)
    {
        e = hn::IfThenElse(hn::Le(x, hn::Set(d, -150.0f)), hn::Zero(d), e);
        const auto beyond = hn::RebindMask(d, hn::Gt(abstop, hn::Set(di, 0x42f)));
        e = hn::IfThenElse(hn::And(beyond, hn::Gt(x, hn::Zero(d))), fromBits(d, 0x7f800000u), e);
    }
    else
    {
        e = hn::IfThenElse(hn::Lt(x, hn::Set(d, -0x1.9fe368p6f)), hn::Zero(d), e);
        e = hn::IfThenElse(hn::Gt(x, hn::Set(d, 0x1.62e42ep6f)), fromBits(d, 0x7f800000u), e);
    }
    e = hn::IfThenElse(hn::RebindMask(d, hn::Gt(abstop, hn::Set(di, 0x7f7))), hn::Add(x, x), e);
    return hn::IfThenElse(hn::RebindMask(d, hn::Eq(ix, hn::Set(di, static_cast<std::int32_t>(0xff800000u)))),
                          hn::Zero(d), e);
}

// sinf and cosf: x reduced by n quarter turns to [-pi/4, pi/4], by one
// multiply-subtract below 120 and by 4 / pi in fixed point above, then the
// sine or cosine polynomial by the parity of n (the cosine's for sinf at
// odd n), negated by the quadrant (n + the sign bit, above 120).
template <bool kCosine, class D>
HWY_INLINE hn::Vec<D> sineCosine(D d, hn::Vec<D> x)
{
    using W = Wide<D>;
    const hn::RebindToSigned<D> di;
    const hn::RebindToUnsigned<D> du;
    const auto ix = hn::BitCast(di, x);
    const auto abstop = hn::And(hn::ShiftRight<20>(ix), hn::Set(di, 0x7ff));
    const auto large = hn::Gt(abstop, hn::Set(di, 0x42e));
    const bool anyLarge = ! hn::AllFalse(di, large);

    // glibc's reduce_large: 4 / pi to 96 bits from the exponent on, times
    // the mantissa shifted by the exponent's low bits, in 2.62 fixed point.
    auto mantissa = hn::Zero(du);
    auto product0 = hn::Zero(du);
    auto word4 = hn::Zero(du);
    auto word8 = hn::Zero(du);
    const auto ux = hn::BitCast(du, x);
    if (anyLarge)
    {
        const auto index = hn::BitCast(di, hn::And(hn::ShiftRight<26>(ux), hn::Set(du, 15u)));
        const auto shift = hn::And(hn::ShiftRight<23>(ux), hn::Set(du, 7u));
        mantissa = hn::Or(hn::And(ux, hn::Set(du, 0xffffffu)), hn::Set(du, 0x800000u)) << shift;
        product0 = hn::Mul(mantissa, hn::GatherIndex(du, kFourOverPi, index));
        word4 = hn::GatherIndex(du, kFourOverPi + 4, index);
        word8 = hn::GatherIndex(du, kFourOverPi + 8, index);
    }

    typename W::VD y[W::kHalves];
    for (int h = 0; h < W::kHalves; ++h)
    {
        const typename W::DD dd;
        const typename W::DI di32;
        const typename W::DI64 di64;
        const typename W::DU64 du64;
        const auto xd = W::widen(x, h);
        const auto quarter = hn::ShiftRight<24>(
            hn::Add(hn::DemoteTo(di32, hn::Mul(xd, hn::Set(dd, 0x1.45F306DC9C883p+23))), hn::Set(di32, 0x800000)));
        auto xr = hn::NegMulAdd(hn::PromoteTo(dd, quarter), hn::Set(dd, 0x1.921FB54442D18p0), xd);
        auto n = hn::PromoteTo(di64, quarter);
        auto quadrant = n;
        if (anyLarge)
        {
#if HWY_TARGET == HWY_SCALAR
            const auto product1 = hn::MulEven(mantissa, word4);
            const auto product2 = hn::MulEven(mantissa, word8);
#else
            const hn::Repartition<std::uint32_t, decltype(du64)> du32;
            const auto m = hn::BitCast(du32, W::widen(mantissa, h));
            const auto product1 = hn::MulEven(m, hn::BitCast(du32, W::widen(word4, h)));
            const auto product2 = hn::MulEven(m, hn::BitCast(du32, W::widen(word8, h)));
#endif
            const auto high = hn::ShiftLeft<32>(W::widen(product0, h));
            auto fixed = hn::Add(hn::Or(hn::ShiftRight<32>(product2), high), product1);
            const auto nLarge = hn::ShiftRight<62>(hn::Add(fixed, hn::Set(du64, 1ull << 61)));
            fixed = hn::Sub(fixed, hn::ShiftLeft<62>(nLarge));
            const auto pi63 = hn::Set(dd, 0x1.921FB54442D18p-62);
            const auto xLarge = hn::Mul(hn::ConvertTo(dd, hn::BitCast(di64, fixed)), pi63);
            const auto sign = hn::ShiftRight<31>(W::widen(ux, h));
            const auto isLarge = W::widen(hn::RebindMask(d, large), h);
            const auto isLargeInteger = hn::RebindMask(di64, isLarge);
            xr = hn::IfThenElse(isLarge, xLarge, xr);
            n = hn::IfThenElse(isLargeInteger, hn::BitCast(di64, nLarge), n);
            quadrant = hn::IfThenElse(isLargeInteger, hn::BitCast(di64, hn::Add(nLarge, sign)), quadrant);
        }

        const auto x2 = hn::Mul(xr, xr);
        const auto x3 = hn::Mul(xr, x2);
        const auto s1 = hn::MulAdd(x2, hn::Set(dd, -0x1.994eb3774cf24p-13), hn::Set(dd, 0x1.1107605230bc4p-7));
        const auto x7 = hn::Mul(x3, x2);
        const auto sine = hn::MulAdd(x7, s1, hn::MulAdd(x3, hn::Set(dd, -0x1.555545995a603p-3), xr));
        const auto x4 = hn::Mul(x2, x2);
        const auto c2 = hn::MulAdd(x2, hn::Set(dd, 0x1.99343027bf8c3p-16), hn::Set(dd, -0x1.6c087e89a359dp-10));
        const auto c1 = hn::MulAdd(x2, hn::Set(dd, -0x1.ffffffd0c621cp-2), hn::Set(dd, 1.0));
        const auto x6 = hn::Mul(x4, x2);
        const auto cosine = hn::MulAdd(x6, c2, hn::MulAdd(x4, hn::Set(dd, 0x1.55553e1068f19p-5), c1));

        const auto zero = hn::Zero(di64);
        const auto odd = hn::Ne(hn::And(n, hn::Set(di64, 1)), zero);
        const auto useCosine = kCosine ? hn::Not(odd) : odd;
        const auto negateCosine = hn::Ne(hn::And(quadrant, hn::Set(di64, 2)), zero);
        const auto negateSine = hn::Ne(hn::And(hn::Add(quadrant, hn::Set(di64, 1)), hn::Set(di64, 2)), zero);
        const auto v = hn::IfThenElse(hn::RebindMask(dd, useCosine), cosine, sine);
        const auto negate
            = hn::RebindMask(dd, hn::Or(hn::And(useCosine, negateCosine), hn::AndNot(useCosine, negateSine)));
        y[h] = hn::IfThenElse(negate, hn::Neg(v), v);
    }
    auto result = W::narrow(y);
    const auto tiny = hn::RebindMask(d, hn::Lt(abstop, hn::Set(di, 0x398)));
    result = hn::IfThenElse(tiny, kCosine ? hn::Set(d, 1.0f) : x, result);
    return hn::IfThenElse(hn::RebindMask(d, hn::Gt(abstop, hn::Set(di, 0x7f7))), hn::Sub(x, x), result);
}

// expm1f's rational form in the reduced argument r: hxs = r r / 2 and the
// correction e from which its branches build e^r - 1.
template <class D>
HWY_INLINE hn::Vec<D> expm1Rational(D d, hn::Vec<D> r, hn::Vec<D>& hxs)
{
    const auto hfx = hn::Mul(hn::Set(d, 0.5f), r);
    hxs = hn::Mul(r, hfx);
    auto q = hn::Add(hn::Set(d, 4.0082177293e-06f), hn::Mul(hxs, hn::Set(d, -2.0109921195e-07f)));
    q = hn::Add(hn::Set(d, -7.9365076090e-05f), hn::Mul(hxs, q));
    q = hn::Add(hn::Set(d, 1.5873016091e-03f), hn::Mul(hxs, q));
    q = hn::Add(hn::Set(d, -3.3333335072e-02f), hn::Mul(hxs, q));
    const auto r1 = hn::Add(hn::Set(d, 1.0f), hn::Mul(hxs, q));
    const auto t3 = hn::Sub(hn::Set(d, 3.0f), hn::Mul(r1, hfx));
    return hn::Mul(hxs, hn::Div(hn::Sub(r1, t3), hn::Sub(hn::Set(d, 6.0f), hn::Mul(r, t3))));
}

// expm1f (fdlibm's, in float): x = k ln 2 + r with a correction c for the
// rounding of r, e^r - 1 by a rational form in r, and 2^k put back by the
// branch of k's range glibc takes.
template <class D>
HWY_INLINE hn::Vec<D> expm1(D d, hn::Vec<D> x)
{
    const hn::RebindToSigned<D> di;
    const auto ix = hn::BitCast(di, x);
    const auto hx = hn::And(ix, hn::Set(di, 0x7fffffff));
    const auto negative = hn::RebindMask(d, hn::Lt(ix, hn::Zero(di)));
    const auto one = hn::Set(d, 1.0f);
    const auto half = hn::Set(d, 0.5f);
    const auto ln2Hi = hn::Set(d, 6.9313812256e-01f);
    const auto ln2Lo = hn::Set(d, 9.0580006145e-06f);

    // Reduction: k = +-1 below 1.5 ln 2, else the rounded x / ln 2; none
    // below 0.5 ln 2.  fdlibm spells out hi = x -+ ln2Hi and lo = +-ln2Lo for
    // k = +-1 and hi = x, lo = 0 for k = 0: the products with t = k are
    // exact, so one formula rounds as all three do.
    const auto a = hn::Abs(x);
    const auto reduced = hn::Not(magnitudeBelow(d, a, 0x3eb17218u + 1u));
    const auto nearOne = magnitudeBelow(d, a, 0x3F851592u);
    const auto rounding = hn::IfThenElse(negative, hn::Neg(half), half);
    // k truncated as a float, not converted to an integer and back: the same
    // value below 2^31, and k the same everywhere.
    const auto tFar = hn::Trunc(hn::Add(hn::Mul(hn::Set(d, 1.4426950216e+00f), x), rounding));
    const auto tNear = hn::IfThenElse(negative, hn::Neg(one), one);
    const auto t = hn::IfThenElseZero(reduced, hn::IfThenElse(nearOne, tNear, tFar));
    const auto k = hn::ConvertTo(di, t);
    const auto hi = hn::Sub(x, hn::Mul(t, ln2Hi));
    const auto lo = hn::Mul(t, ln2Lo);
    const auto r = hn::Sub(hi, lo);
    const auto c = hn::Sub(hn::Sub(hi, r), lo);

    hn::Vec<D> hxs;
    auto e = expm1Rational(d, r, hxs);
    const auto unreduced = hn::Sub(r, hn::Sub(hn::Mul(r, e), hxs));
    e = hn::Sub(hn::Sub(hn::Mul(r, hn::Sub(e, c)), c), hxs);

    const auto exponent = hn::ShiftLeft<23>(k);
    const auto two = hn::Set(d, 2.0f);
    const auto minusOne = hn::Sub(hn::Mul(half, hn::Sub(r, e)), half);
    const auto wide = hn::Sub(hn::BitCast(d, hn::Add(hn::BitCast(di, hn::Sub(one, hn::Sub(e, r))), exponent)), one);
    const auto twoToMinusK = hn::BitCast(d, hn::ShiftLeft<23>(hn::Sub(hn::Set(di, 0x7f), k)));
    const auto middleMantissa = hn::Sub(hn::Sub(one, twoToMinusK), hn::Sub(e, r));
    const auto middle = hn::BitCast(d, hn::Add(hn::BitCast(di, middleMantissa), exponent));

    auto y = wide;
    // k from 23 on needs x beyond 22.5 ln 2 (tanh's arguments seldom are),
    // and k = 1 a positive x below 1.5 ln 2 (tanh's never are): those
    // branches are left out when no lane takes them.
    const auto aboveMiddle = hn::Gt(k, hn::Set(di, 22));
    if (! hn::AllFalse(di, aboveMiddle))
    {
        const auto upperMantissa = hn::Add(hn::Sub(r, hn::Add(e, twoToMinusK)), one);
        const auto upper = hn::BitCast(d, hn::Add(hn::BitCast(di, upperMantissa), exponent));
        y = hn::IfThenElse(hn::RebindMask(d, hn::And(aboveMiddle, hn::Lt(k, hn::Set(di, 57)))), upper, y);
    }
    y = hn::IfThenElse(hn::RebindMask(d, hn::And(hn::Gt(k, hn::Set(di, 1)), hn::Lt(k, hn::Set(di, 23)))), middle, y);
    const auto kIsOne = hn::Eq(k, hn::Set(di, 1));
    if (! hn::AllFalse(di, kIsOne))
    {
        const auto plusOne = hn::IfThenElse(hn::Lt(r, hn::Set(d, -0.25f)),
                                            hn::Mul(hn::Neg(two), hn::Sub(e, hn::Add(r, half))),
                                            hn::Add(one, hn::Mul(two, hn::Sub(r, e))));
        y = hn::IfThenElse(hn::RebindMask(d, kIsOne), plusOne, y);
    }
    y = hn::IfThenElse(hn::RebindMask(d, hn::Eq(k, hn::Set(di, -1))), minusOne, y);
    y = hn::IfThenElse(hn::RebindMask(d, hn::Eq(k, hn::Zero(di))), unreduced, y);
    // From 2^-25 to 27 ln 2 in magnitude (NaN excluded) that is the result.
    if (HWY_LIKELY(hn::AllTrue(d, hn::AndNot(magnitudeBelow(d, a, 0x33000000u), magnitudeBelow(d, a, 0x4195b844u)))))
        return y;
    // x itself below 2^-25, as x - (t - (1e30 + x)) with t = 1e30 + x gives it
    // (zero for a subnormal x where denormals are flushed).
    const auto huge = hn::Add(hn::Set(d, 1.0e+30f), x);
    y = hn::IfThenElse(bitsBelow(d, hx, 0x33000000u), hn::Sub(x, hn::Sub(huge, huge)), y);

    // From 27 ln 2 on: -1 below, and +inf, -inf, overflow and NaN.
    const auto beyond = hn::Not(bitsBelow(d, hx, 0x4195b844u));
    y = hn::IfThenElse(hn::And(beyond, negative), hn::Neg(one), y);
    const auto top = hn::Not(bitsBelow(d, hx, 0x42b17218u));
    y = hn::IfThenElse(hn::AndNot(negative, top), fromBits(d, 0x7f800000u), y);
    const auto infinite = hn::RebindMask(d, hn::Eq(hx, hn::Set(di, 0x7f800000)));
    y = hn::IfThenElse(infinite, hn::IfThenElse(negative, hn::Neg(one), x), y);
    return hn::IfThenElse(hn::IsNaN(x), hn::Add(x, x), y);
}

// expm1f's branch below 0.5 ln 2 (k = 0, no reduction) for x from +0 on,
// with its x below 2^-25: what expm1 returns there.
template <class D>
HWY_INLINE hn::Vec<D> expm1Unreduced(D d, hn::Vec<D> x)
{
    hn::Vec<D> hxs;
    const auto e = expm1Rational(d, x, hxs);
    const auto y = hn::Sub(x, hn::Sub(hn::Mul(x, e), hxs));
    const auto huge = hn::Add(hn::Set(d, 1.0e+30f), x);
    return hn::IfThenElse(magnitudeBelow(d, x, 0x33000000u), hn::Sub(x, hn::Sub(huge, huge)), y);
}

// tanhf (fdlibm's): 1 - 2 / (e^2|x| - 1 + 2) from 1 on, -t / (t + 2) with t =
// e^-2|x| - 1 below, the sign put back; +-1 from 22 on, x below 2^-55.
template <class D>
HWY_INLINE hn::Vec<D> tanh(D d, hn::Vec<D> x)
{
    const hn::RebindToSigned<D> di;
    const auto ix = hn::BitCast(di, x);
    const auto ax = hn::And(ix, hn::Set(di, 0x7fffffff));
    const auto one = hn::Set(d, 1.0f);
    const auto two = hn::Set(d, 2.0f);
    const auto a = hn::Abs(x);
    const auto atLeastOne = hn::Not(magnitudeBelow(d, a, 0x3f800000u));
    const auto twice = hn::Mul(two, a);
    const auto t = expm1(d, hn::IfThenElse(atLeastOne, twice, hn::Neg(twice)));
    const auto q = hn::Div(hn::IfThenElse(atLeastOne, two, hn::Neg(t)), hn::Add(t, two));
    auto z = hn::IfThenElse(atLeastOne, hn::Sub(one, q), q);
    const auto negative = hn::RebindMask(d, hn::Lt(ix, hn::Zero(di)));
    // From 2^-55 to 22 in magnitude (NaN excluded) only the sign is left.
    if (HWY_LIKELY(hn::AllTrue(d, hn::AndNot(magnitudeBelow(d, a, 0x24000000u), magnitudeBelow(d, a, 0x41b00000u)))))
        return hn::IfThenElse(negative, hn::Neg(z), z);
    z = hn::IfThenElse(bitsBelow(d, ax, 0x41b00000u), z, one);
    z = hn::IfThenElse(negative, hn::Neg(z), z);
    z = hn::IfThenElse(bitsBelow(d, ax, 0x24000000u), hn::Mul(x, hn::Add(one, x)), z);
    const auto infinite = hn::RebindMask(d, hn::Eq(ax, hn::Set(di, 0x7f800000)));
    z = hn::IfThenElse(infinite, hn::IfThenElse(negative, hn::Neg(one), one), z);
    return hn::IfThenElse(hn::IsNaN(x), hn::Add(x, x), z);
}

// coshf below ln 2 / 2, where expm1 takes its unreduced branch alone, for
// a = |x|.
template <class D>
HWY_INLINE hn::Vec<D> coshNearZero(D d, hn::Vec<D> a)
{
    const auto one = hn::Set(d, 1.0f);
    const auto t = expm1Unreduced(d, a);
    const auto w = hn::Add(one, t);
    const auto s = hn::Add(one, hn::Div(hn::Mul(t, t), hn::Add(w, w)));
    return hn::IfThenElse(magnitudeBelow(d, a, 0x24000000u), one, s);
}

// coshf (fdlibm's, through glibc's expm1f and expf): 1 + t^2 / (2 (1 + t))
// with t = e^|x| - 1 below ln 2 / 2, (e + 1 / e) / 2 below 22, e / 2 on to
// the overflow of e and (e^(|x|/2) / 2) e^(|x|/2) beyond.
template <class D>
HWY_INLINE hn::Vec<D> cosh(D d, hn::Vec<D> x)
{
    const hn::RebindToSigned<D> di;
    const auto ix = hn::And(hn::BitCast(di, x), hn::Set(di, 0x7fffffff));
    const auto a = hn::Abs(x);
    const auto half = hn::Set(d, 0.5f);
    const auto small = magnitudeBelow(d, a, 0x3eb17218u);
    if (hn::AllTrue(d, small))
        return coshNearZero(d, a);
    // Below 22 (NaN excluded) the exponential's own range is all there is.
    const bool ordinary = hn::AllTrue(d, magnitudeBelow(d, a, 0x41b00000u));
    hn::Vec<D> y;
    if (HWY_LIKELY(ordinary))
    {
        const auto e = exponential<false>(d, a);
        y = hn::Add(hn::Mul(half, e), hn::Div(half, e));
    }
    else
    {
        const auto halfArgument = hn::Not(bitsBelow(d, ix, 0x42b17180u));
        const auto e = exponential<false>(d, hn::IfThenElse(halfArgument, hn::Mul(half, a), a));
        y = hn::Add(hn::Mul(half, e), hn::Div(half, e));
        y = hn::IfThenElse(bitsBelow(d, ix, 0x41b00000u), y, hn::Mul(half, e));
        y = hn::IfThenElse(halfArgument, hn::Mul(hn::Mul(half, e), e), y);
        y = hn::IfThenElse(hn::Not(bitsBelow(d, ix, 0x42b2d4fcu + 1u)), fromBits(d, 0x7f800000u), y);
    }
    if (! hn::AllFalse(d, small))
        y = hn::IfThenElse(small, coshNearZero(d, a), y);
    return ordinary ? y : hn::IfThenElse(hn::IsNaN(x), hn::Mul(x, x), y);
}

// log1pf (fdlibm's): 1 + x = 2^k (1 + f) with f in [sqrt(2)/2 - 1,
// sqrt(2) - 1] and a correction c for the rounding of 1 + x, log(1 + f) from
// s = f / (2 + f) by a polynomial in s^2, or directly where x or f is small.
template <class D>
HWY_INLINE hn::Vec<D> log1p(D d, hn::Vec<D> x)
{
    const hn::RebindToSigned<D> di;
    const auto hx = hn::BitCast(di, x);
    const auto ax = hn::And(hx, hn::Set(di, 0x7fffffff));
    const auto one = hn::Set(d, 1.0f);
    const auto half = hn::Set(d, 0.5f);
    const auto ln2Hi = hn::Set(d, 6.9313812256e-01f);
    const auto ln2Lo = hn::Set(d, 9.0580006145e-06f);

    // Below 0.41422: -1 and beyond, tiny x, and k = 0 from -0.2929 on.
    const auto lowRange = bitsBelow(d, hx, 0x3ed413d7u);
    const auto smallNegative = hn::Lt(hx, hn::Set(di, static_cast<std::int32_t>(0xbe95f620u)));
    const auto unscaled = hn::And(lowRange, hn::RebindMask(d, hn::Or(hn::Gt(hx, hn::Zero(di)), smallNegative)));

    // 1 + x (or x itself from 2^53 on) split into 2^k and its mantissa.
    const auto sum = hn::Add(one, x);
    const auto huge = hn::Not(bitsBelow(d, hx, 0x5a000000u));
    const auto u = hn::IfThenElse(huge, x, sum);
    const auto hu = hn::BitCast(di, u);
    auto k = hn::Sub(hn::ShiftRight<23>(hu), hn::Set(di, 127));
    const auto lost = hn::IfThenElse(hn::RebindMask(d, hn::Gt(k, hn::Zero(di))), hn::Sub(one, hn::Sub(sum, x)),
                                     hn::Sub(x, hn::Sub(sum, one)));
    const auto correction = hn::Div(lost, sum);
    const auto c = hn::IfThenZeroElse(huge, correction);
    const auto mantissa = hn::And(hu, hn::Set(di, 0x007fffff));
    const auto belowRoot2 = hn::Lt(mantissa, hn::Set(di, 0x3504f7));
    const auto unitExponent = hn::IfThenElse(belowRoot2, hn::Set(di, 0x3f800000), hn::Set(di, 0x3f000000));
    const auto normalised = hn::BitCast(d, hn::Or(mantissa, unitExponent));
    k = hn::IfThenElse(belowRoot2, k, hn::Add(k, hn::Set(di, 1)));
    auto huRest = hn::IfThenElse(belowRoot2, mantissa, hn::ShiftRight<2>(hn::Sub(hn::Set(di, 0x00800000), mantissa)));

    const auto f = hn::IfThenElse(unscaled, x, hn::Sub(normalised, one));
    k = hn::IfThenZeroElse(hn::RebindMask(di, unscaled), k);
    huRest = hn::IfThenElse(hn::RebindMask(di, unscaled), hn::Set(di, 1), huRest);
    const auto kf = hn::ConvertTo(d, k);
    const auto hfsq = hn::Mul(hn::Mul(half, f), f);
    const auto kLo = hn::Add(hn::Mul(kf, ln2Lo), c);
    const auto kHi = hn::Mul(kf, ln2Hi);
    const auto kIsZero = hn::RebindMask(d, hn::Eq(k, hn::Zero(di)));

    const auto s = hn::Div(f, hn::Add(hn::Set(d, 2.0f), f));
    const auto z = hn::Mul(s, s);
    auto p = hn::Add(hn::Set(d, 1.5313838422e-01f), hn::Mul(z, hn::Set(d, 1.4798198640e-01f)));
    p = hn::Add(hn::Set(d, 1.8183572590e-01f), hn::Mul(z, p));
    p = hn::Add(hn::Set(d, 2.2222198546e-01f), hn::Mul(z, p));
    p = hn::Add(hn::Set(d, 2.8571429849e-01f), hn::Mul(z, p));
    p = hn::Add(hn::Set(d, 4.0000000596e-01f), hn::Mul(z, p));
    p = hn::Add(hn::Set(d, 6.6666668653e-01f), hn::Mul(z, p));
    const auto rr = hn::Mul(z, p);
    const auto sr = hn::Mul(s, hn::Add(hfsq, rr));
    auto y = hn::IfThenElse(kIsZero, hn::Sub(f, hn::Sub(hfsq, sr)),
                            hn::Sub(kHi, hn::Sub(hn::Sub(hfsq, hn::Add(sr, kLo)), f)));

    // |f| < 2^-20: a quadratic, or k ln 2 alone where f is 0.
    const auto fSmall = hn::RebindMask(d, hn::Eq(huRest, hn::Zero(di)));
    if (! hn::AllFalse(d, fSmall))
    {
        const auto rSmall = hn::Mul(hfsq, hn::Sub(one, hn::Mul(hn::Set(d, static_cast<float>(0.66666666666666666)), f)));
        auto ySmall = hn::IfThenElse(kIsZero, hn::Sub(f, rSmall), hn::Sub(kHi, hn::Sub(hn::Sub(rSmall, kLo), f)));
        const auto kLn2 = hn::Add(kHi, hn::Add(c, hn::Mul(kf, ln2Lo)));
        ySmall = hn::IfThenElse(hn::Eq(f, hn::Zero(d)), hn::IfThenZeroElse(kIsZero, kLn2), ySmall);
        y = hn::IfThenElse(fSmall, ySmall, y);
    }

    // The early returns: tiny x, -1 and below, +inf and NaN.
    const auto tiny = hn::And(lowRange, bitsBelow(d, ax, 0x31000000u));
    const auto minusOneOrBelow = hn::And(lowRange, hn::Not(bitsBelow(d, ax, 0x3f800000u)));
    const auto infiniteOrNaN = hn::Not(bitsBelow(d, hx, 0x7f800000u));
    if (hn::AllFalse(d, hn::Or(hn::Or(tiny, minusOneOrBelow), infiniteOrNaN)))
        return y;
    y = hn::IfThenElse(infiniteOrNaN, hn::Add(x, x), y);
    const auto quadratic = hn::Sub(x, hn::Mul(hn::Mul(x, x), half));
    y = hn::IfThenElse(tiny, hn::IfThenElse(bitsBelow(d, ax, 0x24800000u), x, quadratic), y);
    const auto invalid = hn::IfThenElse(hn::Eq(x, hn::Set(d, -1.0f)), fromBits(d, 0xff800000u),
                                        hn::IfThenElse(hn::IsNaN(x), hn::Sub(x, x), fromBits(d, 0xffc00000u)));
    return hn::IfThenElse(minusOneOrBelow, invalid, y);
}
} // namespace libm

// The functions above over all registers of a Lanes value.
#define OSMERIN_LANES_LIBM(name, expr)                                                                            \
    template <size_t N>                                                                                            \
    HWY_INLINE Lanes<N> name(const Lanes<N>& a)                                                                    \
    {                                                                                                              \
        using D = typename Lanes<N>::D;                                                                            \
        Lanes<N> r;                                                                                                \
        for (size_t p = 0; p < Lanes<N>::kParts; ++p)                                                              \
            r.v[p] = (expr);                                                                                       \
        return r;                                                                                                  \
    }

OSMERIN_LANES_LIBM(logLibm, (libm::logarithm<false>(D(), a.v[p])))
OSMERIN_LANES_LIBM(log2Libm, (libm::logarithm<true>(D(), a.v[p])))
OSMERIN_LANES_LIBM(log1pLibm, (libm::log1p(D(), a.v[p])))
OSMERIN_LANES_LIBM(expLibm, (libm::exponential<false>(D(), a.v[p])))
OSMERIN_LANES_LIBM(exp2Libm, (libm::exponential<true>(D(), a.v[p])))
OSMERIN_LANES_LIBM(expm1Libm, (libm::expm1(D(), a.v[p])))
OSMERIN_LANES_LIBM(tanhLibm, (libm::tanh(D(), a.v[p])))
OSMERIN_LANES_LIBM(coshLibm, (libm::cosh(D(), a.v[p])))
OSMERIN_LANES_LIBM(sinLibm, (libm::sineCosine<false>(D(), a.v[p])))
OSMERIN_LANES_LIBM(cosLibm, (libm::sineCosine<true>(D(), a.v[p])))

#undef OSMERIN_LANES_LIBM

// osmerin::lnCosh (dsp/Antiderivative.h) lane by lane, bit for bit: the
// library's log of its cosh up to 10, the asymptote beyond.  coshf's two
// builds differ only at +-32.5, so this is the same on every target.
// lnCoshFromLog takes the log of the cosh already worked out, for a caller
// that interleaves those calls with others.
template <size_t N>
HWY_INLINE Lanes<N> lnCoshFromLog(const Lanes<N>& v, const Lanes<N>& logCosh)
{
    const Lanes<N> a = abs(v);
    return select(a <= Lanes<N>::broadcast(10.0f), logCosh, a - Lanes<N>::broadcast(0.693147182f));
}

template <size_t N>
HWY_INLINE Lanes<N> lnCoshLibm(const Lanes<N>& v)
{
    return lnCoshFromLog(v, logLibm(coshLibm(v)));
}

// glibc's exp in double precision, for lanes of doubles: x = k ln 2 / 128 +
// r, 2^(k / 128) as a scale and its tail from glibc's table, e^r - 1 by a
// quartic, and 1 + x below 2^-54. Its multiply-adds fuse where the
// library's FMA build does (see above); from 512 on (overflow, infinities,
// NaN) each lane takes the library's function.
namespace libm
{
inline constexpr std::uint64_t kExpTable[256] {
    0x0000000000000000, 0x3ff0000000000000, 0x3c9b3b4f1a88bf6e, 0x3feff63da9fb3335,
    0xbc7160139cd8dc5d, 0x3fefec9a3e778061, 0xbc905e7a108766d1, 0x3fefe315e86e7f85,
    0x3c8cd2523567f613, 0x3fefd9b0d3158574, 0xbc8bce8023f98efa, 0x3fefd06b29ddf6de,
    0x3c60f74e61e6c861, 0x3fefc74518759bc8, 0x3c90a3e45b33d399, 0x3fefbe3ecac6f383,
    0x3c979aa65d837b6d, 0x3fefb5586cf9890f, 0x3c8eb51a92fdeffc, 0x3fefac922b7247f7,
    0x3c3ebe3d702f9cd1, 0x3fefa3ec32d3d1a2, 0xbc6a033489906e0b, 0x3fef9b66affed31b,
    0xbc9556522a2fbd0e, 0x3fef9301d0125b51, 0xbc5080ef8c4eea55, 0x3fef8abdc06c31cc,
    0xbc91c923b9d5f416, 0x3fef829aaea92de0, 0x3c80d3e3e95c55af, 0x3fef7a98c8a58e51,
    0xbc801b15eaa59348, 0x3fef72b83c7d517b, 0xbc8f1ff055de323d, 0x3fef6af9388c8dea,
    0x3c8b898c3f1353bf, 0x3fef635beb6fcb75, 0xbc96d99c7611eb26, 0x3fef5be084045cd4,
    0x3c9aecf73e3a2f60, 0x3fef54873168b9aa, 0xbc8fe782cb86389d, 0x3fef4d5022fcd91d,
    0x3c8a6f4144a6c38d, 0x3fef463b88628cd6, 0x3c807a05b0e4047d, 0x3fef3f49917ddc96,
    0x3c968efde3a8a894, 0x3fef387a6e756238, 0x3c875e18f274487d, 0x3fef31ce4fb2a63f,
    0x3c80472b981fe7f2, 0x3fef2b4565e27cdd, 0xbc96b87b3f71085e, 0x3fef24dfe1f56381,
    0x3c82f7e16d09ab31, 0x3fef1e9df51fdee1, 0xbc3d219b1a6fbffa, 0x3fef187fd0dad990,
    0x3c8b3782720c0ab4, 0x3fef1285a6e4030b, 0x3c6e149289cecb8f, 0x3fef0cafa93e2f56,
    0x3c834d754db0abb6, 0x3fef06fe0a31b715, 0x3c864201e2ac744c, 0x3fef0170fc4cd831,
    0x3c8fdd395dd3f84a, 0x3feefc08b26416ff, 0xbc86a3803b8e5b04, 0x3feef6c55f929ff1,
    0xbc924aedcc4b5068, 0x3feef1a7373aa9cb, 0xbc9907f81b512d8e, 0x3feeecae6d05d866,
    0xbc71d1e83e9436d2, 0x3feee7db34e59ff7, 0xbc991919b3ce1b15, 0x3feee32dc313a8e5,
    0x3c859f48a72a4c6d, 0x3feedea64c123422, 0xbc9312607a28698a, 0x3feeda4504ac801c,
    0xbc58a78f4817895b, 0x3feed60a21f72e2a, 0xbc7c2c9b67499a1b, 0x3feed1f5d950a897,
    0x3c4363ed60c2ac11, 0x3feece086061892d, 0x3c9666093b0664ef, 0x3feeca41ed1d0057,
    0x3c6ecce1daa10379, 0x3feec6a2b5c13cd0, 0x3c93ff8e3f0f1230, 0x3feec32af0d7d3de,
    0x3c7690cebb7aafb0, 0x3feebfdad5362a27, 0x3c931dbdeb54e077, 0x3feebcb299fddd0d,
    0xbc8f94340071a38e, 0x3feeb9b2769d2ca7, 0xbc87deccdc93a349, 0x3feeb6daa2cf6642,
    0xbc78dec6bd0f385f, 0x3feeb42b569d4f82, 0xbc861246ec7b5cf6, 0x3feeb1a4ca5d920f,
    0x3c93350518fdd78e, 0x3feeaf4736b527da, 0x3c7b98b72f8a9b05, 0x3feead12d497c7fd,
    0x3c9063e1e21c5409, 0x3feeab07dd485429, 0x3c34c7855019c6ea, 0x3feea9268a5946b7,
    0x3c9432e62b64c035, 0x3feea76f15ad2148, 0xbc8ce44a6199769f, 0x3feea5e1b976dc09,
    0xbc8c33c53bef4da8, 0x3feea47eb03a5585, 0xbc845378892be9ae, 0x3feea34634ccc320,
    0xbc93cedd78565858, 0x3feea23882552225, 0x3c5710aa807e1964, 0x3feea155d44ca973,
    0xbc93b3efbf5e2228, 0x3feea09e667f3bcd, 0xbc6a12ad8734b982, 0x3feea012750bdabf,
    0xbc6367efb86da9ee, 0x3fee9fb23c651a2f, 0xbc80dc3d54e08851, 0x3fee9f7df9519484,
    0xbc781f647e5a3ecf, 0x3fee9f75e8ec5f74, 0xbc86ee4ac08b7db0, 0x3fee9f9a48a58174,
    0xbc8619321e55e68a, 0x3fee9feb564267c9, 0x3c909ccb5e09d4d3, 0x3feea0694fde5d3f,
    0xbc7b32dcb94da51d, 0x3feea11473eb0187, 0x3c94ecfd5467c06b, 0x3feea1ed0130c132,
    0x3c65ebe1abd66c55, 0x3feea2f336cf4e62, 0xbc88a1c52fb3cf42, 0x3feea427543e1a12,
    0xbc9369b6f13b3734, 0x3feea589994cce13, 0xbc805e843a19ff1e, 0x3feea71a4623c7ad,
    0xbc94d450d872576e, 0x3feea8d99b4492ed, 0x3c90ad675b0e8a00, 0x3feeaac7d98a6699,
    0x3c8db72fc1f0eab4, 0x3feeace5422aa0db, 0xbc65b6609cc5e7ff, 0x3feeaf3216b5448c,
    0x3c7bf68359f35f44, 0x3feeb1ae99157736, 0xbc93091fa71e3d83, 0x3feeb45b0b91ffc6,
    0xbc5da9b88b6c1e29, 0x3feeb737b0cdc5e5, 0xbc6c23f97c90b959, 0x3feeba44cbc8520f,
    0xbc92434322f4f9aa, 0x3feebd829fde4e50, 0xbc85ca6cd7668e4b, 0x3feec0f170ca07ba,
    0x3c71affc2b91ce27, 0x3feec49182a3f090, 0x3c6dd235e10a73bb, 0x3feec86319e32323,
    0xbc87c50422622263, 0x3feecc667b5de565, 0x3c8b1c86e3e231d5, 0x3feed09bec4a2d33,
    0xbc91bbd1d3bcbb15, 0x3feed503b23e255d, 0x3c90cc319cee31d2, 0x3feed99e1330b358,
    0x3c8469846e735ab3, 0x3feede6b5579fdbf, 0xbc82dfcd978e9db4, 0x3feee36bbfd3f37a,
    0x3c8c1a7792cb3387, 0x3feee89f995ad3ad, 0xbc907b8f4ad1d9fa, 0x3feeee07298db666,
    0xbc55c3d956dcaeba, 0x3feef3a2b84f15fb, 0xbc90a40e3da6f640, 0x3feef9728de5593a,
    0xbc68d6f438ad9334, 0x3feeff76f2fb5e47, 0xbc91eee26b588a35, 0x3fef05b030a1064a,
    0x3c74ffd70a5fddcd, 0x3fef0c1e904bc1d2, 0xbc91bdfbfa9298ac, 0x3fef12c25bd71e09,
    0x3c736eae30af0cb3, 0x3fef199bdd85529c, 0x3c8ee3325c9ffd94, 0x3fef20ab5fffd07a,
    0x3c84e08fd10959ac, 0x3fef27f12e57d14b, 0x3c63cdaf384e1a67, 0x3fef2f6d9406e7b5,
    0x3c676b2c6c921968, 0x3fef3720dcef9069, 0xbc808a1883ccb5d2, 0x3fef3f0b555dc3fa,
    0xbc8fad5d3ffffa6f, 0x3fef472d4a07897c, 0xbc900dae3875a949, 0x3fef4f87080d89f2,
    0x3c74a385a63d07a7, 0x3fef5818dcfba487, 0xbc82919e2040220f, 0x3fef60e316c98398,
    0x3c8e5a50d5c192ac, 0x3fef69e603db3285, 0x3c843a59ac016b4b, 0x3fef7321f301b460,
    0xbc82d52107b43e1f, 0x3fef7c97337b9b5f, 0xbc892ab93b470dc9, 0x3fef864614f5a129,
    0x3c74b604603a88d3, 0x3fef902ee78b3ff6, 0x3c83c5ec519d7271, 0x3fef9a51fbc74c83,
    0xbc8ff7128fd391f0, 0x3fefa4afa2a490da, 0xbc8dae98e223747d, 0x3fefaf482d8e67f1,
    0x3c8ec3bc41aa2008, 0x3fefba1bee615a27, 0x3c842b94c3a9eb32, 0x3fefc52b376bba97,
    0x3c8a64a931d185ee, 0x3fefd0765b6e4540, 0xbc8e37bae43be3ed, 0x3fefdbfdad9cbe14,
    0x3c77893b4d91cd9d, 0x3fefe7c1819e90d8, 0x3c5305c14160cc89, 0x3feff3c22b8f71f1
};
} // namespace libm

template <class DD>
HWY_INLINE hn::Vec<DD> expLibm(DD dd, hn::Vec<DD> x)
{
    const hn::RebindToUnsigned<DD> du;
    const hn::RebindToSigned<DD> di;
    const auto shift = hn::Set(dd, 0x1.8p52);
    const auto shifted = hn::MulAdd(x, hn::Set(dd, 0x1.71547652b82fep0 * 128.0), shift);
    const auto ki = hn::BitCast(du, shifted);
    const auto kd = hn::Sub(shifted, shift);
    auto r = hn::MulAdd(kd, hn::Set(dd, -0x1.62e42fefa0000p-8), x);
    r = hn::MulAdd(kd, hn::Set(dd, -0x1.cf79abc9e3b3ap-47), r);
    const auto index = hn::BitCast(di, hn::ShiftLeft<1>(hn::And(ki, hn::Set(du, 127u))));
    const auto tail = hn::BitCast(dd, hn::GatherIndex(du, libm::kExpTable, index));
    const auto scaleBits = hn::GatherIndex(du, libm::kExpTable + 1, index);
    const auto scale = hn::BitCast(dd, hn::Add(scaleBits, hn::ShiftLeft<45>(ki)));
    const auto r2 = hn::Mul(r, r);
    const auto low = hn::MulAdd(r, hn::Set(dd, 0x1.555555555543cp-3), hn::Set(dd, 0x1.ffffffffffdbdp-2));
    const auto high = hn::MulAdd(r, hn::Set(dd, 0x1.1111167a4d017p-7), hn::Set(dd, 0x1.55555cf172b91p-5));
    const auto tmp = hn::MulAdd(hn::Mul(r2, r2), high, hn::MulAdd(low, r2, hn::Add(tail, r)));
    const auto y = hn::MulAdd(scale, tmp, scale);

    const auto abstop = hn::BitCast(di, hn::And(hn::ShiftRight<52>(hn::BitCast(du, x)), hn::Set(du, 0x7ffu)));
    const auto tiny = hn::Lt(abstop, hn::Set(di, 0x3c9));
    const auto fast = hn::Lt(abstop, hn::Set(di, 0x408));
    const auto result = hn::IfThenElse(hn::RebindMask(dd, tiny), hn::Add(hn::Set(dd, 1.0), x), y);
    if (HWY_LIKELY(hn::AllTrue(di, fast)))
        return result;
    alignas(64) double xs[HWY_MAX_BYTES / sizeof(double)], ys[HWY_MAX_BYTES / sizeof(double)];
    hn::StoreU(x, dd, xs);
    hn::StoreU(result, dd, ys);
    for (size_t i = 0; i < hn::Lanes(dd); ++i)
        if (! (std::abs(xs[i]) < 512.0))
            ys[i] = std::exp(xs[i]);
    return hn::LoadU(dd, ys);
}

} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif
