// Compiled once per instruction set by Highway (foreach_target.h); the parts
// under HWY_ONCE only once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/AntiderivativeTable.cpp"
#include <hwy/foreach_target.h>

#include "dsp/SimdLanes-inl.h"
#include "engine/AntiderivativeTable-inl.h"
#include "engine/AntiderivativeTable.h"

#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace osmerin::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using L = simd::HWY_NAMESPACE::Lanes<8>;

template <bool halfScale>
HWY_INLINE void bezierGrid(float a, float p1, float p2, float g, float* HWY_RESTRICT out)
{
    constexpr int n = AntiderivativeTable::kTableSize;
    const L va = L::broadcast(a), vp1 = L::broadcast(p1), vp2 = L::broadcast(p2), vg = L::broadcast(g);
    const L range = L::broadcast(-AntiderivativeTable::kRange), step = L::broadcast(AntiderivativeTable::kStep);
    alignas(32) static constexpr float kFirstIndices[8] { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    // Whole numbers below 2^24 step exactly.
    L index = L::load(kFirstIndices);
    const L eight = L::broadcast(8.0f);
    // Where the input is clamped the curve is exactly -a (t = 0) or +a
    // (t = 1): the control-value terms vanish as 0 * p, which needs finite
    // control values.
    const bool flatEnds = std::isfinite(p1) && std::isfinite(p2);
    const L one = L::broadcast(1.0f);
    const L low = -va, high = va;
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const L x = range + index * step;
        const L scaled = halfScale ? (x * vg) * L::broadcast(0.5f) : x * vg / va;
        if (flatEnds && (scaled <= -one).all())
            low.store(out + i);
        else if (flatEnds && (scaled >= one).all())
            high.store(out + i);
        else
            table::HWY_NAMESPACE::bezier<halfScale>(x, va, vp1, vp2, vg).store(out + i);
        index += eight;
    }
    for (; i < n; ++i)
        out[i] = bezierCurve<halfScale>(AntiderivativeTable::gridPoint(i), a, p1, p2, g);
}

// out[k] = s + (k + 1) c, k = 0..count-1: each product and sum exact (the
// caller has made sure), so in float and in any order.
void fillArithmeticLanes(float* HWY_RESTRICT out, int count, float s, float c)
{
    alignas(32) static constexpr float kFirstMultiples[8] { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f };
    L k = L::load(kFirstMultiples);
    const L vs = L::broadcast(s), vc = L::broadcast(c), eight = L::broadcast(8.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        (vs + k * vc).store(out + i);
        k += eight;
    }
    for (; i < count; ++i)
        out[i] = s + static_cast<float>(i + 1) * c;
}

