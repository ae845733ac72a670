// The table's corrections are compiled for every instruction set Highway
// dispatches to; the table itself is built once, in the HWY_ONCE part.
#undef HWY_TARGET_INCLUDE
// Highway includes the file named here again for each instruction set, so the path must resolve to
// this same file.
#define HWY_TARGET_INCLUDE "oscillators/MinBlepTable.cpp"
#include <hwy/foreach_target.h>

#include "dsp/SimdLanes-inl.h"
#include "oscillators/MinBlepTable.h"

#include <hwy/highway.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace osmerin::simd::HWY_NAMESPACE
{
// Adds count floats in place, eight at a time and then singly, since a split at the ring's wrap
// gives runs of any length from 0 to 64. At ring position 5 the runs are 59 and 5: seven vectors
// and three singles, then five singles. The two buffers must not overlap.
HWY_INLINE void addRun(float* HWY_RESTRICT to, const float* HWY_RESTRICT from, int count)
{
    using L = Lanes<8>;
    int j = 0;
    for (; j + 8 <= count; j += 8)
        (L::load(to + j) + L::load(from + j)).store(to + j);
    for (; j < count; ++j)
        to[j] += from[j];
}

// The 64 corrections of one discontinuity in vectors of eight, rounded as the
// scalar loop rounds them: the same operations in the same order, lane by
// lane (this file is compiled without contraction into fused multiply-adds).
void addStepAndCorner(const float* HWY_RESTRICT blep, const float* HWY_RESTRICT blamp, float rampDelay,
                      float* HWY_RESTRICT ring, int ringPosition, float step, float corner, float fraction, int lead)
{
    using L = Lanes<8>;
    constexpr int kCells = MinBlepTable::kSamples;
    // Cell numbers as floats, so a vector load gives each lane its own j. The list must hold
    // kSamples entries in order.
    static constexpr float kOffsets[kCells] {
        0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
        22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
        44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
    };
    // The corrections are collected in time order first, which keeps the ring's wrap out of the
    // vector loop.
    HWY_ALIGN float correction[kCells];
    const L d = L::broadcast(fraction);
    const L points = L::broadcast(static_cast<float>(MinBlepTable::kPointsPerSample));
    const L pointScale = L::broadcast(1.0f / static_cast<float>(MinBlepTable::kPointsPerSample));
    const L first = L::broadcast(0.0f);
    // 4095, the highest index whose right neighbour is still inside the 4097 points. With fraction
    // 1 the last cell reaches u = 4096, which would otherwise read one past the end.
    const L last = L::broadcast(static_cast<float>(MinBlepTable::kPoints - 2));
    const L one = L::broadcast(1.0f);
    const L delay = L::broadcast(rampDelay);
    const L leadCells = L::broadcast(static_cast<float>(lead));
    const L stepHeight = L::broadcast(step);
    const L cornerHeight = L::broadcast(corner);
    for (int j = 0; j < kCells; j += 8)
    {
        const L offset = L::load(kOffsets + j);
        const L elapsed = offset + d;
        const L u = elapsed * points;
        // u is never negative, so its floor is its truncation.
        const L whole = floor(u);
        std::int32_t index[8];
        clamp(whole, first, last).truncateTo(index);
        // The interpolation weight comes from the unclamped floor. For fraction 0.3 and j = 2, u
        // is 2.3 * 64 = 147.2, so points 147 and 148 are mixed with t = 0.2.
        const L t = u - whole;
        // Each point and the next, read one lane at a time: cheaper here
        // than gathers, which take long to arrive.
        HWY_ALIGN float tablePoints[4][8];
        for (int k = 0; k < 8; ++k)
        {
            const auto i = static_cast<size_t>(index[k]);
            tablePoints[0][k] = blep[i];
            tablePoints[1][k] = blep[i + 1];
            tablePoints[2][k] = blamp[i];
            tablePoints[3][k] = blamp[i + 1];
        }
        const L blep0 = L::load(tablePoints[0]);
        const L blep1 = L::load(tablePoints[1]);
        const L blamp0 = L::load(tablePoints[2]);
        const L blamp1 = L::load(tablePoints[3]);
        L stepKernel = blep0 + (blep1 - blep0) * t;
        // The BLAMP table is summed per table point, so dividing by 64 brings it to a scale of
        // samples.
        L rampKernel = (blamp0 + (blamp1 - blamp0) * t) * pointScale;
        // In the lead cells the late drawing still shows the old side. The BLEP residual is the
        // step minus 1, so adding 1 gives the band-limited step itself. The ramp gains elapsed -
        // rampDelay, and as its kernel is rampDelay at elapsed 0, it starts from 0.
        const auto early = offset < leadCells;
        stepKernel = select(early, stepKernel + one, stepKernel);
        rampKernel = select(early, rampKernel - (delay - elapsed), rampKernel);
        (stepHeight * stepKernel + cornerHeight * rampKernel).store(correction + j);
    }

    // Into the ring: cells ringPosition..63, then 0..ringPosition-1.
    const int tail = kCells - ringPosition;
    // At ringPosition 60, corrections 0..3 go to cells 60..63 and corrections 4..63 to cells
    // 0..59. At position 0 this run takes all 64 and the second adds nothing.
    addRun(ring + ringPosition, correction, tail);
    addRun(ring, correction + tail, ringPosition);
}
} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::simd
{
// Gathers the versions compiled per instruction set into the table from which the dispatch below
// picks at run time.
HWY_EXPORT(addStepAndCorner);
} // namespace osmerin::simd

