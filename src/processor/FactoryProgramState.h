/*
 * Declares the store of resolved factory programs, with its arrays indexed by parameter index and
 * one counter for each kind of fault. The constructor fills everything, and a program change reads
 * the arrays after asking isClean().
 */
#pragma once

#include "parameters/ParameterTables.h"
#include "processor/FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The factory programs resolved once, at construction, to parameter indices
// and normalised values.  Any anomaly found on the way is counted, and a
// single count disables program changes for the processor's life.
class FactoryProgramState
{
public:
    static constexpr int kNumParameters = osmerin::parameters::kNumParameters;
    static constexpr int kNumCommon = 7;

    // Readers must skip an entry with a negative index; its normalised value is only a filler 0.
    struct ResolvedSetting
    {
        int index = -1; // -1 unknown identifier, -2 rejected value
        float normalised = 0.0f;
    };

    static const std::array<osmerin::production::PresetParam, kNumCommon> factoryCommon;

    FactoryProgramState(juce::AudioProcessorValueTreeState& tree,
                        const std::array<osmerin::production::FactoryPreset, osmerin::production::kNumPresets>& presets
                        = osmerin::production::kPresets);

    bool isClean() const;

    // Held by reference, so the tree must outlive this object.
    juce::AudioProcessorValueTreeState& parameters;
    juce::RangedAudioParameter* parameterPointers[kNumParameters] {};
    // Plain values in the parameter's own units, unlike the normalised ones in ResolvedSetting.
    const std::atomic<float>* rawValues[kNumParameters] {};
    float defaultValues[kNumParameters] {};
    bool keepCurrent[kNumParameters] {};
    ResolvedSetting common[kNumCommon] {};
    // Only the first programCounts[p] entries of row p are filled.
    ResolvedSetting programs[osmerin::production::kNumPresets][osmerin::production::FactoryPreset::kMaxParams] {};
    int programCounts[osmerin::production::kNumPresets] {};
    int parameterCount = 0;
    int resettableCount = 0;
    int keptCount = 0;
    int unboundCount = 0;
    int duplicateCount = 0;
    int unknownIdCount = 0;
    int invalidValueCount = 0;
    int duplicateCommonCount = 0;
    int duplicateProgramCount = 0;
    int invalidCountPrograms = 0;
    int missingCount = 0;

private:
    // The caller owns the seen flags and picks the counter that repeats go to.
    ResolvedSetting resolve(const osmerin::production::PresetParam& setting, bool (&seen)[kNumParameters],
                            int& duplicates);

    JUCE_DECLARE_NON_COPYABLE(FactoryProgramState)
};