// The trapezoids (f[i] + f[i + 1]) / 128 of the running sum, i = 0..count-1.
void trapezoidLanes(const float* HWY_RESTRICT f, float* HWY_RESTRICT t, int count)
{
    const L scale = L::broadcast(1.0f / 128.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        ((L::load(f + i) + L::load(f + i + 1)) * scale).store(t + i);
    for (; i < count; ++i)
        t[i] = (f[i] + f[i + 1]) * (1.0f / 128.0f);
}

// The length of the run of entries equal to t[0] (a NaN ends it).
int leadingRunLanes(const float* HWY_RESTRICT t, int count)
{
    const hn::ScalableTag<float> d;
    const int n = static_cast<int>(hn::Lanes(d));
    const auto c = hn::Set(d, t[0]);
    int i = 0;
    for (; i + n <= count; i += n)
    {
        const auto differs = hn::Not(hn::Eq(hn::LoadU(d, t + i), c));
        if (! hn::AllFalse(d, differs))
            return i + static_cast<int>(hn::FindKnownFirstTrue(d, differs));
    }
    while (i < count && t[i] == t[0])
        ++i;
    return i;
}

// The length of the run of entries equal to t[count - 1] that ends the array.
int trailingRunLanes(const float* HWY_RESTRICT t, int count)
{
    const hn::ScalableTag<float> d;
    const int n = static_cast<int>(hn::Lanes(d));
    const float last = t[count - 1];
    const auto c = hn::Set(d, last);
    int i = count;
    while (i - n >= 0 && hn::AllTrue(d, hn::Eq(hn::LoadU(d, t + i - n), c)))
        i -= n;
    while (i > 0 && t[i - 1] == last)
        --i;
    return count - i;
}

// t[i] -= zero for i = 0..count-1.
void subtractLanes(float* HWY_RESTRICT t, int count, float zero)
{
    const L vz = L::broadcast(zero);
    int i = 0;
    for (; i + 8 <= count; i += 8)
        (L::load(t + i) - vz).store(t + i);
    for (; i < count; ++i)
        t[i] -= zero;
}

void evaluateBezierGridLanes(float a, float p1, float p2, float g, float* HWY_RESTRICT out)
{
    if (a == 2.0f)
        bezierGrid<true>(a, p1, p2, g, out);
    else
        bezierGrid<false>(a, p1, p2, g, out);
}
} // namespace osmerin::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin
{
HWY_EXPORT(evaluateBezierGridLanes);
HWY_EXPORT(fillArithmeticLanes);
HWY_EXPORT(subtractLanes);
HWY_EXPORT(trapezoidLanes);
HWY_EXPORT(leadingRunLanes);
HWY_EXPORT(trailingRunLanes);

void evaluateBezierGrid(float a, float p1, float p2, float g, std::array<float, AntiderivativeTable::kTableSize>& out) noexcept
{
    HWY_DYNAMIC_DISPATCH(evaluateBezierGridLanes)(a, p1, p2, g, out.data());
}

namespace
{
constexpr float kTrapezoid = 1.0f / 128.0f;
constexpr int kSteps = AntiderivativeTable::kTableSize - 1;

// Runs of equal trapezoids shorter than this are summed one by one.
constexpr int kShortRun = 16;

using Terms = std::array<float, kSteps>;

void trapezoids(const std::array<float, AntiderivativeTable::kTableSize>& f, Terms& t) noexcept
{
    HWY_DYNAMIC_DISPATCH(trapezoidLanes)(f.data(), t.data(), kSteps);
}

// The exponent of the lowest set bit of a finite, non-zero float.
int lowestBitExponent(float v) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int exponent = static_cast<int>((bits >> 23) & 0xffu);
    std::uint32_t significand = bits & 0x7fffffu;
    if (exponent != 0)
        significand |= 0x800000u;
    return (exponent == 0 ? -149 : exponent - 150) + std::countr_zero(significand);
}

// Within a run of equal terms c from the sum s, the sequential sums are
// s + k c, k = 1..count, as long as each is a float: every addition is then
// exact and rounding has nothing to change. They are all multiples of u, the
// lowest set bit of s and c, and a multiple of u is a float when its
// magnitude is at most 2^24 u; as the sums run linearly, the two ends of the
// run decide (the last formed in double precision, exact wherever it
// matters: a multiple of u below 2^25 u has at most 25 bits). The products
// k c are floats by the same rule. Then the sums are written independently
// of each other instead of each addition waiting for the last.
bool sumEqualTerms(float* table, int begin, int end, float s, float c) noexcept
{
    const int count = end - begin;
    if (! std::isfinite(s) || ! std::isfinite(c))
        return false;
    if (c == 0.0f)
    {
        // s + 0 is s (s is never -0: the sum starts at +0, and only -0 + -0 gives -0).
        std::fill(table + begin + 1, table + end + 1, s);
        return true;
    }
    const int cBit = lowestBitExponent(c);
    const int unitBit = s == 0.0f ? cBit : std::min(cBit, lowestBitExponent(s));
    const double limit = std::ldexp(1.0, 24 + unitBit);
    const double last = static_cast<double>(s) + static_cast<double>(count) * static_cast<double>(c);
    const bool productsExact = static_cast<double>(count) * std::abs(static_cast<double>(c)) <= std::ldexp(1.0, 24 + cBit);
    if (! (productsExact && std::abs(static_cast<double>(s)) <= limit && std::abs(last) <= limit))
        return false;
    HWY_DYNAMIC_DISPATCH(fillArithmeticLanes)(table + begin + 1, count, s, c);
    return true;
}

// One table's running sum in three parts: the leading run of equal terms
// (the curve's flat end at -8), the middle one addition after another, and
// the trailing run (the flat end at +8). Every entry is the sequential sum.
struct RunningSum
{
    float* table;
    const Terms& t;
    int middleBegin = 0;
    int middleEnd = kSteps;

    RunningSum(float* tableEntries, const Terms& terms) : table(tableEntries), t(terms)
    {
        table[0] = 0.0f;
        const int leadEnd = HWY_DYNAMIC_DISPATCH(leadingRunLanes)(t.data(), kSteps);
        middleBegin = leadEnd >= kShortRun && sumEqualTerms(table, 0, leadEnd, 0.0f, t[0]) ? leadEnd : 0;
        const int trailLength = HWY_DYNAMIC_DISPATCH(trailingRunLanes)(t.data() + middleBegin, kSteps - middleBegin);
        middleEnd = trailLength >= kShortRun ? kSteps - trailLength : kSteps;
    }

    // The sum in a register: read back from the table, each addition would
    // also wait for the store before it.
    float sum() const noexcept { return table[middleBegin]; }
    void step(int i, float& s) noexcept
    {
        s = s + t[static_cast<std::size_t>(i)];
        table[i + 1] = s;
    }

    void finish() noexcept
    {
        if (middleEnd < kSteps && sumEqualTerms(table, middleEnd, kSteps, table[middleEnd], t[static_cast<std::size_t>(middleEnd)]))
            return;
        float s = table[middleEnd];
        for (int i = middleEnd; i < kSteps; ++i)
            step(i, s);
    }
};

void finishTable(AntiderivativeTable& a, const std::array<float, AntiderivativeTable::kTableSize>& f) noexcept
{
    HWY_DYNAMIC_DISPATCH(subtractLanes)(a.table.data(), AntiderivativeTable::kTableSize,
                                        a.table[AntiderivativeTable::kTableSize / 2]);
    a.lowEndValue = f[0];
    a.highEndValue = f[AntiderivativeTable::kTableSize - 1];
}
} // namespace

