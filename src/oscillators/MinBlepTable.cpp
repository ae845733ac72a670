#include "oscillators/MinBlepTable.h"

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
struct Complex
{
    double re = 0.0;
    double im = 0.0;
};

void fft(std::vector<Complex>& data, bool inverse)
{
    const size_t n = data.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * std::numbers::pi / static_cast<double>(length);
        const double stepRe = std::cos(angle);
        const double stepIm = std::sin(angle);
        for (size_t start = 0; start < n; start += length)
        {
            double wRe = 1.0, wIm = 0.0;
            for (size_t k = 0; k < length / 2; ++k)
            {
                Complex& a = data[start + k];
                Complex& b = data[start + k + length / 2];
                const double vRe = b.re * wRe - b.im * wIm;
                const double vIm = b.re * wIm + b.im * wRe;
                b.re = a.re - vRe;
                b.im = a.im - vIm;
                a.re += vRe;
                a.im += vIm;
                const double nextRe = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
            }
        }
    }
    if (inverse)
        for (auto& c : data)
        {
            c.re /= static_cast<double>(n);
            c.im /= static_cast<double>(n);
        }
}
} // namespace

const MinBlepTable& MinBlepTable::instance()
{
    static const MinBlepTable table;
    return table;
}

MinBlepTable::MinBlepTable()
{
    constexpr int kLast = kPoints - 1;
    constexpr int kCentre = kLast / 2;
    constexpr size_t kFftSize = 8192;
    const double pi = std::numbers::pi;

    std::vector<Complex> data(kFftSize);
    for (int i = 0; i <= kLast; ++i)
    {
        const double x = static_cast<double>(i) / static_cast<double>(kLast);
        const double window = 0.35875 - 0.48829 * std::cos(2.0 * pi * x) + 0.14128 * std::cos(4.0 * pi * x)
                              - 0.01168 * std::cos(6.0 * pi * x);
        const double s = static_cast<double>(i - kCentre) * pi / static_cast<double>(kPointsPerSample);
        const double sinc = std::abs(static_cast<double>(i - kCentre)) < 1e-10 ? 1.0 : std::sin(s) / s;
        data[static_cast<size_t>(i)].re = window * sinc;
    }

    // Real cepstrum, folded to its causal half, gives the minimum-phase response.
    fft(data, false);
    for (auto& c : data)
        c = { std::log(std::max(std::hypot(c.re, c.im), 1e-20)), 0.0 };
    fft(data, true);
    constexpr size_t kHalf = kFftSize / 2;
    data[0].im = 0.0;
    for (size_t i = 1; i < kHalf; ++i)
    {
        data[i].re *= 2.0;
        data[i].im *= 2.0;
    }
    data[kHalf].im = 0.0;
    for (size_t i = kHalf + 1; i < kFftSize; ++i)
        data[i] = {};
    fft(data, false);
    for (auto& c : data)
    {
        const double magnitude = std::exp(c.re);
        c = { magnitude * std::cos(c.im), magnitude * std::sin(c.im) };
    }
    fft(data, true);

    std::vector<double> step(kPoints);
    double sum = 0.0;
    for (int k = 0; k <= kLast; ++k)
    {
        sum += data[static_cast<size_t>(k)].re;
        step[static_cast<size_t>(k)] = sum;
    }
    const double total = step[static_cast<size_t>(kLast)];
    if (std::abs(total) > 1e-20)
        for (auto& s : step)
            s /= total;
    for (int k = 0; k <= kLast; ++k)
        blepResidual[static_cast<size_t>(k)] = static_cast<float>(step[static_cast<size_t>(k)] - 1.0);

    std::vector<double> running(kPoints);
    double runningSum = 0.0;
    for (int k = 0; k <= kLast; ++k)
    {
        runningSum += static_cast<double>(blepResidual[static_cast<size_t>(k)]);
        running[static_cast<size_t>(k)] = runningSum;
    }
    for (int k = 0; k <= kLast; ++k)
        blampResidual[static_cast<size_t>(k)] = static_cast<float>(running[static_cast<size_t>(k)] - running[static_cast<size_t>(kLast)]);

    rampDelay = blampResidual[0] / static_cast<float>(kPointsPerSample);
}
