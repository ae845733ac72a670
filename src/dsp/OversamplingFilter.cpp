#include "dsp/OversamplingFilter.h"

float OversamplingFilter::tap(int k)
{
    if (k < 0 || k >= kNumTaps)
        return 0.0f;
    const int d = k < kCentre ? kCentre - k : k - kCentre;
    if (d == 0)
        return 0.5f;
    if ((d & 1) == 0)
        return 0.0f;
    return kHalfBandTaps[static_cast<std::size_t>(d >> 1)];
}

// Sums run over k = 0..62 in index order, the order of the plain definition,
// so results do not depend on the storage.  The interpolator meets the
// zero-stuffed stream, in which one of the two tap sets always sees zeros;
// those products are left out (they add exactly nothing for finite data).
float OversamplingFilter::outerSum(const float* h)
{
    constexpr auto& c = kHalfBandTaps;
    float sum = 0.0f;
    for (int j = 0; j < 16; ++j)
        sum += c[static_cast<std::size_t>(15 - j)] * h[2 * j];
    for (int j = 0; j < 16; ++j)
        sum += c[static_cast<std::size_t>(j)] * h[32 + 2 * j];
    return sum;
}

float OversamplingFilter::fullSum(const float* h)
{
    constexpr auto& c = kHalfBandTaps;
    float sum = 0.0f;
    for (int j = 0; j < 16; ++j)
        sum += c[static_cast<std::size_t>(15 - j)] * h[2 * j];
    sum += 0.5f * h[kCentre];
    for (int j = 0; j < 16; ++j)
        sum += c[static_cast<std::size_t>(j)] * h[32 + 2 * j];
    return sum;
}

void OversamplingFilter::upsample(float x, float& first, float& second)
{
    // Zero-stuffed stream 0, x, 0, x', ...: the inserted zero comes first.
    up.push(0.0f);
    first = 2.0f * (0.5f * up.data[up.position + kCentre]);
    up.push(x);
    second = 2.0f * outerSum(up.data + up.position);
}

float OversamplingFilter::decimate(float a, float b)
{
    down.push(a);
    down.push(b);
    return fullSum(down.data + down.position);
}
