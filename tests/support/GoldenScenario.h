#pragma once

#include "support/OfflineRender.h"

#include <ostream>
#include <string>
#include <vector>

namespace osmerin::test
{

// A short phrase played through one program: a chord built note by note,
// a pitch-bend swell, a filter-A cutoff sweep, a release and a late note.
// The renders of today's engine are kept as reference files, so that a
// faster engine can be held to the sound it replaces.
struct GoldenCase
{
    std::string name;
    // Factory program index, or -1 for the default patch.
    int program = -1;
    // Extra settings applied before the phrase (identifier, natural value).
    std::vector<std::pair<std::string, float>> settings;
};

const std::vector<GoldenCase>& goldenCases();

inline void PrintTo(const GoldenCase& golden, std::ostream* os)
{
    *os << golden.name;
}

constexpr double kGoldenRate = 48000.0;
// Not a multiple of the 16-sample sub-block, so every block ends on a short one.
constexpr int kGoldenBlock = 500;
constexpr long long kGoldenLength = 24000;

// Renders the phrase for one case on a fresh processor; the output per channel.
std::vector<std::vector<float>> renderGoldenPhrase(const GoldenCase& golden);

// The same with a processor set up by the caller (fresh and prepared).
std::vector<std::vector<float>> renderGoldenPhrase(const GoldenCase& golden, OfflineRenderer& renderer);

} // namespace osmerin::test
