#pragma once

#include "processor/PluginProcessor.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace osmerin::test
{

// A JUCE state block around an XML text: magic, length, the text, a zero.
juce::MemoryBlock wrapStateText(const juce::String& xmlText);

// The XML text inside a state block, up to its terminating zero.
juce::String unwrapStateText(const juce::MemoryBlock& block);

juce::MemoryBlock saveState(OsmerinProcessor& processor);
void restoreState(OsmerinProcessor& processor, const juce::MemoryBlock& block);

// A file of tests/<folder>/data as text.
juce::String readTestData(const char* directory, const juce::String& fileName);

// A parameter's current value in natural units, as the tree holds it.
float naturalValue(OsmerinProcessor& processor, const juce::String& id);
void setNaturalValue(OsmerinProcessor& processor, const juce::String& id, float value);

// Sets every parameter to a legal value drawn from a seeded generator.
void randomiseParameters(OsmerinProcessor& processor, std::uint32_t seed);

} // namespace osmerin::test
