/*
 * Turns modulation routes into sums for the filter and folder inputs. compile drops unusable
 * routes and looks up their targets, keepAudibleRoutes can thin that list, and evaluate adds
 * source times depth times scale for what remains. Entries are packed from the front up to count,
 * and evaluate uses their indices unchecked, so lists should come from compile.
 */
#include "engine/ModulationMatrix.h"

#include "engine/ModulationTargets.h"

#include <cstddef>

namespace osmerin::modmatrix
{

CompiledRoutes compile(const std::array<ModRoute, kNumRoutes>& routes) noexcept
{
    CompiledRoutes compiled;
    for (const auto& route : routes)
    {
        if (route.source <= 0 || route.source >= kNumSources)
            continue;
        if (route.target < 1 || route.target > static_cast<int>(kTargets.size()))
            continue;
        const auto& row = kTargets[static_cast<std::size_t>(route.target - 1)];
        compiled.entries[static_cast<std::size_t>(compiled.count++)] = { route.source, route.depth, row.scale, row.group,
                                                                         row.field };
    }
    return compiled;
}

void keepAudibleRoutes(const CompiledRoutes& routes, const std::array<bool, kNumSources>& silent,
                       CompiledRoutes& kept) noexcept
{
    // Counting locally and storing count last lets kept be the same object as routes.
    int count = 0;
    for (int i = 0; i < routes.count; ++i)
    {
        const auto& e = routes.entries[static_cast<std::size_t>(i)];
        if (e.depth == 0.0f || silent[static_cast<std::size_t>(e.source)])
            continue;
        kept.entries[static_cast<std::size_t>(count++)] = e;
    }
    kept.count = count;
}

void evaluate(const std::array<float, kNumSources>& sources, const CompiledRoutes& routes, Sums& sums) noexcept
{
    sums = {};
    for (int i = 0; i < routes.count; ++i)
    {
        const auto& e = routes.entries[static_cast<std::size_t>(i)];
        const float amount = sources[static_cast<std::size_t>(e.source)] * e.depth * e.scale;
        // Groups 0 and 1 are filters, 2 and 3 folders: group 3, field 0 lands in folder[1][0].
        if (e.group < 2)
            sums.filter[static_cast<std::size_t>(e.group)][static_cast<std::size_t>(e.field)] += amount;
        else
            sums.folder[static_cast<std::size_t>(e.group - 2)][static_cast<std::size_t>(e.field)] += amount;
    }
}

void evaluate(const std::array<float, kNumSources>& sources, const std::array<ModRoute, kNumRoutes>& routes,
              Sums& sums) noexcept
{
    evaluate(sources, compile(routes), sums);
}

} // namespace osmerin::modmatrix
