#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class OsmerinProcessor;

// The plug-in window: header with program and voice-ceiling selectors over
// the front, detail and back pages.
class OsmerinEditor : public juce::AudioProcessorEditor
{
public:
    explicit OsmerinEditor(OsmerinProcessor& processor);
    ~OsmerinEditor() override = default;

    void paint(juce::Graphics& g) override;
    void resized() override {}

private:
    OsmerinProcessor& processorRef;
};
