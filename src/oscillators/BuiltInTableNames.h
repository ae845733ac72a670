#pragma once

#include <array>

namespace osmerin::wavetables
{

// Names of the built-in wavetables in table order.  The first eight are also
// an oscillator slot's first eight table choices; the last is named by none.
inline constexpr std::array<const char*, 9> kBuiltInTableNames {
    "Basic Analog", "Harmonics Sweep", "PWM", "Formant", "FM Metallic",
    "Noise Filtered", "Wavefolded", "Digital", "Shape Morph",
};

inline constexpr int kNumUserSlots = 24;

} // namespace osmerin::wavetables
