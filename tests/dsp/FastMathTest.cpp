// The fast scalar maths against libm: dense sweeps of each function's whole
// range (every binade, and every float near the edges where an approximation
// changes branch or the result overflows), measured in ulp of the exact value,
// and the special values against the libm call each one replaces.
#include "dsp/FastMath.h"

#include "dsp/Antiderivative.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace
{
namespace fm = osmerin::fastmath;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Floats in order as integers, so that stepping through them visits every
// binade alike.
std::int64_t ordinal(float x)
{
    const auto b = std::bit_cast<std::uint32_t>(x);
    return (b & 0x80000000u) ? -static_cast<std::int64_t>(b & 0x7fffffffu) : static_cast<std::int64_t>(b);
}

float fromOrdinal(std::int64_t o)
{
    return o < 0 ? std::bit_cast<float>(static_cast<std::uint32_t>(-o) | 0x80000000u)
                 : std::bit_cast<float>(static_cast<std::uint32_t>(o));
}

// The spacing of floats at the exact value v, subnormals included.
double ulpAt(double v)
{
    const double a = std::abs(v);
    if (a < 0x1p-126)
        return 0x1p-149;
    int e;
    std::frexp(a, &e);
    return std::ldexp(1.0, e - 24);
}

double lnCoshExact(double v)
{
    const double a = std::abs(v);
    if (a < 1.0)
    {
        const double s = std::sinh(0.5 * a);
        return std::log1p(2.0 * s * s);
    }
    return a - std::numbers::ln2 + std::log1p(std::exp(-2.0 * a));
}

struct SweepCase
{
    const char* name;
    float (*fast)(float);
    double (*exact)(double);
    float lo, hi;
    double maxUlp;
    // Every float within 2^15 of each of these is checked as well.
    std::vector<float> edges;
};

struct Worst
{
    double ulp = 0.0;
    float at = 0.0f;
    int nonFinite = 0;
    float nonFiniteAt = 0.0f;
};

void measure(const SweepCase& c, float x, Worst& w)
{
    const double exact = c.exact(static_cast<double>(x));
    const float y = c.fast(x);
    const bool overflows = std::abs(exact) > static_cast<double>(std::numeric_limits<float>::max());
    if (overflows || ! std::isfinite(y))
    {
        // Past the largest float the only right answer is the rounded one.
        if (y != static_cast<float>(exact) && w.nonFinite++ == 0)
            w.nonFiniteAt = x;
        return;
    }
    const double e = std::abs(static_cast<double>(y) - exact) / ulpAt(exact);
    if (e > w.ulp)
    {
        w.ulp = e;
        w.at = x;
    }
}

TEST(FastMathTest, EachFunctionWithinItsStatedUlpOverADenseSweep)
{
    const SweepCase cases[] = {
        { "exp", fm::exp, [](double x) { return std::exp(x); }, -104.0f, 89.0f, 0.98, { 0.0f, 88.72283f, -87.33655f, -103.2789f } },
        { "expm1", fm::expm1, [](double x) { return std::expm1(x); }, -30.0f, 89.0f, 1.55, { 0.0f, 0.3466f, -0.3466f, 88.72283f } },
        { "exp2", fm::exp2, [](double x) { return std::exp2(x); }, -151.0f, 129.0f, 0.98, { 0.0f, 0.5f, 128.0f, -126.0f, -149.0f } },
        { "exp10", fm::exp10, [](double x) { return std::pow(10.0, x); }, -46.0f, 39.0f, 1.22, { 0.0f, 1.0f, 38.5318f, -37.9297f } },
        { "log", fm::log, [](double x) { return std::log(x); }, 0.0f, std::numeric_limits<float>::max(), 0.86, { 1.0f, 0.70710677f, 1.4142135f, 1.17549435e-38f } },
        { "log1p", fm::log1p, [](double x) { return std::log1p(x); }, -1.0f, std::numeric_limits<float>::max(), 2.2, { 0.0f, -0.29289323f, 0.41421354f, -1.0f } },
        { "log2", fm::log2, [](double x) { return std::log2(x); }, 0.0f, std::numeric_limits<float>::max(), 0.9, { 1.0f, 0.70710677f, 1.4142135f, 1.17549435e-38f } },
        { "tanh", fm::tanh, [](double x) { return std::tanh(x); }, -12.0f, 12.0f, 2.5, { 0.0f, 0.17328679f, 4.5051f, 9.0109f } },
        { "lnCosh", fm::lnCosh, lnCoshExact, -12.0f, 12.0f, 2.1, { 0.0f, 0.75f, -0.75f, 10.0f } },
        { "sin", fm::sin, [](double x) { return std::sin(x); }, -1048576.0f, 1048576.0f, 0.51, { 0.0f, 3.1415927f, 1.5705526f, 643036.375f, 6433.98193f } },
        { "cos", fm::cos, [](double x) { return std::cos(x); }, -1048576.0f, 1048576.0f, 0.51, { 0.0f, 1.5707964f, 0.00024373767f, 296240.406f, 6131.33789f } },
        { "tan", fm::tan, [](double x) { return std::tan(x); }, -1048576.0f, 1048576.0f, 0.52, { 0.0f, 1.5707964f, 0.7853982f, 27.4890099f, 52516.4336f } },
    };
    constexpr std::int64_t kPoints = 1 << 21;
    constexpr std::int64_t kEdgeHalfWidth = 1 << 15;
    for (const auto& c : cases)
    {
        Worst w;
        const std::int64_t first = ordinal(c.lo);
        const std::int64_t last = ordinal(c.hi);
        const std::int64_t stride = std::max<std::int64_t>(1, (last - first) / kPoints);
        for (std::int64_t o = first; o <= last; o += stride)
            measure(c, fromOrdinal(o), w);
        measure(c, c.hi, w);
        for (const float edge : c.edges)
            for (std::int64_t o = ordinal(edge) - kEdgeHalfWidth; o <= ordinal(edge) + kEdgeHalfWidth; ++o)
            {
                const float x = fromOrdinal(o);
                if (x > c.lo && x < c.hi)
                    measure(c, x, w);
            }
        EXPECT_LE(w.ulp, c.maxUlp) << c.name << ": " << w.ulp << " ulp at x = " << w.at;
        EXPECT_EQ(w.nonFinite, 0) << c.name << ": wrong overflow, first at x = " << w.nonFiniteAt;
    }
}

// Special values, limits and the arguments beyond the range of the sweep,
// against the libm call each function replaces: NaN where libm gives NaN,
// otherwise the same value (a few ulp apart where the value is finite).
TEST(FastMathTest, SpecialValuesMatchLibm)
{
    struct Case
    {
        const char* name;
        float (*fast)(float);
        float (*libm)(float);
        std::vector<float> arguments;
    };
    const Case cases[] = {
        { "exp", fm::exp, [](float x) { return std::exp(x); }, { kNaN, kInf, -kInf, 0.0f, -0.0f, 88.7f, 88.73f, 1000.0f, -103.0f, -104.0f, -1000.0f } },
        { "expm1", fm::expm1, [](float x) { return std::expm1(x); }, { kNaN, kInf, -kInf, 0.0f, -0.0f, 1.0e-30f, -1.0e-40f, 88.73f, 1000.0f, -17.0f, -18.0f, -1000.0f } },
        { "exp2", fm::exp2, [](float x) { return std::exp2(x); }, { kNaN, kInf, -kInf, 0.0f, 1.0f, -1.0f, 127.99f, 128.0f, -149.0f, -150.0f, -1000.0f } },
        { "exp10", fm::exp10, [](float x) { return std::pow(10.0f, x); }, { kNaN, kInf, -kInf, 0.0f, 38.5f, 38.6f, -45.0f, -46.0f } },
        { "log", fm::log, [](float x) { return std::log(x); }, { kNaN, kInf, -kInf, 0.0f, -0.0f, -1.0f, 1.0f, 1.0e-45f, 3.4e38f } },
        { "log1p", fm::log1p, [](float x) { return std::log1p(x); }, { kNaN, kInf, -kInf, -1.0f, -2.0f, 0.0f, 1.0e-30f, -1.0e-40f, -0.99999994f, 3.4e38f } },
        { "log2", fm::log2, [](float x) { return std::log2(x); }, { kNaN, kInf, -kInf, 0.0f, -1.0f, 1.0f, 2.0f, 0.5f, 1.0e-45f } },
        { "tanh", fm::tanh, [](float x) { return std::tanh(x); }, { kNaN, kInf, -kInf, 0.0f, -0.0f, 1.0e-30f, -1.0e-40f, 20.0f, -100.0f } },
        { "lnCosh", fm::lnCosh, osmerin::lnCosh, { kNaN, kInf, -kInf, 0.0f, -0.0f, 1.0e-30f, 20.0f, -1.0e30f } },
        { "sin", fm::sin, [](float x) { return std::sin(x); }, { kNaN, kInf, -kInf, 0.0f, -0.0f, 1.0e-40f, 1048577.0f, 3.0e7f, -1.0e38f } },
        { "cos", fm::cos, [](float x) { return std::cos(x); }, { kNaN, kInf, -kInf, 0.0f, -0.0f, 1048577.0f, 3.0e7f, -1.0e38f } },
        { "tan", fm::tan, [](float x) { return std::tan(x); }, { kNaN, kInf, -kInf, 0.0f, -0.0f, 1048577.0f, 3.0e7f } },
    };
    for (const auto& c : cases)
        for (const float x : c.arguments)
        {
            const float expected = c.libm(x);
            const float y = c.fast(x);
            if (std::isnan(expected))
            {
                EXPECT_TRUE(std::isnan(y)) << c.name << "(" << x << ") = " << y;
                continue;
            }
            if (! std::isfinite(expected) || expected == 0.0f)
                EXPECT_EQ(y, expected) << c.name << "(" << x << ")";
            else
                EXPECT_NEAR(y, expected, 4.0 * ulpAt(expected)) << c.name << "(" << x << ")";
        }
}

// lnCosh is a drop-in for osmerin::lnCosh: the same bits past |x| = 10, and
// elsewhere within the libm form's own rounding: up to an ulp of cosh x near 1
// (an absolute 1.2e-7 where ln cosh x is tiny) and an ulp or so of the result.
TEST(FastMathTest, LnCoshMatchesTheLibmForm)
{
    double worstExcess = -1.0;
    float worstAt = 0.0f;
    int farMismatches = 0;
    float farMismatchAt = 0.0f;
    constexpr std::int64_t kPoints = 1 << 21;
    const std::int64_t first = ordinal(-30.0f);
    const std::int64_t last = ordinal(30.0f);
    for (std::int64_t o = first; o <= last; o += (last - first) / kPoints)
    {
        const float x = fromOrdinal(o);
        const float expected = osmerin::lnCosh(x);
        const float y = fm::lnCosh(x);
        if (std::abs(x) > 10.0f)
        {
            if (y != expected && farMismatches++ == 0)
                farMismatchAt = x;
            continue;
        }
        const double excess = std::abs(static_cast<double>(y) - expected) - 3.0 * ulpAt(expected);
        if (excess > worstExcess)
        {
            worstExcess = excess;
            worstAt = x;
        }
    }
    EXPECT_EQ(farMismatches, 0) << "first at x = " << farMismatchAt;
    EXPECT_LE(worstExcess, 1.2e-7) << "beyond 3 ulp at x = " << worstAt;
}

} // namespace
