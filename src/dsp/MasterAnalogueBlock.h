#pragma once

namespace osmerin::dsp
{

class OversamplingFilter
{
public:
    void upsample(float x, float& first, float& second) { first = x; second = x; }
};

// The oversampled analogue master stage after the voice sum.
class MasterAnalogueBlock
{
public:
    struct Channel
    {
        OversamplingFilter upsampler2x;
        OversamplingFilter upsampler4x;
    };

    void prepare(double hostSampleRate) { sampleRate = hostSampleRate; }
    void setDrive(float) {}
    void advanceGainSmoothing() {}
    double stageGain(int) const { return 1.0; }
    double processOversampled(Channel&, double x, double, double, double, double&, double&) { return x; }
    float downsample(Channel&, float a, float, float, float) { return a; }

    Channel channels[2];

private:
    double sampleRate = 48000.0;
};

} // namespace osmerin::dsp
