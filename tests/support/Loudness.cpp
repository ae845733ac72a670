/*
 * Measures the loudness of a stereo signal in two passes. Each channel is filtered and squared
 * sample by sample, and the squares are averaged over overlapping blocks. The block means are then
 * gated twice, the second threshold being taken from the result of the first, and the mean of the
 * surviving blocks is converted to LUFS.
 */
#include "support/Loudness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace osmerin::test
{
namespace
{
// Second-order filter in transposed direct form II: z1 and z2 carry the state between calls, so
// samples must come in order and each channel needs its own instance.
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double z1 = 0.0, z2 = 0.0;

    double process(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The two stages of the K-weighting: a high shelf of about +4 dB above 1.5 kHz
// and a second-order high-pass near 38 Hz, derived for any rate from their
// analogue prototypes.
void kWeighting(double fs, Biquad& shelf, Biquad& highPass)
{
    {
        const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
        const double k = std::tan(std::numbers::pi * f0 / fs);
        const double vh = std::pow(10.0, gainDb / 20.0), vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        // Assigning from braces also puts z1 and z2 back to zero, as they are left out here.
        shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                  2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
    {
        const double f0 = 38.13547087602444, q = 0.5003270373238773;
        const double k = std::tan(std::numbers::pi * f0 / fs);
        const double a0 = 1.0 + k / q + k * k;
        highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
    }
}

std::vector<double> weightedSquares(const std::vector<float>& x, double fs)
{
    Biquad shelf {}, highPass {};
    kWeighting(fs, shelf, highPass);
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double y = highPass.process(shelf.process(x[i]));
        out[i] = y * y;
    }
    return out;
}

double toLufs(double meanSquare)
{
    // A mean square of 1.0 gives -0.691 and 0.01 gives -20.691.
    return -0.691 + 10.0 * std::log10(meanSquare);
}
} // namespace

double integratedLoudness(const std::vector<float>& left, const std::vector<float>& right, double sampleRate)
{
    const auto l = weightedSquares(left, sampleRate);
    const auto r = weightedSquares(right, sampleRate);
    const std::size_t n = std::min(l.size(), r.size());
    const auto blockLength = static_cast<std::size_t>(std::lround(0.4 * sampleRate));
    // At 48 kHz a block is 19200 samples and the hop 4800.
    const std::size_t hop = blockLength / 4;

    std::vector<double> blocks;
    // Only full blocks count: a leftover tail is ignored, and a signal shorter than one block
    // gives no blocks and so -inf.
    for (std::size_t start = 0; start + blockLength <= n; start += hop)
    {
        double sum = 0.0;
        // Both channels have equal weight and are added, not averaged, so the same signal in both
        // reads about 3 dB higher than in one.
        for (std::size_t i = start; i < start + blockLength; ++i)
            sum += l[i] + r[i];
        blocks.push_back(sum / static_cast<double>(blockLength));
    }

    auto gatedMean = [&](double threshold) {
        double sum = 0.0;
        int count = 0;
        // The test for z > 0 keeps digital silence away from the logarithm.
        for (double z : blocks)
            if (z > 0.0 && toLufs(z) > threshold)
            {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double absolute = gatedMean(-70.0);
    if (absolute <= 0.0)
        return -std::numeric_limits<double>::infinity();
    // Averaging is done on mean squares, not on decibels; a first result of -20 LUFS puts this
    // gate at -30.
    const double relative = gatedMean(toLufs(absolute) - 10.0);
    return relative > 0.0 ? toLufs(relative) : -std::numeric_limits<double>::infinity();
}

} // namespace osmerin::test
