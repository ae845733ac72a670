/*
 * Renders a tone, takes the spectrum after its warm-up and sets the largest peak away from the
 * harmonics against the fundamental, in dB; a lower result means less aliasing.
 */
#include "support/AliasingProbe.h"

#include "support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace osmerin::test
{

double worstInharmonicPeakDb(const std::vector<float>& signal, double sampleRate, double f0,
                             std::size_t begin, std::size_t n)
{
    const auto spectrum = magnitudeSpectrum(signal, begin, n);
    const double binWidth = sampleRate / static_cast<double>(n);
    const double fundamentalBin = f0 / binWidth;
    double fundamental = 0.0;
    // f0 rarely falls on a bin centre, so the largest of the eight bins around it counts.
    for (long b = static_cast<long>(fundamentalBin) - 3; b <= static_cast<long>(fundamentalBin) + 4; ++b)
        if (b >= 0 && static_cast<std::size_t>(b) < spectrum.size())
            fundamental = std::max(fundamental, spectrum[static_cast<std::size_t>(b)]);

    // At 176400 Hz and 131072 samples a bin is about 1.35 Hz wide, so this leaves out roughly 11
    // Hz either side.
    constexpr double kGuardBins = 8.0;
    const auto first = static_cast<std::size_t>(std::ceil(20.0 / binWidth));
    const auto last = std::min(spectrum.size() - 1, static_cast<std::size_t>(20000.0 / binWidth));
    double worst = 0.0;
    for (std::size_t b = first; b <= last; ++b)
    {
        // At least 1, so bins far below f0 are not excused as lying near harmonic 0.
        const double harmonic = std::max(1.0, std::round(static_cast<double>(b) / fundamentalBin));
        if (std::abs(static_cast<double>(b) - harmonic * fundamentalBin) <= kGuardBins)
            continue;
        worst = std::max(worst, spectrum[b]);
    }
    // The floor avoids a division by zero for silence.
    return toDb(worst / std::max(fundamental, 1e-30));
}

double measureAliasing(const std::function<float()>& next, double sampleRate, double f0,
                       std::size_t warmUp, std::size_t n)
{
    std::vector<float> x(warmUp + n);
    for (auto& v : x)
        v = next();
    return worstInharmonicPeakDb(x, sampleRate, f0, warmUp, n);
}

} // namespace osmerin::test
