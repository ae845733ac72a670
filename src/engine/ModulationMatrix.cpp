#include "engine/ModulationMatrix.h"

#include "engine/ModulationTargets.h"

#include <cstddef>

namespace osmerin::modmatrix
{

void evaluate(const std::array<float, kNumSources>& sources, const std::array<ModRoute, kNumRoutes>& routes,
              Sums& sums) noexcept
{
    sums = {};
    for (const auto& route : routes)
    {
        if (route.source <= 0 || route.source >= kNumSources)
            continue;
        if (route.target < 1 || route.target > static_cast<int>(kTargets.size()))
            continue;
        const auto& row = kTargets[static_cast<std::size_t>(route.target - 1)];
        const float amount = sources[static_cast<std::size_t>(route.source)] * route.depth * row.scale;
        if (row.group < 2)
            sums.filter[static_cast<std::size_t>(row.group)][static_cast<std::size_t>(row.field)] += amount;
        else
            sums.folder[static_cast<std::size_t>(row.group - 2)][static_cast<std::size_t>(row.field)] += amount;
    }
}

} // namespace osmerin::modmatrix
