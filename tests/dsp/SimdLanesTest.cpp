// The lane type and its vectorised functions, on every instruction set this
// processor can run, against the standard library over dense sweeps.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again for each instruction set, by this path, so the path
// must resolve from the include directories and be defined before that header is included.
#define HWY_TARGET_INCLUDE "dsp/SimdLanesTest.cpp"
#include <hwy/foreach_target.h>

#include "dsp/SimdLanes-inl.h"

#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

// Code between this and the matching HWY_AFTER_NAMESPACE is compiled with the current target's
// instructions enabled. HWY_NAMESPACE is a different name on each pass, which keeps the repeated
// definitions apart.
HWY_BEFORE_NAMESPACE();
namespace osmerin::simd::HWY_NAMESPACE
{
using L = Lanes<8>;

// Applies function `which` to n values (n a multiple of 8).
void applyFunction(int which, const float* in, float* out, size_t n)
{
    // The exported functions take plain pointers because the lane type differs between targets and
    // cannot cross the dispatch. The numbers in the switch have to agree with the which column of
    // kCases.
    for (size_t i = 0; i < n; i += 8)
    {
        const L x = L::load(in + i);
        L y;
        switch (which)
        {
            case 0: y = log(x); break;
            case 1: y = log1p(x); break;
            case 2: y = exp(x); break;
            case 3: y = expm1(x); break;
            case 4: y = tanh(x); break;
            case 5: y = sin(x); break;
            case 6: y = cos(x); break;
            case 7: y = log2(x); break;
            // Number 8 in the table lands here, as would any number without a case of its own.
            default: y = log1pRounded(x); break;
        }
        y.store(out + i);
    }
}

// select, comparisons, clamp, gather and truncation on 8 values.
void exerciseOperations(const float* a, const float* b, const float* table, float* out)
{
    const L x = L::load(a);
    const L y = L::load(b);
    // Both branches are computed and the comparison picks per lane. For a = 0.45 and b = 0.1 the
    // lane takes the difference 0.35, the clamp leaves 0.45, and 4.5 truncates to index 4, which
    // reads 400, so the sum is 400.8.
    const L picked = select(x < y, x * y, x - y);
    const L bounded = clamp(x, L::broadcast(-0.5f), L::broadcast(0.5f));
    // The abs below keeps the indices from going negative. With inputs under 1 in magnitude they
    // stay below 10, inside the caller's 16 entries.
    std::int32_t index[8];
    abs(x * L::broadcast(10.0f)).truncateTo(index);
    const L read = L::gather(table, index);
    (picked + bounded + read).store(out);
}
// The integer lanes on 8 values: a generator step, both float readings of
// the stepped states, a masked select, truncation, pair reads and a gather.
void exerciseIntegerOperations(const std::uint32_t* states, const float* positions, const float* table,
                               std::uint32_t* stepped, float* readings)
{
    using U = UintLanes<8>;
    // The readings are five blocks of 8 floats, 40 in total: the stepped state as unsigned and as
    // signed, the two halves of the pair read, and the single gather. The test finds them by these
    // offsets.
    const U state = U::load(states);
    const U next = state.xorshift32();
    const L x = L::load(positions);
    // Only the stored states are masked: lanes with a position below 8 get the stepped state and
    // the others keep the old one. The float readings use the stepped state in every lane.
    select(x < L::broadcast(8.0f), next, state).store(stepped);
    next.toFloat().store(readings);
    next.toFloatSigned().store(readings + 8);
    // The mask holds the index to 0..15. Since the pair read and the last gather also touch index
    // + 1, the table needs 17 entries.
    const U index = U::truncate(x) & U::broadcast(15u);
    L first;
    L second;
    index.gatherPairs(table, first, second);
    first.store(readings + 16);
    second.store(readings + 24);
    (index + U::broadcast(1u)).gather(table).store(readings + 32);
}

// The two halves and the groups of four on 8 values: lanes from two arrays,
// a delay by one lane within each group, and back to two arrays.
void exerciseGroups(const float* lo, const float* hi, float firstLo, float firstHi, float* outLo, float* outHi)
{
    // Within each group of four the values move up one lane, the given first value enters at the
    // front and the last one drops out. It must not spill into the other group.
    const L x = L::loadHalves(lo, hi);
    laggedInFours(x, L::halves(firstLo, firstHi)).storeHalves(outLo, outHi);
}
} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "dsp/Random.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace osmerin::simd
{
// Each export builds a table with one entry per compiled target, from which HWY_DYNAMIC_DISPATCH
// picks. It has to stand in the namespace that encloses the per-target ones.
HWY_EXPORT(applyFunction);
HWY_EXPORT(exerciseOperations);
HWY_EXPORT(exerciseIntegerOperations);
HWY_EXPORT(exerciseGroups);

namespace
{
// Distance in units in the last place between two finite floats.
std::int64_t ulpDistance(float a, float b)
{
    // Turns the bits into integers in the same order as the floats. A negative float has the sign
    // bit plus its magnitude, so INT32_MIN - i gives minus the magnitude; both zeros map to 0, and
    // the smallest values either side of zero are 2 apart. The 64-bit type leaves room for the
    // difference.
    auto key = [](float v) {
        std::int32_t i;
        std::memcpy(&i, &v, sizeof i);
        return i < 0 ? static_cast<std::int64_t>(INT32_MIN) - i : static_cast<std::int64_t>(i);
    };
    return std::llabs(key(a) - key(b));
}

// The reference works in double and is rounded to float by the test, so maxUlp counts steps from
// that rounded value.
struct FunctionCase
{
    const char* name;
    int which;
    float lo, hi;
    double (*reference)(double);
    std::int64_t maxUlp;
    // Below this magnitude the result is held to an absolute bound instead.
    float absoluteFloor;
};

// The logarithms, sin and cos cross zero inside their range, where an ulp becomes extremely small,
// hence their floor of 1e-6. A floor of 0 never applies, because no magnitude is below it. The exp
// range stays where results are normal finite floats, and log1p stops short of its pole at -1.
const FunctionCase kCases[] {
    { "log", 0, 1e-30f, 1e30f, [](double v) { return std::log(v); }, 4, 1e-6f },
    { "log1p", 1, -0.999f, 1e6f, [](double v) { return std::log1p(v); }, 2, 0.0f },
    { "exp", 2, -87.0f, 88.0f, [](double v) { return std::exp(v); }, 1, 0.0f },
    { "expm1", 3, -20.0f, 80.0f, [](double v) { return std::expm1(v); }, 4, 0.0f },
    { "tanh", 4, -20.0f, 20.0f, [](double v) { return std::tanh(v); }, 4, 0.0f },
    { "sin", 5, -100.0f, 100.0f, [](double v) { return std::sin(v); }, 3, 1e-6f },
    { "cos", 6, -100.0f, 100.0f, [](double v) { return std::cos(v); }, 3, 1e-6f },
    { "log2", 7, 1e-30f, 1e30f, [](double v) { return std::log2(v); }, 2, 1e-6f },
    // Rounded once from double precision: the correctly rounded value.
    { "log1pRounded", 8, -0.999f, 1e6f, [](double v) { return std::log1p(v); }, 0, 0.0f },
};

// A positive lower end selects even steps in the logarithm. From 1e-30 to 1e30, equal linear steps
// would put nearly every point at the huge end. n must be at least 2, as the position divides by n
// - 1.
std::vector<float> sweep(float lo, float hi, size_t n)
{
    std::vector<float> x(n);
    const bool logarithmic = lo > 0.0f;
    for (size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / static_cast<double>(n - 1);
        x[i] = logarithmic ? static_cast<float>(lo * std::pow(static_cast<double>(hi) / lo, t))
                           : static_cast<float>(lo + (hi - lo) * t);
    }
    return x;
}

class SimdLanesTest : public ::testing::Test
{
protected:
    // The forced target is process-wide state. Passing 0 returns to normal detection, and doing it
    // here covers tests that an ASSERT ends early.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_F(SimdLanesTest, VectorFunctionsStayWithinTheirStatedErrorOnEveryTarget)
{
    // A power of two, and so a multiple of 8 as applyFunction requires.
    constexpr size_t kPoints = 1 << 18;
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        // Must come before the dispatch, which then can only choose this target.
        hwy::SetSupportedTargetsForTest(target);
        for (const auto& c : kCases)
        {
            const auto x = sweep(c.lo, c.hi, kPoints);
            std::vector<float> y(kPoints);
            HWY_DYNAMIC_DISPATCH(applyFunction)(c.which, x.data(), y.data(), kPoints);
            std::int64_t worst = 0;
            float worstAt = 0.0f;
            for (size_t i = 0; i < kPoints; ++i)
            {
                const auto expected = static_cast<float>(c.reference(x[i]));
                if (std::abs(expected) < c.absoluteFloor)
                {
                    ASSERT_NEAR(y[i], expected, c.absoluteFloor) << hwy::TargetName(target) << " " << c.name << " at " << x[i];
                    continue;
                }
                const auto d = ulpDistance(y[i], expected);
                if (d > worst)
                {
                    worst = d;
                    worstAt = x[i];
                }
            }
            EXPECT_LE(worst, c.maxUlp) << hwy::TargetName(target) << " " << c.name << " worst at " << worstAt;
        }
    }
}

TEST_F(SimdLanesTest, OperationsMatchScalarCodeOnEveryTarget)
{
    const float a[8] { -0.9f, -0.3f, 0.0f, 0.2f, 0.45f, 0.6f, 0.75f, 0.99f };
    const float b[8] { 0.5f, -0.5f, 0.0f, 0.3f, 0.1f, 0.9f, -0.2f, 1.0f };
    // Entries 100 apart make a read from a wrong index impossible to mistake for rounding.
    float table[16];
    for (int i = 0; i < 16; ++i)
        table[i] = 100.0f * static_cast<float>(i);
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        float out[8];
        HWY_DYNAMIC_DISPATCH(exerciseOperations)(a, b, table, out);
        for (int i = 0; i < 8; ++i)
        {
            const float picked = a[i] < b[i] ? a[i] * b[i] : a[i] - b[i];
            const float bounded = std::clamp(a[i], -0.5f, 0.5f);
            const float read = table[static_cast<int>(std::abs(a[i] * 10.0f))];
            // Exact equality works because the scalar side adds the three terms in the same order
            // as the lanes.
            EXPECT_EQ(out[i], picked + bounded + read) << hwy::TargetName(target) << " lane " << i;
        }
    }
}

TEST_F(SimdLanesTest, IntegerOperationsMatchScalarCodeOnEveryTarget)
{
    // States whose readings need rounding, the sign bit, and the extremes.
    const std::uint32_t states[8] { 1u, 123456789u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFFFF7Fu, 0x00FFFFFFu, 0u };
    // 7.999 and 8.0 lie on either side of the strict comparison, and 15.9 reaches the last index
    // with a following entry.
    const float positions[8] { 0.0f, 0.99f, 3.5f, 7.999f, 8.0f, 12.25f, 15.0f, 15.9f };
    float table[17];
    for (int i = 0; i < 17; ++i)
        table[i] = 10.0f * static_cast<float>(i) + 0.5f;
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        std::uint32_t stepped[8];
        float readings[40];
        HWY_DYNAMIC_DISPATCH(exerciseIntegerOperations)(states, positions, table, stepped, readings);
        for (int i = 0; i < 8; ++i)
        {
            std::uint32_t next = states[i];
            osmerin::random::xorshift32(next);
            // Lane 2 has position 3.5, so its index is 3: the pair is 30.5 and 40.5, and the
            // gather at index + 1 reads 40.5 again.
            const auto index = static_cast<int>(positions[i]) & 15;
            EXPECT_EQ(stepped[i], positions[i] < 8.0f ? next : states[i]) << hwy::TargetName(target) << " lane " << i;
            EXPECT_EQ(readings[i], static_cast<float>(next)) << hwy::TargetName(target) << " lane " << i;
            // The same bits read as signed: 0xFFFFFFFF is -1 here but rounds to 4294967296 in the
            // unsigned reading.
            EXPECT_EQ(readings[8 + i], static_cast<float>(static_cast<std::int32_t>(next))) << hwy::TargetName(target) << " lane " << i;
            EXPECT_EQ(readings[16 + i], table[index]) << hwy::TargetName(target) << " lane " << i;
            EXPECT_EQ(readings[24 + i], table[index + 1]) << hwy::TargetName(target) << " lane " << i;
            EXPECT_EQ(readings[32 + i], table[index + 1]) << hwy::TargetName(target) << " lane " << i;
        }
    }
}

TEST_F(SimdLanesTest, HalvesAndGroupsOfFourKeepTheirLanesOnEveryTarget)
{
    const float lo[4] { 1.0f, 2.0f, 3.0f, 4.0f };
    const float hi[4] { -1.0f, -2.0f, -3.0f, -4.0f };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        float outLo[4], outHi[4];
        HWY_DYNAMIC_DISPATCH(exerciseGroups)(lo, hi, 10.0f, -10.0f, outLo, outHi);
        // 1, 2, 3, 4 with 10 in front becomes 10, 1, 2, 3. The 4 is dropped, and the opposite
        // signs in the other half would expose a lane that crossed over.
        const float expectLo[4] { 10.0f, 1.0f, 2.0f, 3.0f };
        const float expectHi[4] { -10.0f, -1.0f, -2.0f, -3.0f };
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(outLo[i], expectLo[i]) << hwy::TargetName(target) << " lane " << i;
            EXPECT_EQ(outHi[i], expectHi[i]) << hwy::TargetName(target) << " lane " << i + 4;
        }
    }
}

} // namespace
} // namespace osmerin::simd
#endif
