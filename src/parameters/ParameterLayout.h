#pragma once

#include "parameters/ParameterTables.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The host parameters of Osmerin: 401 parameters in 26 groups.  Creation order
// is the parameter index that every per-parameter table of the system uses.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// Group fillers; each appends its parameters to the group in row order.
void addOscSlotParams(juce::AudioProcessorParameterGroup& group, int slot);
void addOscNoiseColorParam(juce::AudioProcessorParameterGroup& group, int slot);
void addOscVelSensParam(juce::AudioProcessorParameterGroup& group, int slot);
void addWavefolderParams(juce::AudioProcessorParameterGroup& group, const juce::String& idPrefix,
                         const juce::String& namePrefix);
void addFilterParams(juce::AudioProcessorParameterGroup& group, const juce::String& idPrefix,
                     const juce::String& namePrefix);
void addLfoParams(juce::AudioProcessorParameterGroup& group, int lfo);
void addMatrixParams(juce::AudioProcessorParameterGroup& group);

// Depth of a modulation route: -1..1, linear, snapped to a 0.01 grid from -1
// with an exact 0 in the middle.
juce::NormalisableRange<float> matrixDepthRange();

namespace osmerin::parameters
{

// The snap function of matrixDepthRange().
float snapMatrixDepth(float start, float end, float depth);

// One parameter from its row: identifier idPrefix + row.idSuffix (version
// hint 1), display name namePrefix + row.nameSuffix, default in natural units.
std::unique_ptr<juce::RangedAudioParameter> createParameter(const ParameterRow& row,
                                                            const juce::String& idPrefix,
                                                            const juce::String& namePrefix,
                                                            float defaultValue);

} // namespace osmerin::parameters
