#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

// Fast scalar replacements for the libm calls of the per-sample path.
//
// Inline and without branches in the common case, so that they stay in
// registers at the call site and a loop over them can be vectorised (all but
// sin, cos, sinCos and tan, which branch to libm past their range).  Plain
// float multiplies and adds (double for the trigonometric functions) only: no
// std::fma (a library call on baseline x86-64) and no table, so a call gives
// the same bits wherever it is compiled (the build keeps the compiler from
// fusing a multiply and an add).  Vector code uses the maths in
// SimdLanes-inl.h instead.
//
// Each error bound is the maximum over every float of the stated range,
// in ulp of the exact result (tests/dsp/FastMathTest.cpp sweeps them against
// libm).  None sets errno or relies on the rounding mode being other than the
// default, and none converts an out-of-range float to an integer: integer parts
// are read from the bits of a float rounded by adding a large constant.  A
// zero result may lose the sign of a -0 argument (sin, tan, expm1 and log1p
// of -0 give +0).
namespace osmerin::fastmath
{

namespace detail
{
inline std::uint32_t bitsOf(float x) noexcept { return std::bit_cast<std::uint32_t>(x); }
inline float fromBits(std::uint32_t b) noexcept { return std::bit_cast<float>(b); }

// c ? a : b by bit masks.  Written as a plain conditional, the compiler may
// split the function there (a saturated result folds to a constant), and the
// branches that leaves stop loops over the function from vectorising.
inline float select(bool c, float a, float b) noexcept
{
    const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
    return fromBits((bitsOf(a) & mask) | (bitsOf(b) & ~mask));
}

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Adding 1.5 * 2^23 rounds |v| < 2^22 to an integer held in the low mantissa
// bits; subtracting it again gives that integer as a float.
constexpr float kRoundMagic = 12582912.0f;
constexpr std::uint32_t kRoundMagicBits = 0x4b400000u;

// 2^k for k in [-126, 127]; any other k gives a harmless wrong value.
inline float twoToThe(std::int32_t k) noexcept
{
    return fromBits((static_cast<std::uint32_t>(k) + 127u) << 23);
}

// v 2^k for k in [-252, 254] in two normal factors, so that a subnormal result
// is rounded once and an overflowing one becomes infinity.
inline float scaleByTwoToThe(float v, std::int32_t k) noexcept
{
    const std::int32_t half = k >> 1;
    return v * twoToThe(half) * twoToThe(k - half);
}

constexpr float kLog2e = 1.44269502f;
constexpr float kLn2 = 0.693147182f;
// ln 2 and log10 2 in two parts each: n times the first is exact for |n| < 256.
constexpr float kLn2Hi = 0.693145752f;
constexpr float kLn2Lo = 1.42860677e-06f;
constexpr float kLog10Of2Hi = 0.301033020f;
constexpr float kLog10Of2Lo = -3.02435546e-06f;
constexpr float kLn10 = 2.30258512f;
constexpr float kLog2Of10 = 3.32192802f;
// 1 / ln 2 in two parts, the first with 12 significant bits.
constexpr float kLog2eHi = 1.44238281f;
constexpr float kLog2eLo = 0.000312228396f;

// e^r - 1 for |r| <= 0.3466 (half of ln 2) and a little beyond: a minimax
// tail with relative error 5e-8 scaled by r^2 / 6 in the result.  Evaluated
// in pairs (Estrin) for a short dependency chain.
inline float expm1Reduced(float r) noexcept
{
    const float r2 = r * r;
    const float r4 = r2 * r2;
    const float low = r2 * (0.5f + r * 0.166666672f);
    const float high = r4 * ((0.0416665561f + r * 0.00833334588f) + r2 * (0.00139262294f + r * 0.000198619906f));
    return r + (low + high);
}

// r = x - n ln 2 with n = round(x / ln 2), returned in k; for |x| < 2^21 (any
// other x gives a harmless wrong value).
inline float reduceByLn2(float x, std::int32_t& k) noexcept
{
    const float t = x * kLog2e + kRoundMagic;
    const float n = t - kRoundMagic;
    k = static_cast<std::int32_t>(bitsOf(t) - kRoundMagicBits);
    return (x - n * kLn2Hi) - n * kLn2Lo;
}

// 2^k (1 + p) - 1, by way of 2^(k-1) so that k = 128 stays finite.
inline float expm1FromReduced(float p, std::int32_t k) noexcept
{
    const float half = twoToThe(k - 1);
    return 2.0f * (half * p + (half - 0.5f));
}

// Splits a positive normal x into 2^k m, m in [sqrt(1/2), sqrt(2)).
inline float splitMantissa(float x, std::int32_t& k) noexcept
{
    constexpr std::uint32_t kSqrtHalfBits = 0x3f3504f3u;
    const std::uint32_t offset = bitsOf(x) - kSqrtHalfBits;
    k = static_cast<std::int32_t>(offset) >> 23;
    return fromBits((offset & 0x007fffffu) + kSqrtHalfBits);
}

// With s = f / (2 + f), ln(1 + f) = 2 atanh s = f - h + s (h + R(s^2)), h = f^2 / 2,
// for f in [sqrt(1/2) - 1, sqrt(2) - 1].  This returns s (h + R): the
// division's rounding touches only this small term.  R is minimax on
// s^2 <= 0.0297, relative error 3e-7 (3e-9 in the logarithm).
inline float atanhTail(float f, float halfSquare) noexcept
{
    const float s = f / (2.0f + f);
    const float z = s * s;
    const float r = z * 0.666666865f + (z * z) * (0.399885327f + z * 0.295908928f);
    return s * (halfSquare + r);
}

inline float log1pReduced(float f) noexcept
{
    const float halfSquare = 0.5f * f * f;
    return f - (halfSquare - atanhTail(f, halfSquare));
}

// The value of a logarithm at the arguments outside its domain's interior:
// the lower end gives -inf, +inf gives +inf, below the domain and NaN give NaN.
inline float logOutside(float x, float lowerEnd) noexcept
{
    return select(x == lowerEnd, -kInfinity, select(x > lowerEnd, x, kNaN));
}

// sin and cos by reduction to r = x - n pi / 2, |r| <= pi / 4, in double
// precision: n kHalfPiHi is exact for |n| < 2^22 and the two parts sum to
// pi / 2 within 4e-27, so even the floats closest to a multiple of pi / 2 keep
// full relative precision.  The polynomials are minimax tails with relative
// errors 2e-10 (scaled by r^2 / 6 in sin r) and 5e-8 (scaled by r^4 / 24 in
// cos r), so the one rounding to float dominates the error.
constexpr double kTwoOverPi = 0.63661977236758138;
constexpr double kHalfPiHi = 0x1.921fb544p0;
constexpr double kHalfPiLo = 0x1.0b4611a626331p-34;
constexpr double kRoundMagicDouble = 6755399441055744.0;
// The bounds below hold for every float up to here.
constexpr float kTrigRange = 1048576.0f;

// sin r and cos r, with the quadrant n mod 4.
inline void sinCosReduced(float x, double& s, double& c, std::uint32_t& quadrant) noexcept
{
    const double t = static_cast<double>(x) * kTwoOverPi + kRoundMagicDouble;
    const double n = t - kRoundMagicDouble;
    quadrant = static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(t)) & 3u;
    const double r = (static_cast<double>(x) - n * kHalfPiHi) - n * kHalfPiLo;
    const double z = r * r;
    s = r + (r * z) * (-0.16666666663794352 + z * (0.0083333318548196103 + z * (-0.0001984007721658953 + z * 2.7248797383198883e-06)));
    c = 1.0 + z * (-0.5 + z * (0.041666664631356057 + z * (-0.001388829862116989 + z * 2.4547101822295208e-05)));
}

// sin r for |r| <= pi / 2, in double: a minimax tail with relative error
// 2e-10 (1e-10 in the result).  One polynomial serves sin and cos alone, by
// reduction to a half turn.
inline double sinHalfTurn(double r) noexcept
{
    const double z = r * r;
    const double z2 = z * z;
    const double tail = (-0.1666666666371858 + z * 0.0083333327478466671)
                        + z2 * ((-0.00019841082340260878 + z * 2.7536190115907756e-06) + z2 * -2.4074646716980784e-08);
    return r + (r * z) * tail;
}

// (-1)^m sin(x - h pi / 2) with h = 2 m + offset, m = round((x - offset pi / 2) / pi):
// sin x for offset 0, cos x for offset -1 (as cos x = sin(x + pi / 2)).
inline float sinOfHalfTurns(float x, double offset) noexcept
{
    constexpr double kOneOverPi = 0.31830988618379067;
    const double xd = x;
    const double t = xd * kOneOverPi - 0.5 * offset + kRoundMagicDouble;
    const double h = 2.0 * (t - kRoundMagicDouble) + offset;
    const double r = (xd - h * kHalfPiHi) - h * kHalfPiLo;
    const std::uint64_t sign = std::bit_cast<std::uint64_t>(t) << 63;
    return static_cast<float>(std::bit_cast<double>(std::bit_cast<std::uint64_t>(sinHalfTurn(r)) ^ sign));
}

// sin x from sin r and cos r: by quadrant s, c, -s or -c; cos x is the same
// one quadrant on.  Selected by bits, for a phase may land in any quadrant.
inline double selectQuadrant(double s, double c, std::uint32_t quadrant) noexcept
{
    const std::uint64_t swap = 0u - static_cast<std::uint64_t>(quadrant & 1u);
    const std::uint64_t b = (std::bit_cast<std::uint64_t>(s) & ~swap) | (std::bit_cast<std::uint64_t>(c) & swap);
    return std::bit_cast<double>(b ^ (static_cast<std::uint64_t>(quadrant & 2u) << 62));
}
} // namespace detail

