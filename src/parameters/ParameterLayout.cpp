#include "parameters/ParameterLayout.h"

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    auto master = std::make_unique<juce::AudioProcessorParameterGroup>("master", "Master", "|");
    master->addChild(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { "masterGain", 1 }, "Master Gain",
        juce::NormalisableRange<float>(-60.0f, 6.0f, 0.01f), 0.0f));
    layout.add(std::move(master));

    auto voices = std::make_unique<juce::AudioProcessorParameterGroup>("voices", "Voices", "|");
    voices->addChild(std::make_unique<juce::AudioParameterInt>(
        juce::ParameterID { "voices", 1 }, "Voices", 1, 12, 6,
        juce::AudioParameterIntAttributes().withAutomatable(false)));
    layout.add(std::move(voices));

    return layout;
}
