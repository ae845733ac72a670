#pragma once

#include <vector>

namespace osmerin::test
{

// Integrated loudness of a stereo signal in LUFS: K-weighted mean square over
// 400 ms blocks (75 % overlap) with the absolute (-70 LUFS) and relative
// (-10 LU) gates.  The K-weighting filter is designed for the given rate.
// Returns -inf when every block is gated away (silence).
double integratedLoudness(const std::vector<float>& left, const std::vector<float>& right, double sampleRate);

} // namespace osmerin::test