// The functions of the exp family compute with x as it is and replace the
// result past the limits where it saturates, off the critical path.

// e^x.  Max error 0.98 ulp over every float, subnormal results included.
// x > 88.72 gives +inf, x < -103.97 gives 0, NaN gives NaN.
inline float exp(float x) noexcept
{
    std::int32_t k;
    const float r = detail::reduceByLn2(x, k);
    const float y = detail::scaleByTwoToThe(1.0f + detail::expm1Reduced(r), k);
    return detail::select(x > 89.0f, detail::kInfinity, detail::select(x < -104.0f, 0.0f, y));
}

// e^x - 1, accurate near 0.  Max error 1.55 ulp over every float.
// x > 88.72 gives +inf, x < -17.33 gives -1, NaN gives NaN.
inline float expm1(float x) noexcept
{
    std::int32_t k;
    const float r = detail::reduceByLn2(x, k);
    const float y = detail::expm1FromReduced(detail::expm1Reduced(r), k);
    return detail::select(x > 89.0f, detail::kInfinity, detail::select(x < -30.0f, -1.0f, y));
}

// 2^x.  Max error 0.98 ulp over every float.  x >= 128 gives +inf,
// x <= -150 gives 0, NaN gives NaN.
inline float exp2(float x) noexcept
{
    const float t = x + detail::kRoundMagic;
    const float n = t - detail::kRoundMagic;
    const auto k = static_cast<std::int32_t>(detail::bitsOf(t) - detail::kRoundMagicBits);
    const float y = detail::scaleByTwoToThe(1.0f + detail::expm1Reduced((x - n) * detail::kLn2), k);
    return detail::select(x > 129.0f, detail::kInfinity, detail::select(x < -151.0f, 0.0f, y));
}

