#pragma once

#include <array>
#include <cmath>

namespace osmerin::production
{

struct PresetParam
{
    const char* id = nullptr;
    float value = 0.0f;
};

struct FactoryPreset
{
    static constexpr int kMaxParams = 160;

    const char* name = nullptr;
    float outputGainDb = 0.0f;
    std::array<PresetParam, kMaxParams> params {};
    int count = 0;
};

inline constexpr int kNumPresets = 35;

// A program's linear output gain; -100 dB or below (or NaN) silences.
inline float programGainFromDb(float dB)
{
    return dB > -100.0f ? std::pow(10.0f, 0.05f * dB) : 0.0f;
}

// The factory programs in program-index order.  Each program's settings lie on
// top of every parameter's default and the common settings.
extern const std::array<FactoryPreset, kNumPresets> kPresets;

} // namespace osmerin::production
