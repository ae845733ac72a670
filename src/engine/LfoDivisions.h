#pragma once

#include <array>

namespace osmerin::lfo
{

struct Division
{
    const char* label;
    double beats;
};

// Tempo divisions of a synced LFO; an LFO's division choice index selects the
// row, and the labels are that choice's texts in the same order.
inline constexpr std::array<Division, 16> kDivisions { {
    { "4/1", 16.0 },
    { "2/1", 8.0 },
    { "1/1", 4.0 },
    { "1/2D", 3.0 },
    { "1/2", 2.0 },
    { "1/2T", 4.0 / 3.0 },
    { "1/4D", 1.5 },
    { "1/4", 1.0 },
    { "1/4T", 2.0 / 3.0 },
    { "1/8D", 0.75 },
    { "1/8", 0.5 },
    { "1/8T", 1.0 / 3.0 },
    { "1/16D", 0.375 },
    { "1/16", 0.25 },
    { "1/16T", 1.0 / 6.0 },
    { "1/32", 0.125 },
} };

} // namespace osmerin::lfo