// 10^x, for std::pow(10.0f, x) (decibels to gain: exp10(dB / 20.0f)).
// Max error 1.22 ulp over every float.  x > 38.53 gives +inf, x < -45.2
// gives 0, NaN gives NaN.
inline float exp10(float x) noexcept
{
    const float t = x * detail::kLog2Of10 + detail::kRoundMagic;
    const float n = t - detail::kRoundMagic;
    const auto k = static_cast<std::int32_t>(detail::bitsOf(t) - detail::kRoundMagicBits);
    const float r = (x - n * detail::kLog10Of2Hi) - n * detail::kLog10Of2Lo;
    const float y = detail::scaleByTwoToThe(1.0f + detail::expm1Reduced(r * detail::kLn10), k);
    return detail::select(x > 39.0f, detail::kInfinity, detail::select(x < -46.0f, 0.0f, y));
}

// ln x.  Max error 0.86 ulp over every positive float, subnormals included.
// log(+-0) = -inf, log(+inf) = +inf, x < 0 and NaN give NaN.
inline float log(float x) noexcept
{
    const bool subnormal = x < std::numeric_limits<float>::min();
    std::int32_t k;
    const float f = detail::splitMantissa(detail::select(subnormal, x * 8388608.0f, x), k) - 1.0f;
    const float kf = static_cast<float>(k - 23 * static_cast<std::int32_t>(subnormal));
    const float halfSquare = 0.5f * f * f;
    const float y = (((detail::atanhTail(f, halfSquare) + kf * detail::kLn2Lo) - halfSquare) + f) + kf * detail::kLn2Hi;
    return detail::select((x > 0.0f) & (x < detail::kInfinity), y, detail::logOutside(x, 0.0f));
}