void AntiderivativeTable::integrate(const std::array<float, kTableSize>& f) noexcept
{
    Terms t;
    trapezoids(f, t);
    RunningSum sum(table.data(), t);
    float s = sum.sum();
    for (int i = sum.middleBegin; i < sum.middleEnd; ++i)
        sum.step(i, s);
    sum.finish();
    finishTable(*this, f);
}

void AntiderivativeTable::integratePair(AntiderivativeTable& a, const std::array<float, kTableSize>& fa,
                                        AntiderivativeTable& b, const std::array<float, kTableSize>& fb) noexcept
{
    Terms ta, tb;
    trapezoids(fa, ta);
    trapezoids(fb, tb);
    RunningSum sumA(a.table.data(), ta);
    RunningSum sumB(b.table.data(), tb);

    // Each middle sum is a chain of dependent additions that waits on the
    // adder's latency; two chains in one loop fill each other's gaps.
    const int lengthA = sumA.middleEnd - sumA.middleBegin;
    const int lengthB = sumB.middleEnd - sumB.middleBegin;
    const int common = std::min(lengthA, lengthB);
    float s = sumA.sum(), r = sumB.sum();
    for (int k = 0; k < common; ++k)
    {
        sumA.step(sumA.middleBegin + k, s);
        sumB.step(sumB.middleBegin + k, r);
    }
    for (int k = common; k < lengthA; ++k)
        sumA.step(sumA.middleBegin + k, s);
    for (int k = common; k < lengthB; ++k)
        sumB.step(sumB.middleBegin + k, r);
    sumA.finish();
    sumB.finish();

    finishTable(a, fa);
    finishTable(b, fb);
}
} // namespace osmerin
#endif
