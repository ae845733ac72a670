#include "processor/PluginProcessor.h"

#include "editor/OsmerinEditor.h"
#include "oscillators/UserWavetableLoader.h"
#include "parameters/ParameterLayout.h"
#include "processor/FactoryPresets.h"

OsmerinProcessor::OsmerinProcessor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

OsmerinProcessor::~OsmerinProcessor() = default;

const juce::String OsmerinProcessor::getName() const
{
    return "Osmerin";
}

void OsmerinProcessor::prepareToPlay(double sampleRate, int)
{
    engine.sampleRate = sampleRate;
}

void OsmerinProcessor::releaseResources() {}

void OsmerinProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
}

double OsmerinProcessor::getTailLengthSeconds() const
{
    return 45.0;
}

bool OsmerinProcessor::acceptsMidi() const
{
    return true;
}

bool OsmerinProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* OsmerinProcessor::createEditor()
{
    return new OsmerinEditor(*this);
}

bool OsmerinProcessor::hasEditor() const
{
    return true;
}

int OsmerinProcessor::getNumPrograms()
{
    return osmerin::production::kNumPresets;
}

int OsmerinProcessor::getCurrentProgram()
{
    return currentProgram;
}

void OsmerinProcessor::setCurrentProgram(int) {}

const juce::String OsmerinProcessor::getProgramName(int index)
{
    if (index < 0 || index >= osmerin::production::kNumPresets)
        return {};
    return osmerin::production::kPresets[static_cast<size_t>(index)].name;
}

void OsmerinProcessor::changeProgramName(int, const juce::String&) {}

void OsmerinProcessor::getStateInformation(juce::MemoryBlock&) {}

void OsmerinProcessor::setStateInformation(const void*, int) {}

void OsmerinProcessor::scanAndLoadUserWavetables()
{
    UserWavetableLoader::scanAndLoad(userWavetableDirectory);
}

// The JUCE wrapper's factory: the processor is large and lives on the heap.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OsmerinProcessor();
}
