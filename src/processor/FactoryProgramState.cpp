/*
 * Turns the string-keyed factory settings into parameter indices and normalised values, so that a
 * program change needs no lookup by name. The constructor first indexes the processor's own
 * parameters, then passes the common settings and each program through resolve(), which relies on
 * that index being filled. Faults are counted instead of stopping the work, and isClean() reduces
 * the counts to one verdict.
 */
#include "processor/FactoryProgramState.h"

#include <cmath>

using osmerin::production::PresetParam;

const std::array<PresetParam, FactoryProgramState::kNumCommon> FactoryProgramState::factoryCommon { {
    { "osc1On", 1.0f },
    { "osc1Level", 0.8f },
    { "osc1Width", 0.5f },
    { "noiseFloor", -90.0f },
    { "voiceSumLevel", 0.35f },
    { "ampDecay", 0.001f },
    { "ampSustain", 1.0f },
} };

FactoryProgramState::FactoryProgramState(
    juce::AudioProcessorValueTreeState& tree,
    const std::array<osmerin::production::FactoryPreset, osmerin::production::kNumPresets>& presets)
    : parameters(tree)
{
    const auto& list = tree.processor.getParameters();
    parameterCount = list.size();

    bool seen[kNumParameters] {};
    for (auto* entry : list)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(entry);
        // The cast turns a negative index into a huge unsigned number, so the single comparison
        // below rejects both ends of the range.
        const auto index = ranged != nullptr ? static_cast<unsigned>(ranged->getParameterIndex()) : 0u;
        if (ranged == nullptr || index >= static_cast<unsigned>(kNumParameters))
        {
            ++unboundCount;
            continue;
        }
        if (seen[index])
        {
            ++duplicateCount;
            continue;
        }
        seen[index] = true;
        parameterPointers[index] = ranged;
        const auto* raw = tree.getRawParameterValue(ranged->getParameterID());
        if (raw == nullptr)
        {
            ++unboundCount;
            continue;
        }
        rawValues[index] = raw;
        // The default is whatever plain value the tree holds now, so construction has to come
        // before any state is restored.
        defaultValues[index] = raw->load();
        const auto& id = ranged->getParameterID();
        // These two start a program change from their live value instead of the default.
        keepCurrent[index] = id == "masterGain" || id == "voices";
        ++(keepCurrent[index] ? keptCount : resettableCount);
    }

    for (bool s : seen)
        if (! s)
            ++missingCount;
    if (! (keptCount == 2 && tree.getParameter("masterGain") != nullptr && tree.getParameter("voices") != nullptr))
        ++missingCount;

    {
        // Each list gets fresh flags: a program may override a common setting, and only a repeat
        // within one list counts as a duplicate.
        bool commonSeen[kNumParameters] {};
        for (int i = 0; i < kNumCommon; ++i)
            common[i] = resolve(factoryCommon[static_cast<size_t>(i)], commonSeen, duplicateCommonCount);
    }

    for (int p = 0; p < osmerin::production::kNumPresets; ++p)
    {
        const auto& preset = presets[static_cast<size_t>(p)];
        if (preset.count < 0 || preset.count > osmerin::production::FactoryPreset::kMaxParams)
        {
            // The program's count stays 0, so its row is never read.
            ++invalidCountPrograms;
            continue;
        }
        bool programSeen[kNumParameters] {};
        for (int i = 0; i < preset.count; ++i)
            programs[p][i] = resolve(preset.params[static_cast<size_t>(i)], programSeen, duplicateProgramCount);
        programCounts[p] = preset.count;
    }
}

FactoryProgramState::ResolvedSetting FactoryProgramState::resolve(const PresetParam& setting,
                                                                  bool (&seen)[kNumParameters], int& duplicates)
{
    auto* parameter = setting.id != nullptr ? parameters.getParameter(setting.id) : nullptr;
    const int index = parameter != nullptr ? parameter->getParameterIndex() : -1;
    // The pointer comparison also rejects a parameter whose index was already claimed by another
    // one in the constructor.
    if (parameter == nullptr || index < 0 || index >= kNumParameters || parameterPointers[index] != parameter)
    {
        ++unknownIdCount;
        return {};
    }

    const float v = setting.value;
    const auto& range = parameter->getNormalisableRange();
    // The tolerance grows with the value: -90 may miss the range by 0.0009, while 0.8 gets the
    // minimum of 0.00001.
    const float tolerance = std::max(std::abs(v), 1.0f) * 0.00001f;
    bool rejected = ! std::isfinite(v) || v < range.start - tolerance || v > range.end + tolerance;
    float n = 0.0f;
    if (! rejected)
    {
        n = parameter->convertTo0to1(v);
        rejected = ! std::isfinite(n) || n < 0.0f || n > 1.0f || ! std::isfinite(parameter->convertFrom0to1(n));
    }
    if (rejected)
    {
        ++invalidValueCount;
        return { -2, 0.0f };
    }

    // A repeat still resolves, but its count makes isClean() fail.
    if (seen[index])
        ++duplicates;
    seen[index] = true;
    return { index, n };
}

bool FactoryProgramState::isClean() const
{
    // The kept and resettable counts must add up to the full table, so a parameter that never got
    // a value pointer is noticed here too.
    return parameterCount == kNumParameters && keptCount + resettableCount == kNumParameters && unboundCount == 0
           && duplicateCount == 0 && unknownIdCount == 0 && invalidValueCount == 0 && duplicateCommonCount == 0
           && duplicateProgramCount == 0 && invalidCountPrograms == 0 && missingCount == 0;
}
