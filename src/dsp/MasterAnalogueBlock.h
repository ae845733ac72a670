#pragma once

namespace osmerin::dsp
{

// The oversampled analogue master stage after the voice sum.
class MasterAnalogueBlock
{
public:
    void prepare(double hostSampleRate) { sampleRate = hostSampleRate; }
    void setDrive(float) {}

private:
    double sampleRate = 48000.0;
};

} // namespace osmerin::dsp
