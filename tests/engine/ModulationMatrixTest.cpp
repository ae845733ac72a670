/*
 * Checks that modulation routes turn source values into per-target sums, where a route adds source
 * * depth * the scale of its target row. Targets count from 1, and a row names a group and a field
 * inside the sums; out-of-range sources and targets add nothing. The last test compiles route
 * sets, drops the routes that cannot be heard and demands the same bits from both evaluations.
 */
#include "engine/ModulationMatrix.h"
#include "engine/ModulationTargets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace
{

// Maps the flat group number onto the two arrays: 0 and 1 are the filters, 2 and 3 become folder
// entries 0 and 1.
float sumAt(const osmerin::modmatrix::Sums& sums, int group, int field)
{
    return group < 2 ? sums.filter[static_cast<size_t>(group)][static_cast<size_t>(field)]
                     : sums.folder[static_cast<size_t>(group - 2)][static_cast<size_t>(field)];
}

// Sums magnitudes, so a stray entry shows up even if another one has the opposite sign.
float total(const osmerin::modmatrix::Sums& sums)
{
    float t = 0.0f;
    for (const auto& g : sums.filter)
        for (float v : g)
            t += std::abs(v);
    for (const auto& g : sums.folder)
        for (float v : g)
            t += std::abs(v);
    return t;
}

} // namespace

TEST(ModulationMatrix, EverySourceReachesEveryTargetWithItsScale)
{
    using namespace osmerin::modmatrix;
    std::array<float, kNumSources> sources {};
    // Gives the sources different values, so reading the wrong index changes the sum.
    for (int s = 1; s < kNumSources; ++s)
        sources[static_cast<size_t>(s)] = 0.05f * static_cast<float>(s) - 0.3f;

    for (int s = 1; s < kNumSources; ++s)
        for (int t = 1; t <= static_cast<int>(kTargets.size()); ++t)
        {
            std::array<ModRoute, kNumRoutes> routes {};
            // The single route sits at index 7 behind default entries, which must not end the
            // evaluation early.
            routes[7] = { s, t, -0.5f };
            Sums sums;
            evaluate(sources, routes, sums);
            const auto& row = kTargets[static_cast<size_t>(t - 1)];
            const float expected = sources[static_cast<size_t>(s)] * -0.5f * row.scale;
            const std::string name = "source " + std::to_string(s) + " -> " + row.displayName;
            EXPECT_EQ(sumAt(sums, row.group, row.field), expected) << name;
            // If the sum of magnitudes equals the one expected value, the other fields stayed at
            // zero.
            EXPECT_FLOAT_EQ(total(sums), std::abs(expected)) << name << ": nothing else moves";
        }
}

TEST(ModulationMatrix, RoutesAddAndInvalidOnesContributeNothing)
{
    using namespace osmerin::modmatrix;
    std::array<float, kNumSources> sources {};
    sources.fill(0.7f);
    sources[0] = 1.0f; // "None" must never be read

    struct Case
    {
        const char* name;
        std::vector<ModRoute> routes;
        int group, field;
        float expected;
    };
    const Case cases[] {
        { "no routes", {}, 0, 0, 0.0f },
        { "source 0", { { 0, 1, 1.0f } }, 0, 0, 0.0f },
        { "source 13", { { 13, 1, 1.0f } }, 0, 0, 0.0f },
        { "negative source", { { -1, 1, 1.0f } }, 0, 0, 0.0f },
        { "target 0", { { 2, 0, 1.0f } }, 0, 0, 0.0f },
        { "target 21", { { 2, 21, 1.0f } }, 3, 7, 0.0f },
        { "negative target", { { 2, -3, 1.0f } }, 0, 0, 0.0f },
        { "two routes to one target add", { { 5, 6, 0.5f }, { 6, 6, 0.25f } }, 2, 1, 0.7f * 0.75f * 0.5f },
        { "opposite depths cancel", { { 5, 6, 0.5f }, { 5, 6, -0.5f } }, 2, 1, 0.0f },
        { "last row is folder B harmonics", { { 3, 20, 1.0f } }, 3, 7, 0.7f * 0.5f },
    };
    for (const auto& c : cases)
    {
        std::array<ModRoute, kNumRoutes> routes {};
        // Starting at index 3 leaves default routes before the ones under test.
        for (size_t r = 0; r < c.routes.size(); ++r)
            routes[r + 3] = c.routes[r];
        Sums sums;
        sums.filter[0][0] = 123.0f; // stale values are cleared
        evaluate(sources, routes, sums);
        EXPECT_FLOAT_EQ(sumAt(sums, c.group, c.field), c.expected) << c.name;
        EXPECT_FLOAT_EQ(total(sums), std::abs(c.expected)) << c.name;
    }
}

// Dropping the routes whose source is silent (exactly 0, of either sign, for a
// block) or whose depth is 0 leaves every sum bit for bit as it was, over
// random route sets, including routes that cancel and routes on one target.
TEST(ModulationMatrix, DroppingSilentRoutesLeavesEverySumAsItWas)
{
    using namespace osmerin::modmatrix;
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 20000; ++trial)
    {
        std::array<ModRoute, kNumRoutes> routes {};
        const int used = static_cast<int>(rng() % (kNumRoutes + 1));
        for (int r = 0; r < used; ++r)
        {
            auto& route = routes[static_cast<size_t>(rng() % kNumRoutes)];
            route.source = static_cast<int>(rng() % 15) - 1;
            // Few targets, so that routes often share one.
            route.target = trial % 2 == 0 ? static_cast<int>(rng() % 23) - 1 : 1 + static_cast<int>(rng() % 3) * 5;
            const int kind = static_cast<int>(rng() % 4);
            // Half of the depths are a zero of either sign; the rest are rounded to hundredths, so
            // equal and opposite depths turn up.
            route.depth = kind == 0 ? 0.0f : kind == 1 ? -0.0f : std::round(u(rng) * 100.0f) / 100.0f;
        }
        std::array<bool, kNumSources> silent {};
        std::array<float, kNumSources> sources {};
        silent[0] = true;
        for (int s = 1; s < kNumSources; ++s)
        {
            // About a third of the sources are silent. Some of the others are scaled by 1e-6, so a
            // test for nearly zero in place of exactly zero would drop routes that still count.
            silent[static_cast<size_t>(s)] = rng() % 3 == 0;
            // A resting LFO's entry is its output 0 times its depth.
            sources[static_cast<size_t>(s)] = silent[static_cast<size_t>(s)] ? (rng() % 2 == 0 ? 0.0f : -0.0f)
                                                                              : u(rng) * (rng() % 4 == 0 ? 1.0e-6f : 1.0f);
        }
        // The same value on two routes with opposite depths must cancel to +0.
        if (trial % 7 == 0)
        {
            routes[0] = { 5, 6, 0.5f };
            routes[1] = { 5, 6, -0.5f };
        }

        const CompiledRoutes all = compile(routes);
        CompiledRoutes kept;
        // A count left over from earlier use must be overwritten, not added to.
        kept.count = 99;
        keepAudibleRoutes(all, silent, kept);
        ASSERT_LE(kept.count, all.count);

        Sums expected, actual;
        evaluate(sources, all, expected);
        evaluate(sources, kept, actual);
        // Comparing bytes also tells +0 from -0, which a float comparison would accept as equal.
        ASSERT_EQ(std::memcmp(&expected, &actual, sizeof expected), 0) << "trial " << trial;
    }
}
