#pragma once

#include <array>
#include <cstdint>

namespace osmerin::modmatrix
{

// One modulation target: the parameter it moves, its label in the route's
// target choice, which module input it feeds and its scale.
struct TargetInfo
{
    const char* paramId;
    const char* displayName;
    std::int32_t group; // 0 filter A, 1 filter B, 2 folder A, 3 folder B
    std::int32_t field; // modulation input within the group
    float scale;        // multiplier of source x depth
};

// A route's target value t selects row t - 1; 0 is no target.  The route's
// target choice lists "None" and then these names in this order.
inline constexpr std::array<TargetInfo, 20> kTargets { {
    { "fltACutoff", "FLT A Cutoff", 0, 0, 10000.0f },
    { "fltAResonance", "FLT A Resonance", 0, 1, 0.5f },
    { "fltBCutoff", "FLT B Cutoff", 1, 0, 10000.0f },
    { "fltBResonance", "FLT B Resonance", 1, 1, 0.5f },
    { "wfADrive", "WF A Drive", 2, 0, 1.0f },
    { "wfAFold", "WF A Fold", 2, 1, 0.5f },
    { "wfASymmetry", "WF A Symmetry", 2, 2, 1.0f },
    { "wfABend", "WF A Bend", 2, 3, 1.0f },
    { "wfAShape", "WF A Shape", 2, 4, 0.5f },
    { "wfAMultiples", "WF A Multiples", 2, 5, 1.5f },
    { "wfAFoldLevel", "WF A Fold Level", 2, 6, 0.45f },
    { "wfAHarmonics", "WF A Harmonics", 2, 7, 0.5f },
    { "wfBDrive", "WF B Drive", 3, 0, 1.0f },
    { "wfBFold", "WF B Fold", 3, 1, 0.5f },
    { "wfBSymmetry", "WF B Symmetry", 3, 2, 1.0f },
    { "wfBBend", "WF B Bend", 3, 3, 1.0f },
    { "wfBShape", "WF B Shape", 3, 4, 0.5f },
    { "wfBMultiples", "WF B Multiples", 3, 5, 1.5f },
    { "wfBFoldLevel", "WF B Fold Level", 3, 6, 0.45f },
    { "wfBHarmonics", "WF B Harmonics", 3, 7, 0.5f },
} };

} // namespace osmerin::modmatrix
