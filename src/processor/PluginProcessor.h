/*
 * Joins the parameter tree, the engine and the master section, and carries the state that program
 * changes and restores share. Edits reach the tree, and the snapshot mirrors them as atomics for
 * the audio thread. A program change travels through the snapshot's slots and names one of the two
 * effects chains as its target, whose progress is kept in chainState. A restore withdraws a change
 * that still waits, swaps the tree, then sets currentProgram and the engine's gain.
 */
#pragma once

#include "dsp/MasterAnalogueBlock.h"
#include "dsp/MasterEffectsChain.h"
#include "engine/OsmerinEngine.h"
#include "processor/FactoryProgramState.h"
#include "processor/PhaseSeamAllpass.h"
#include "processor/RenderParameterSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

// The plug-in processor: owns the whole audio path by value.  Large, so it is
// only ever created on the heap.
class OsmerinProcessor : public juce::AudioProcessor
{
public:
    OsmerinProcessor();
    ~OsmerinProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    void scanAndLoadUserWavetables();

    static constexpr int kLatencySamples = 47;

    // Declared before the snapshot, which keeps a reference to its tree: members are built in this
    // order and destroyed in reverse.
    juce::AudioProcessorValueTreeState parameters;
    RenderParameterSnapshot snapshot;
    FactoryProgramState factoryPrograms;
    OsmerinEngine engine;
    // Saved as "currentPreset"; a restore changes it only when the saved index names an existing
    // preset.
    int currentProgram = 0;
    std::atomic<float>* masterGainValue = nullptr;
    osmerin::dsp::MasterAnalogueBlock masterAnalogue;
    std::uint32_t noiseState = 314159;
    PhaseSeamAllpass phaseSeam[2];
    bool phaseSeamBypass = false;
    std::array<osmerin::dsp::MasterEffectsChain, 2> effectsChains;
    // Effects-chain states: idle, being reset by a program change, reset and
    // waiting for the hand-over, active, active until a deferred switch ends.
    static constexpr int kChainIdle = 0, kChainResetting = 1, kChainReady = 2, kChainActive = 3, kChainRetiring = 4;
    // Atomic because a restore may move a ready chain back to idle while the audio thread is about
    // to take it.
    std::atomic<int> chainState[2] { kChainActive, kChainIdle };
    int activeChain = 0;
    int pendingChain = -1;
    float outputGain = 0.0f;
    float outputGainTarget = 0.0f;
    float outputGainCoefficient = 1.0f;
    juce::File userWavetableDirectory;

private:
    void bindEffectsParameters();
    void bindEngineParameters();
    void handOverProgramChange(int firstNoteOnPosition);
    void switchChain(int from, int to);
    void dispatchMidi(const juce::MidiMessageMetadata& event);
    void renderMasterSection(float* left, float* right, int numSamples, bool skipChain);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OsmerinProcessor)
};
