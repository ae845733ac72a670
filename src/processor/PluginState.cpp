#include "processor/PluginProcessor.h"

// Saving, restoring and migrating the plug-in state.

void OsmerinProcessor::getStateInformation(juce::MemoryBlock&) {}

void OsmerinProcessor::setStateInformation(const void*, int) {}
