#include "engine/BuchlaFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace
{
// The written second-order form in double precision, without any small-step
// rule: the reference wherever the float form is well conditioned.
struct ReferenceFolder
{
    double p1[5] {};
    double p2[5] {};

    static double f(double x, int i)
    {
        return std::abs(x) <= BuchlaFolder::thresholds[i] ? 0.0 : BuchlaFolder::slopes[i] * x - BuchlaFolder::offsets[i] * (x < 0 ? -1.0 : 1.0);
    }
    static double F1(double x, int i)
    {
        return std::abs(x) <= BuchlaFolder::thresholds[i] ? 0.0
                                                           : BuchlaFolder::slopes[i] * x * x / 2 - BuchlaFolder::offsets[i] * std::abs(x) + BuchlaFolder::C1v[i];
    }
    static double F2(double x, int i)
    {
        const double s = x < 0 ? -1.0 : 1.0;
        return std::abs(x) <= BuchlaFolder::thresholds[i]
                   ? 0.0
                   : BuchlaFolder::slopes[i] * x * x * x / 6 - BuchlaFolder::offsets[i] * s * x * x / 2 + BuchlaFolder::C1v[i] * x + BuchlaFolder::C2v[i] * s;
    }
    static double D(double x, double p, int i)
    {
        const double e = std::copysign(1e-5, x - p);
        return (F2(x, i) - F2(p, i) + F1((x + p) / 2, i) * e) / (x - p + e);
    }
    double process(double x)
    {
        double out = 5 * x;
        for (int i = 0; i < 5; ++i)
        {
            const double e = std::copysign(1e-5, x - p2[i]);
            const double y = (2 * (D(x, p1[i], i) - D(p1[i], p2[i], i)) + f((x + p2[i]) / 2, i) * e) / (x - p2[i] + e);
            out += BuchlaFolder::weights[i] * y;
            p2[i] = p1[i];
            p1[i] = x;
        }
        return out;
    }
};
} // namespace

TEST(BuchlaFolder, CellAntiderivativesAreContinuousAndConsistent)
{
    for (int i = 0; i < BuchlaFolder::kCells; ++i)
    {
        const float t = BuchlaFolder::thresholds[static_cast<std::size_t>(i)];
        for (float s : { -1.0f, 1.0f })
        {
            const float edge = s * t * 1.00001f;
            EXPECT_NEAR(BuchlaFolder::cellAntiderivative1(edge, i), 0.0f, 1e-4f) << "F1 cell " << i << " side " << s;
            EXPECT_NEAR(BuchlaFolder::cellAntiderivative2(edge, i), 0.0f, 1e-4f) << "F2 cell " << i << " side " << s;
        }
        // Derivatives by central differences: F1' = f and F2' = F1.
        for (float x : { -9.0f, -6.1f, -3.3f, -1.0f, 0.7f, 2.0f, 4.5f, 7.0f })
        {
            const float h = 1e-2f;
            const double d1 = (BuchlaFolder::cellAntiderivative1(x + h, i) - BuchlaFolder::cellAntiderivative1(x - h, i)) / (2.0 * h);
            const double d2 = (BuchlaFolder::cellAntiderivative2(x + h, i) - BuchlaFolder::cellAntiderivative2(x - h, i)) / (2.0 * h);
            if (std::abs(std::abs(x) - t) > 2 * h)
            {
                EXPECT_NEAR(d1, BuchlaFolder::cellCurve(x, i), 2e-3) << "F1' cell " << i << " x " << x;
                EXPECT_NEAR(d2, BuchlaFolder::cellAntiderivative1(x, i), 2e-3) << "F2' cell " << i << " x " << x;
            }
        }
    }
}

TEST(BuchlaFolder, ConstantInputsSettleOnTheTransfer)
{
    struct Case
    {
        float x;
        float expected;
    };
    // Below the first threshold only the linear 5x remains.
    const Case cases[] { { 0.3f, 1.5f }, { -0.5f, -2.5f }, { 1.0f, 5.0f - 12.0f * (0.8333f - 0.5f) }, { 2.5f, BuchlaFolder::transfer(2.5f) } };
    for (const auto& c : cases)
    {
        BuchlaFolder folder;
        folder.process(c.x);
        folder.process(c.x);
        EXPECT_NEAR(folder.process(c.x), c.expected, 1e-5f) << "x " << c.x;
    }
}

TEST(BuchlaFolder, WellConditionedStepsFollowTheSecondOrderForm)
{
    struct Case
    {
        const char* name;
        double amplitude;
        double frequency;
    };
    const Case cases[] { { "unit sine 5 kHz", 1.0, 5000.0 }, { "sine 3 at 3 kHz", 3.0, 3000.0 }, { "sine 8 at 9 kHz", 8.0, 9000.0 } };
    const double fs = 192000.0;
    for (const auto& c : cases)
    {
        BuchlaFolder folder;
        ReferenceFolder reference;
        std::vector<float> x(4000);
        int compared = 0;
        for (std::size_t n = 0; n < x.size(); ++n)
        {
            x[n] = static_cast<float>(c.amplitude * std::sin(2.0 * std::numbers::pi * c.frequency * static_cast<double>(n) / fs));
            const float y = folder.process(x[n]);
            const double r = reference.process(x[n]);
            if (n < 2)
                continue;
            const double scale = std::max({ 1.0, std::abs((double) x[n]), std::abs((double) x[n - 1]), std::abs((double) x[n - 2]) });
            const bool conditioned = std::abs(x[n] - x[n - 1]) > 0.05 * scale && std::abs(x[n - 1] - x[n - 2]) > 0.05 * scale
                                     && std::abs(x[n] - x[n - 2]) > 0.05 * scale;
            if (conditioned)
            {
                ++compared;
                ASSERT_NEAR(y, r, 2e-3 * std::max(1.0, std::abs(r))) << c.name << " sample " << n;
            }
        }
        EXPECT_GT(compared, 1000) << c.name;
    }
}

TEST(BuchlaFolder, SlowSinesStayOnTheTransferNearTheirPeaks)
{
    // Near a peak the two-sample step falls to about 1e-6; the unguarded form
    // divides rounding noise by it and spikes to thousands.
    const double fs = 192000.0;
    for (double amplitude : { 0.7, 1.0, 2.0, 6.0, 20.0 })
        for (double frequency : { 20.0, 55.0, 300.0, 1000.0 })
        {
            BuchlaFolder folder;
            float worst = 0.0f;
            float prev = 0.0f;
            for (int n = 0; n < 20000; ++n)
            {
                const float x = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / fs));
                const float y = folder.process(x);
                // The cells' output is delayed by one sample against the 5x path.
                if (n > 2)
                    worst = std::max(worst, std::abs((y - 5.0f * x) - (BuchlaFolder::transfer(prev) - 5.0f * prev)));
                prev = x;
            }
            const float tolerance = 0.05f * static_cast<float>(std::max(1.0, amplitude * 2.0 * std::numbers::pi * frequency / fs * 100.0));
            EXPECT_LT(worst, tolerance) << "amplitude " << amplitude << " frequency " << frequency;
        }
}

TEST(BuchlaFolder, ResetClearsTheHistories)
{
    BuchlaFolder folder;
    for (int n = 0; n < 10; ++n)
        folder.process(3.0f * std::sin(0.4f * static_cast<float>(n)));
    folder.reset();
    BuchlaFolder fresh;
    for (float x : { 0.8f, 2.1f, 4.4f })
        EXPECT_EQ(folder.process(x), fresh.process(x)) << "x " << x;
}