void MinBlepTable::addStepAndCorner(float* ring, int ringPosition, float step, float corner, float fraction,
                                    int lead) const
{
    // The mask keeps the position in 0..63, as the split into two runs needs; 64 becomes 0.
    HWY_DYNAMIC_DISPATCH(osmerin::simd::addStepAndCorner)(blepResidual.data(), blampResidual.data(), rampDelay, ring,
                                                          ringPosition & (kSamples - 1), step, corner, fraction, lead);
}

namespace
{
struct Complex
{
    double re = 0.0;
    double im = 0.0;
};

// In-place radix-2 transform. The size must be a power of two. Only the inverse divides by n, so a
// forward and an inverse pass together restore the data up to rounding.
void fft(std::vector<Complex>& data, bool inverse)
{
    const size_t n = data.size();
    // Puts the elements in bit-reversed order, which the in-place stages below expect. j counts
    // with its bits mirrored: for n = 8, i = 1 meets j = 4. Testing i < j swaps each pair once;
    // without it the second visit would undo the first.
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
            // The twiddle factor restarts at 1 for each block and is turned by one step per
            // butterfly, which saves a sine and cosine each time.
            double wRe = 1.0, wIm = 0.0;
            for (size_t k = 0; k < length / 2; ++k)
            {
                Complex& a = data[start + k];
                Complex& b = data[start + k + length / 2];
                const double vRe = b.re * wRe - b.im * wIm;
                const double vIm = b.re * wIm + b.im * wRe;
                // b is written first because it needs the old a, which the next two lines
                // overwrite.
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

// Builds a windowed sinc, turns it into its minimum-phase form, and sums that into a step and the
// step's residual into a ramp. Minimum phase puts the energy at the start, so a correction can
// begin at the discontinuity instead of before it.
MinBlepTable::MinBlepTable()
{
    constexpr int kLast = kPoints - 1;
    constexpr int kCentre = kLast / 2;
    // A power of two, as fft needs, and nearly twice the 4097 points. The zeros after them leave
    // room that limits wrap-around in the cepstrum.
    constexpr size_t kFftSize = 8192;
    const double pi = std::numbers::pi;

    std::vector<Complex> data(kFftSize);
    for (int i = 0; i <= kLast; ++i)
    {
        const double x = static_cast<double>(i) / static_cast<double>(kLast);
        // The window weights sum to 0.00006 at both ends and to 1 in the centre, so the sinc is
        // faded out rather than cut off.
        const double window = 0.35875 - 0.48829 * std::cos(2.0 * pi * x) + 0.14128 * std::cos(4.0 * pi * x)
                              - 0.01168 * std::cos(6.0 * pi * x);
        // The sinc crosses zero every 64 points, which is once per output sample.
        const double s = static_cast<double>(i - kCentre) * pi / static_cast<double>(kPointsPerSample);
        // The centre would be 0 / 0; the limit there is 1.
        const double sinc = std::abs(static_cast<double>(i - kCentre)) < 1e-10 ? 1.0 : std::sin(s) / s;
        data[static_cast<size_t>(i)].re = window * sinc;
    }

    // Real cepstrum, folded to its causal half, gives the minimum-phase response.
    fft(data, false);
    // Only the magnitude is kept, since the phase is rebuilt below. The floor keeps the logarithm
    // finite where a bin is 0.
    for (auto& c : data)
        c = { std::log(std::max(std::hypot(c.re, c.im), 1e-20)), 0.0 };
    fft(data, true);
    constexpr size_t kHalf = kFftSize / 2;
    data[0].im = 0.0;
    // Doubling these entries makes up for the mirrored half that is cleared below, so the
    // magnitude is unchanged. Entries 0 and kHalf are their own mirror images and stay single.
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
        // The transform now holds the log magnitude in re and the minimum phase in im, so this is
        // a complex exponential.
        const double magnitude = std::exp(c.re);
        c = { magnitude * std::cos(c.im), magnitude * std::sin(c.im) };
    }
    fft(data, true);

    std::vector<double> step(kPoints);
    double sum = 0.0;
    for (int k = 0; k <= kLast; ++k)
    {
        // The running sum of an impulse response is its step response.
        sum += data[static_cast<size_t>(k)].re;
        step[static_cast<size_t>(k)] = sum;
    }
    // Scaling by the last value makes the step settle at 1. A total near 0 is left alone to avoid
    // dividing by it.
    const double total = step[static_cast<size_t>(kLast)];
    if (std::abs(total) > 1e-20)
        for (auto& s : step)
            s /= total;
    // The ideal step is 1 from the discontinuity on, so the difference is what has to be added. It
    // ends at 0, which lets a correction stop after 64 samples without a jump.
    for (int k = 0; k <= kLast; ++k)
        blepResidual[static_cast<size_t>(k)] = static_cast<float>(step[static_cast<size_t>(k)] - 1.0);

    std::vector<double> running(kPoints);
    double runningSum = 0.0;
    for (int k = 0; k <= kLast; ++k)
    {
        runningSum += static_cast<double>(blepResidual[static_cast<size_t>(k)]);
        running[static_cast<size_t>(k)] = runningSum;
    }
    // Subtracting the final sum makes the ramp residual end at 0 and moves its offset to the
    // start.
    for (int k = 0; k <= kLast; ++k)
        blampResidual[static_cast<size_t>(k)] = static_cast<float>(running[static_cast<size_t>(k)] - running[static_cast<size_t>(kLast)]);

    // Read only after the shift above, because the first entry then holds the whole delay, in
    // table points.
    rampDelay = blampResidual[0] / static_cast<float>(kPointsPerSample);
}
#endif // HWY_ONCE
