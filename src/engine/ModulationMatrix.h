#pragma once

#include "engine/VoiceTypes.h"

#include <array>

// The per-voice modulation matrix, evaluated once per host sample: twelve
// sources (the four envelopes and the eight LFOs scaled by their depth) summed
// through the 24 routes into the filters' and folders' modulation inputs.
namespace osmerin::modmatrix
{

inline constexpr int kNumRoutes = 24;
inline constexpr int kNumSources = 13; // index 0 is "None"

struct Sums
{
    std::array<std::array<float, 2>, 2> filter {}; // [filter A/B][cutoff, resonance]
    std::array<std::array<float, 8>, 2> folder {}; // [folder A/B][drive .. harmonics]
};

// The routes that add something (source 1..12, target 1..20), in route order,
// with their target rows looked up.
struct CompiledRoutes
{
    struct Entry
    {
        int source = 0;
        float depth = 0.0f;
        float scale = 0.0f;
        int group = 0;
        int field = 0;
    };
    std::array<Entry, kNumRoutes> entries {};
    int count = 0;
};

CompiledRoutes compile(const std::array<ModRoute, kNumRoutes>& routes) noexcept;

// Into kept, the routes that can move a sum, given which sources are exactly 0 for a
// while (silent): one with depth 0 or a silent source adds +0 or -0 to a
// finite source's route, and a sum starts at +0, so it never holds -0 and an
// added zero leaves it as it is.
void keepAudibleRoutes(const CompiledRoutes& routes, const std::array<bool, kNumSources>& silent,
                       CompiledRoutes& kept) noexcept;

// Routes with a source outside 1..12 or a target outside 1..20 add nothing.
void evaluate(const std::array<float, kNumSources>& sources, const CompiledRoutes& routes, Sums& sums) noexcept;
void evaluate(const std::array<float, kNumSources>& sources, const std::array<ModRoute, kNumRoutes>& routes,
              Sums& sums) noexcept;

} // namespace osmerin::modmatrix
