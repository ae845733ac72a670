/*
 * Runs the processor in a plain loop in place of an audio host. The constructor prepares it,
 * parameters can then be set between renders, and each render call carries on from the sample
 * position where the last one stopped. Event times therefore count from the construction of the
 * renderer, not from the start of a call.
 */
#include "support/OfflineRender.h"

#include <algorithm>

namespace osmerin::test
{

OfflineRenderer::OfflineRenderer(double sampleRate, int blockSize, int channels)
    : proc(std::make_unique<OsmerinProcessor>()), rate(sampleRate), block(blockSize), numChannels(channels)
{
    proc->setRateAndBufferSizeDetails(sampleRate, blockSize);
    proc->prepareToPlay(sampleRate, blockSize);
}

void OfflineRenderer::setParameter(const juce::String& id, float naturalValue)
{
    auto* parameter = proc->parameters.getParameter(id);
    jassert(parameter != nullptr);
    if (parameter == nullptr)
        return;
    // The host-facing setter takes 0 to 1, so the natural value goes through the parameter's own
    // range first.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(naturalValue));
}

std::vector<std::vector<float>> OfflineRenderer::render(long long numSamples, const std::vector<TimedMidi>& midi)
{
    std::vector<std::vector<float>> out(static_cast<size_t>(numChannels));
    for (auto& channel : out)
        channel.reserve(static_cast<size_t>(numSamples));

    juce::AudioBuffer<float> buffer(numChannels, block);
    juce::MidiBuffer midiBuffer;
    const long long end = position + numSamples;
    while (position < end)
    {
        const int n = static_cast<int>(std::min<long long>(block, end - position));
        // The last block may be shorter; the final argument lets the buffer shrink without a new
        // allocation.
        buffer.setSize(numChannels, n, false, false, true);
        midiBuffer.clear();
        // The window is half open: with position 500 and n 500, an event at 500 gets offset 0 and
        // one at 1000 waits for the next block. Events before the current position are dropped.
        for (const auto& event : midi)
            if (event.samplePosition >= position && event.samplePosition < position + n)
                midiBuffer.addEvent(event.message, static_cast<int>(event.samplePosition - position));
        proc->processBlock(buffer, midiBuffer);
        for (int c = 0; c < numChannels; ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(),
                                               buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
        position += n;
    }
    return out;
}

} // namespace osmerin::test
