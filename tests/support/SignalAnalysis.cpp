/*
 * Provides measurements on sample vectors, and a sine to try them on. The level and frequency
 * functions work on a half-open range whose end is cut to the vector's length, so the default end
 * means everything from begin on. The spectrum function windows its input and passes it to an
 * in-place FFT.
 */
#include "support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace osmerin::test
{
namespace
{
std::size_t clampEnd(const std::vector<float>& x, std::size_t end)
{
    return std::min(end, x.size());
}

void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    // Puts the input in bit-reversed order, with j counting in reverse binary: for n = 8, index 1
    // swaps with 4 and 3 with 6.
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        // Swapping only when i < j keeps a pair from being swapped back.
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Joins transforms of length len / 2 into ones of length len, which works only when n is a
    // power of two.
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2.0 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> wlen(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1.0);
            for (std::size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[i + j];
                const auto v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wlen;
            }
        }
    }
}
} // namespace

double rms(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    end = clampEnd(x, end);
    if (end <= begin)
        return 0.0;
    double sum = 0.0;
    for (std::size_t i = begin; i < end; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(end - begin));
}

double peak(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    end = clampEnd(x, end);
    double p = 0.0;
    // A NaN does not show up here, since std::max keeps p when the comparison fails; allFinite is
    // the check for that.
    for (std::size_t i = begin; i < end; ++i)
        p = std::max(p, std::abs(static_cast<double>(x[i])));
    return p;
}

bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

double toDb(double linear)
{
    // The floor makes silence read -600 dB instead of -inf.
    return 20.0 * std::log10(std::max(linear, 1e-30));
}

std::vector<float> sine(double hz, double amplitude, std::size_t n, double sampleRate)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate));
    return x;
}

double zeroCrossingFrequency(const std::vector<float>& x, double sampleRate, std::size_t begin, std::size_t end)
{
    end = clampEnd(x, end);
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = begin + 1; i < end; ++i)
    {
        // A sample of exactly zero counts as already risen, so -1, 0, 1 is one crossing. A signal
        // that starts at zero has no crossing there.
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            // Straight line between the two samples: -1 followed by 3 crosses a quarter of the way
            // along.
            const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            // The first crossing only opens the measurement, so crossings counts whole periods:
            // ten periods over 480 samples at 48 kHz give 1000 Hz.
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    if (crossings < 1)
        return 0.0;
    return sampleRate * crossings / (last - first);
}

std::vector<double> magnitudeSpectrum(const std::vector<float>& x, std::size_t begin, std::size_t n)
{
    std::vector<std::complex<double>> a(n);
    constexpr double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
        const double w = a0 - a1 * std::cos(t) + a2 * std::cos(2 * t) - a3 * std::cos(3 * t);
        // Past the end of x the frame is filled with zeros.
        const double v = begin + i < x.size() ? x[begin + i] : 0.0;
        a[i] = v * w;
    }
    fft(a);
    std::vector<double> mag(n / 2 + 1);
    // Magnitudes are not scaled by n or the window's gain, so a sine centred on a bin reads about
    // amplitude * n * 0.35875 / 2.
    for (std::size_t i = 0; i <= n / 2; ++i)
        mag[i] = std::abs(a[i]);
    return mag;
}

} // namespace osmerin::test
