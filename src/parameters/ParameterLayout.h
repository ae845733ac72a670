#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The host parameters of Osmerin: 401 parameters in 26 groups.  Creation order
// is the parameter index that every per-parameter table of the system uses.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
