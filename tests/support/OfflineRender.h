#pragma once

#include "processor/PluginProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace osmerin::test
{

// One MIDI event at an absolute sample position of an offline render.
struct TimedMidi
{
    long long samplePosition = 0;
    juce::MidiMessage message;
};

// Drives a real processor without an audio device: prepares it and renders
// blocks, delivering MIDI at its sample positions.
class OfflineRenderer
{
public:
    explicit OfflineRenderer(double sampleRate = 48000.0, int blockSize = 512, int channels = 2);

    OsmerinProcessor& processor() { return *proc; }

    void setParameter(const juce::String& id, float naturalValue);

    // Renders numSamples and returns the output per channel.
    std::vector<std::vector<float>> render(long long numSamples, const std::vector<TimedMidi>& midi = {});

    double sampleRate() const { return rate; }
    int blockSize() const { return block; }

private:
    std::unique_ptr<OsmerinProcessor> proc;
    double rate;
    int block;
    int numChannels;
    long long position = 0;
};

} // namespace osmerin::test