// ln(1 + x), accurate near 0.  Max error 2.2 ulp over every float > -1.
// log1p(-1) = -inf, log1p(+inf) = +inf, x < -1 and NaN give NaN;
// log1p(-0) = +0.
inline float log1p(float x) noexcept
{
    const float u = 1.0f + x;
    std::int32_t k;
    const float f = detail::splitMantissa(u, k) - 1.0f;
    // The rounding error of 1 + x, put back as ln(u + c) = ln u + c / u.
    const float c = detail::select(k > 0, 1.0f - (u - x), x - (u - 1.0f)) / u;
    const float kf = static_cast<float>(k);
    const float halfSquare = 0.5f * f * f;
    const float y = (((detail::atanhTail(f, halfSquare) + (kf * detail::kLn2Lo + c)) - halfSquare) + f) + kf * detail::kLn2Hi;
    return detail::select((x > -1.0f) & (x < detail::kInfinity), y, detail::logOutside(x, -1.0f));
}

// log2 x.  Max error 0.9 ulp over every positive float.  Special values as log.
inline float log2(float x) noexcept
{
    const bool subnormal = x < std::numeric_limits<float>::min();
    std::int32_t k;
    const float f = detail::splitMantissa(detail::select(subnormal, x * 8388608.0f, x), k) - 1.0f;
    const float kf = static_cast<float>(k - 23 * static_cast<std::int32_t>(subnormal));
    const float halfSquare = 0.5f * f * f;
    // ln(1 + f) = hi + lo with hi cut to 12 bits, so that hi / ln 2 is exact.
    const float hi = detail::fromBits(detail::bitsOf(f - halfSquare) & 0xfffff000u);
    const float lo = ((f - hi) - halfSquare) + detail::atanhTail(f, halfSquare);
    const float y = (((lo + hi) * detail::kLog2eLo + lo * detail::kLog2eHi) + hi * detail::kLog2eHi) + kf;
    return detail::select((x > 0.0f) & (x < detail::kInfinity), y, detail::logOutside(x, 0.0f));
}

// tanh x.  Max error 2.5 ulp over every float.  tanh(+-inf) = +-1, NaN gives
// NaN.
inline float tanh(float x) noexcept
{
    // tanh |x| = -e / (2 + e) with e = expm1(-2 |x|) in [-1, 0]: no overflow,
    // no cancellation.
    const float a = std::abs(x);
    std::int32_t k;
    const float r = detail::reduceByLn2(-2.0f * a, k);
    const float e = detail::expm1FromReduced(detail::expm1Reduced(r), k);
    return std::copysign(detail::select(a > 15.0f, 1.0f, -e / (2.0f + e)), x);
}

