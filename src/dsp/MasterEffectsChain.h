#pragma once

#include <atomic>
#include <utility>

namespace osmerin::dsp
{

// One complete post-mix effects chain; the processor holds two and swaps
// them at program changes.
class MasterEffectsChain
{
public:
    void prepare(double newSampleRate, int) { sampleRate = newSampleRate; }
    void reset() { tempo = 120.0; }
    void updateParameters() {}
    bool isFullyBypassed() const { return true; }
    bool delayActiveAndSynced() const { return false; }
    std::pair<float, float> process(float left, float right) { return { left, right }; }

    double tempo = 120.0;

private:
    double sampleRate = 48000.0;
};

} // namespace osmerin::dsp
