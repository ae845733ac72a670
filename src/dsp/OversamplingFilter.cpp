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

// The interpolator meets the zero-stuffed stream, in which one of the two tap
// sets always sees zeros; those products are left out.  Symmetric taps are
// pre-added and summed in four independent chains, so a sum costs 16 products
// instead of 33 and is not bound by the latency of one long chain of adds.
float OversamplingFilter::outerSum(const float* h)
{
    constexpr auto& c = kHalfBandTaps;
    float acc[4] { 0.0f, 0.0f, 0.0f, 0.0f };
    for (int j = 0; j < 16; j += 4)
        for (int a = 0; a < 4; ++a)
            acc[a] += c[static_cast<std::size_t>(j + a)] * (h[30 - 2 * (j + a)] + h[32 + 2 * (j + a)]);
    return (acc[0] + acc[1]) + (acc[2] + acc[3]);
}

float OversamplingFilter::fullSum(const float* h)
{
    return 0.5f * h[kCentre] + outerSum(h);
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
