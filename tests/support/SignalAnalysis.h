#pragma once

#include <cstddef>
#include <vector>

namespace osmerin::test
{

double rms(const std::vector<float>& x, std::size_t begin = 0, std::size_t end = static_cast<std::size_t>(-1));
double peak(const std::vector<float>& x, std::size_t begin = 0, std::size_t end = static_cast<std::size_t>(-1));
bool allFinite(const std::vector<float>& x);
double toDb(double linear);

// n samples of amplitude * sin(2 pi hz t), starting at phase 0.
std::vector<float> sine(double hz, double amplitude, std::size_t n, double sampleRate = 48000.0);

// Frequency from rising zero crossings, interpolated between samples.
double zeroCrossingFrequency(const std::vector<float>& x, double sampleRate,
                             std::size_t begin = 0, std::size_t end = static_cast<std::size_t>(-1));

// Magnitude spectrum (linear, bins 0..n/2) of x[begin, begin + n) after a
// 4-term Blackman-Harris window; n must be a power of two.
std::vector<double> magnitudeSpectrum(const std::vector<float>& x, std::size_t begin, std::size_t n);

} // namespace osmerin::test