// ln cosh x, the function osmerin::lnCosh in Antiderivative.h computes with
// libm; for |x| > 10 both give |x| - 0.693147182f bit for bit.  Max error
// 2.1 ulp over every float, relative even for the smallest x (the libm form
// is off by up to an ulp of cosh x near 1, which an antiderivative quotient
// over a tiny step magnifies: swapping one for the other there changes the
// output).  +-inf gives +inf, NaN gives NaN.
inline float lnCosh(float x) noexcept
{
    const float a = std::abs(x);
    // Near 0 a minimax polynomial in x^2 (relative error 1e-8 for |x| < 0.75),
    // for ln(1 + e^(-2|x|)) - ln 2 would cancel |x| there.
    const float y = a * a;
    const float y2 = y * y;
    const float m = (-0.0833333358f + y * 0.0222221203f)
                    + y2 * ((-0.00674389116f + y * 0.00217015902f) + y2 * (-0.000677491887f + y * 0.00014741128f));
    const float nearZero = y * (0.5f + y * m);
    // Elsewhere |x| - ln 2 + ln(1 + t), t = e^(-2|x|) <= 0.2232, with a minimax
    // ln(1 + t) (relative error 1e-9).  Past |x| = 40, where the limit (an
    // integer min that NaN passes as 40) holds the argument, t is below half
    // an ulp of the rest.
    const float limited = detail::fromBits(std::min(detail::bitsOf(a), detail::bitsOf(40.0f)));
    std::int32_t k;
    const float r = detail::reduceByLn2(-2.0f * limited, k);
    const float t = (1.0f + detail::expm1Reduced(r)) * detail::twoToThe(k);
    const float t2 = t * t;
    const float q = (-0.5f + t * 0.333331943f) + t2 * ((-0.24992609f + t * 0.198541358f) + t2 * (-0.153313562f + t * 0.0829328969f));
    const float away = (a - detail::kLn2) + (t + t2 * q);
    return detail::select(a < 0.75f, nearZero, away);
}

struct SinCos
{
    float sin;
    float cos;
};

// sin x and cos x.  Max error 0.52 ulp for |x| <= 2^20; beyond, and for
// infinities and NaN, the libm calls.
inline SinCos sinCos(float x) noexcept
{
    if (! (std::abs(x) <= detail::kTrigRange))
        return { std::sin(x), std::cos(x) };
    double s, c;
    std::uint32_t quadrant;
    detail::sinCosReduced(x, s, c, quadrant);
    return { static_cast<float>(detail::selectQuadrant(s, c, quadrant)),
             static_cast<float>(detail::selectQuadrant(s, c, quadrant + 1u)) };
}

// sin x.  Max error 0.51 ulp for |x| <= 2^20; beyond, std::sin.
inline float sin(float x) noexcept
{
    if (! (std::abs(x) <= detail::kTrigRange))
        return std::sin(x);
    return detail::sinOfHalfTurns(x, 0.0);
}

// cos x.  Max error 0.51 ulp for |x| <= 2^20; beyond, std::cos.
inline float cos(float x) noexcept
{
    if (! (std::abs(x) <= detail::kTrigRange))
        return std::cos(x);
    return detail::sinOfHalfTurns(x, -1.0);
}

// tan x.  Max error 0.52 ulp for |x| <= 2^20; beyond, std::tan.
inline float tan(float x) noexcept
{
    if (! (std::abs(x) <= detail::kTrigRange))
        return std::tan(x);
    double s, c;
    std::uint32_t quadrant;
    detail::sinCosReduced(x, s, c, quadrant);
    return static_cast<float>(detail::selectQuadrant(s, c, quadrant) / detail::selectQuadrant(s, c, quadrant + 1u));
}

} // namespace osmerin::fastmath
