#include "engine/AntiderivativeTable.h"
#include "engine/SharedCurveADAA.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// The table build evaluates its curve in SIMD lanes and sums the flat ends of
// the curve without a chain of additions; every entry must still be the one
// the plain sequential build gives, bit for bit.
namespace
{
using osmerin::AntiderivativeTable;
constexpr int kSize = AntiderivativeTable::kTableSize;

// The build as it was: the curve at each grid point, the trapezoids summed
// one after another, the sum shifted to 0 at the origin.
struct ReferenceTable
{
    std::array<float, kSize> table {};
    float lowEndValue = 0.0f;
    float highEndValue = 0.0f;

    template <typename Curve>
    void build(Curve&& curve)
    {
        std::array<float, kSize> f;
        for (int i = 0; i < kSize; ++i)
            f[static_cast<std::size_t>(i)] = curve(-8.0f + static_cast<float>(i) * (1.0f / 64.0f));
        float sum = 0.0f;
        table[0] = 0.0f;
        for (int i = 0; i < kSize - 1; ++i)
        {
            sum = sum + (f[static_cast<std::size_t>(i)] + f[static_cast<std::size_t>(i) + 1]) * (1.0f / 128.0f);
            table[static_cast<std::size_t>(i) + 1] = sum;
        }
        const float zero = table[kSize / 2];
        for (float& t : table)
            t -= zero;
        lowEndValue = f[0];
        highEndValue = f[kSize - 1];
    }
};

float referenceBezier(float x, float a, float p1, float p2, float g)
{
    const float scaled = a == 2.0f ? (x * g) * 0.5f : x * g / a;
    const float t = (std::clamp(scaled, -1.0f, 1.0f) + 1.0f) * 0.5f;
    const float u = 1.0f - t;
    const float bez = -(u * u * u) + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t;
    return a * bez;
}

std::uint32_t bits(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Equal bits, or both not a number: which of two NaN operands an operation
// passes on (and so the sign of the NaN) is the compiler's choice.
bool same(float a, float b)
{
    return bits(a) == bits(b) || (std::isnan(a) && std::isnan(b));
}

template <typename Table>
void expectSameTable(const Table& actual, const ReferenceTable& expected, const std::string& label)
{
    for (int i = 0; i < kSize; ++i)
        ASSERT_TRUE(same(actual.table[static_cast<std::size_t>(i)], expected.table[static_cast<std::size_t>(i)]))
            << label << ", entry " << i << ": " << actual.table[static_cast<std::size_t>(i)] << " against "
            << expected.table[static_cast<std::size_t>(i)];
    ASSERT_TRUE(same(actual.lowEndValue, expected.lowEndValue)) << label;
    ASSERT_TRUE(same(actual.highEndValue, expected.highEndValue)) << label;
}

struct BezierCase
{
    float a, p1, p2, g;
};

// The voices' drive curves over a dense sweep of the smoothed drive, and
// curves the voice never builds: other scales, tiny and huge gains, control
// values beyond the ends.
std::vector<BezierCase> bezierCases()
{
    std::vector<BezierCase> cases;
    for (int i = 0; i <= 2000; ++i)
    {
        const float d = 0.25f + 7.75f * static_cast<float>(i) / 2000.0f;
        const float x = d - 1.0f;
        const float q = (0.25f * x) * (0.25f * x);
        const float g = (1.0f + 0.06f * x) * (1.0f + 0.06f * x);
        cases.push_back({ 2.0f, -(0.333f + 0.417f * q), 0.333f + 0.417f * q, g });
        cases.push_back({ 2.0f, -(0.333f + 0.317f * q), 0.333f + 0.317f * q, g });
    }
    for (float a : { 0.5f, 1.0f, 2.0f, 3.0f, 7.3f })
        for (float g : { 0.0f, 1.0e-3f, 0.37f, 1.0f, 4.0f, 100.0f, 1.0e6f })
            for (float p : { -2.0f, -0.333f, 0.0f, 0.5f, 1.7f })
                cases.push_back({ a, p, -p * 0.7f, g });
    return cases;
}

using Curve = std::function<float(float)>;

struct CurveCase
{
    const char* name;
    Curve curve;
};

// Curves with flat ends, with runs of equal steps inside, with no runs at
// all, and with values whose runs cannot be summed exactly.
std::vector<CurveCase> genericCurves()
{
    return {
        { "tanh", [](float x) { return std::tanh(x); } },
        { "hard clip", [](float x) { return std::clamp(x, -0.8f, 0.8f); } },
        { "rectifier", [](float x) { return std::abs(x); } },
        { "zero", [](float) { return 0.0f; } },
        { "constant", [](float) { return 0.3f; } },
        { "staircase", [](float x) { return std::floor(x * 2.0f) * 0.25f; } },
        { "one-sided clip", [](float x) { return std::min(x, 0.5f); } },
        { "huge flat ends", [](float x) { return std::clamp(x, -1.0f, 1.0f) * 3.0e7f + 1.0e-3f * x; } },
        { "odd thirds", [](float x) { return std::clamp(x, -1.0f, 1.0f) * (1.0f / 3.0f); } },
        { "tiny", [](float x) { return std::clamp(x, -1.0f, 1.0f) * 1.0e-38f; } },
        { "subnormal steps", [](float x) { return x < -2.0f ? 3.0e-44f : std::sin(x); } },
        { "infinite end", [](float x) { return x > 7.0f ? std::numeric_limits<float>::infinity() : x; } },
        { "not a number", [](float x) { return x > 0.5f && x < 0.6f ? std::numeric_limits<float>::quiet_NaN() : x; } },
    };
}

class AntiderivativeTableTest : public ::testing::Test
{
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

TEST_F(AntiderivativeTableTest, BezierTablesEqualTheSequentialBuildOnEveryTarget)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (const auto& c : bezierCases())
        {
            const std::string label = std::string(hwy::TargetName(target)) + " a " + std::to_string(c.a) + " p1 "
                                      + std::to_string(c.p1) + " p2 " + std::to_string(c.p2) + " g " + std::to_string(c.g);
            ReferenceTable expected;
            expected.build([&](float x) { return referenceBezier(x, c.a, c.p1, c.p2, c.g); });

            std::array<float, kSize> f;
            osmerin::evaluateBezierGrid(c.a, c.p1, c.p2, c.g, f);
            for (int i = 0; i < kSize; ++i)
                ASSERT_EQ(bits(f[static_cast<std::size_t>(i)]),
                          bits(referenceBezier(AntiderivativeTable::gridPoint(i), c.a, c.p1, c.p2, c.g)))
                    << label << ", point " << i;

            BezierCurveTable table;
            table.build(c.a, c.p1, c.p2, c.g);
            expectSameTable(table, expected, label);
        }
    }
}

TEST_F(AntiderivativeTableTest, GenericCurvesAndPairedBuildsEqualTheSequentialBuild)
{
    const auto curves = genericCurves();
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (std::size_t i = 0; i < curves.size(); ++i)
        {
            const auto& c = curves[i];
            const std::string label = std::string(hwy::TargetName(target)) + " " + c.name;
            ReferenceTable expected;
            expected.build(c.curve);
            AntiderivativeTable table;
            table.build(c.curve);
            expectSameTable(table, expected, label);

            // Paired with every other curve, so that the two running sums
            // have middles of different lengths.
            for (const auto& other : curves)
            {
                ReferenceTable expectedOther;
                expectedOther.build(other.curve);
                std::array<float, kSize> fa, fb;
                for (int k = 0; k < kSize; ++k)
                {
                    fa[static_cast<std::size_t>(k)] = c.curve(AntiderivativeTable::gridPoint(k));
                    fb[static_cast<std::size_t>(k)] = other.curve(AntiderivativeTable::gridPoint(k));
                }
                AntiderivativeTable a, b;
                AntiderivativeTable::integratePair(a, fa, b, fb);
                expectSameTable(a, expected, label + " paired with " + other.name);
                expectSameTable(b, expectedOther, label + " paired with " + other.name + ", second");
            }
        }
    }
}

TEST_F(AntiderivativeTableTest, DriveCurvesAreTheVoicesTwoBezierTables)
{
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (float d : { 0.5f, 1.0f, 1.5f, 2.2f, 3.7f, 5.0f, 10.0f })
        {
            DriveCurves curves;
            curves.build(d);
            const float x = d - 1.0f;
            const float q = (0.25f * x) * (0.25f * x);
            const float g = (1.0f + 0.06f * x) * (1.0f + 0.06f * x);
            ReferenceTable oscSum, drive;
            oscSum.build([&](float v) { return referenceBezier(v, 2.0f, -(0.333f + 0.417f * q), 0.333f + 0.417f * q, g); });
            drive.build([&](float v) { return referenceBezier(v, 2.0f, -(0.333f + 0.317f * q), 0.333f + 0.317f * q, g); });
            const std::string label = std::string(hwy::TargetName(target)) + " drive " + std::to_string(d);
            expectSameTable(curves.oscSum, oscSum, label + " slot sum");
            expectSameTable(curves.driveCurve, drive, label + " drive");
            EXPECT_EQ(curves.driveValue, d);
        }
    }
}

} // namespace
