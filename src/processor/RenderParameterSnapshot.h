#pragma once

#include "parameters/ParameterTables.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// One program change in transit from the message thread to the audio thread.
struct HandoverSlot
{
    static constexpr int kFree = 0, kFilling = 1, kReady = 2, kTaken = 3;

    float values[osmerin::parameters::kNumParameters] {};
    std::uint64_t stamps[osmerin::parameters::kNumParameters] {};
    float gain = 1.0f;
    int targetChain = -1;
    std::atomic<int> state { kFree };
};

// Mirrors every parameter's value in natural units for the audio thread,
// lock-free, and carries the program hand-over slots.  The audio thread reads
// only the live values, through pointers bound once at construction.
class RenderParameterSnapshot : private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int kNumParameters = osmerin::parameters::kNumParameters;
    static constexpr int kNumSlots = 3;

    explicit RenderParameterSnapshot(juce::AudioProcessorValueTreeState& tree);
    ~RenderParameterSnapshot() override;

    // Address of the live value of the parameter with exactly this identifier,
    // or null.  For binding at construction only.
    std::atomic<float>* getLiveValuePointer(const juce::String& identifier);

    juce::AudioProcessorValueTreeState& parameters;
    std::atomic<float> liveValues[kNumParameters];
    const std::atomic<float>* rawValues[kNumParameters] {};
    juce::RangedAudioParameter* parameterPointers[kNumParameters] {};
    std::atomic<float> pendingValues[kNumParameters];
    std::atomic<std::uint64_t> stamps[kNumParameters];
    HandoverSlot slots[kNumSlots];
    std::atomic<bool> frozen { false };
    std::atomic<int> publishedSlot { -1 };
    std::atomic<std::uint64_t> changeCounter { 0 };
    std::atomic<int> droppedRequests { 0 };
    int parameterCount = 0;
    int unboundCount = 0;
    int duplicateCount = 0;

    // Stores value as index k's live value, then re-checks the stamp read
    // before the value was chosen: an edit reported in between wins.  Used
    // by the hand-over and by a restore that withdraws a waiting change.
    void storeLive(int k, std::uint64_t stampSeen, float value) noexcept;

    // The listener callbacks; newValue is normalised 0..1 as JUCE reports it.
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int parameterIndex, bool gestureIsStarting) override;

private:
    JUCE_DECLARE_NON_COPYABLE(RenderParameterSnapshot)
};
