#include "editor/OsmerinEditor.h"

#include "processor/PluginProcessor.h"

OsmerinEditor::OsmerinEditor(OsmerinProcessor& owner)
    : juce::AudioProcessorEditor(owner), processorRef(owner)
{
    setResizable(true, true);
    setResizeLimits(960, 720, 1920, 1440);
    if (auto* limits = getConstrainer())
        limits->setFixedAspectRatio(4.0 / 3.0);
    setSize(1600, 1200);
}

void OsmerinEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff1b1d21));
}
