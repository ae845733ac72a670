#pragma once

#include <array>

// The one resampling filter of the master section: a 63-tap linear-phase
// half-band FIR that doubles (upsample) or halves (decimate) the rate of one
// channel.  The two directions keep separate histories, so one object can
// carry a channel into an oversampled stage and back out of it.
class OversamplingFilter
{
public:
    static constexpr int kNumTaps = 63;
    static constexpr int kCentre = 31;

    // c(d) for the odd distances d = 1, 3, ..., 31 from the centre tap; every
    // even distance but 0 is zero and the centre tap is 0.5.
    static constexpr std::array<float, 16> kHalfBandTaps {
        0.31688333f,     -0.10189226f,    0.056866087f,     -0.036403462f,
        0.024419587f,    -0.016553387f,   0.0111213075f,    -0.007310493f,
        0.004653482f,    -0.0028402354f,  0.0016441242f,    -0.00089019217f,
        0.00044213564f,  -0.00019518295f, 7.2250165e-5f,    -1.9752271e-5f
    };

    // The full impulse response h[0..62].
    static float tap(int k);

    void upsample(float x, float& first, float& second);
    float decimate(float a, float b);
    void reset() { *this = OversamplingFilter {}; }

private:
    // A 64-slot ring stored twice over, so the 63 newest samples always lie
    // contiguously from `position`: element k of the shift register is
    // data[position + k].
    struct History
    {
        float data[128] {};
        int position = 0;

        void push(float v)
        {
            position = (position + 63) & 63;
            data[position] = v;
            data[position + 64] = v;
        }
    };

    static float outerSum(const float* h);
    static float fullSum(const float* h);

    History up;
    History down;
};

namespace osmerin::dsp
{
using ::OversamplingFilter;
}
