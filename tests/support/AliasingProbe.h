#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace osmerin::test
{

// The aliasing figure of a periodic render: the largest spectral peak between
// 20 Hz and 20 kHz that lies more than eight bins from every harmonic of f0,
// in dB against the fundamental (Blackman-Harris window over n samples).
double worstInharmonicPeakDb(const std::vector<float>& signal, double sampleRate, double f0,
                             std::size_t begin, std::size_t n);

// Renders warmUp + n samples from `next` and measures them as above.
double measureAliasing(const std::function<float()>& next, double sampleRate, double f0,
                       std::size_t warmUp = 8192, std::size_t n = std::size_t { 1 } << 17);

// The five pitches of the aliasing sweep, at 4 x 44.1 kHz.
inline constexpr double kAliasingRate = 176400.0;
inline constexpr double kAliasingFrequencies[] = { 440.0, 1234.56, 2637.0, 4186.0, 7040.0 };

} // namespace osmerin::test
