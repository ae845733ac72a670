/*
 * Tests program changes from the factory tables through to the audio side. An accepted
 * setCurrentProgram call updates the reported program at once and publishes a slot; the next
 * processBlock takes that slot and moves its values into the live snapshot, so tests call runBlock
 * before they read new live values. A request also claims one of two chains, and the tests follow
 * chainState: 0 is idle, 2 is claimed by a request, 3 is the running chain, and 4 is the outgoing
 * chain while its voices fade.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

using osmerin::production::FactoryPreset;
using osmerin::production::kPresets;

namespace
{
// The rate and block size go in first because prepareToPlay does not itself update what
// getSampleRate and getBlockSize return.
std::unique_ptr<OsmerinProcessor> prepared()
{
    auto p = std::make_unique<OsmerinProcessor>();
    p->setRateAndBufferSizeDetails(48000.0, 256);
    p->prepareToPlay(48000.0, 256);
    return p;
}

// Takes the MIDI by value because processBlock needs a buffer it may modify. The audio is
// discarded; callers look at the processor's state afterwards. A small sample count leaves a fade
// unfinished at the end of the block.
void runBlock(OsmerinProcessor& p, juce::MidiBuffer midi = {}, int samples = 256)
{
    juce::AudioBuffer<float> buffer(2, samples);
    p.processBlock(buffer, midi);
}

void setNatural(OsmerinProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter(id);
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Reads the audio side's value in natural units. The identifier must match exactly, since the
// returned pointer is used without a check.
float live(OsmerinProcessor& p, const char* id)
{
    return p.snapshot.getLiveValuePointer(id)->load();
}

// getDefaultValue is normalised, so it is converted back before it can be compared with the live
// values.
float defaultOf(OsmerinProcessor& p, int index)
{
    auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p.getParameters()[index]);
    return ranged->convertFrom0to1(ranged->getDefaultValue());
}
} // namespace

TEST(FactoryPrograms, ShippedTablesAreClean)
{
    auto p = std::make_unique<OsmerinProcessor>();
    const auto& f = p->factoryPrograms;
    EXPECT_TRUE(f.isClean());
    EXPECT_EQ(f.parameterCount, 401);
    // The 2 kept and 399 resettable parameters add up to all 401, so no parameter falls outside
    // both groups.
    EXPECT_EQ(f.keptCount, 2);
    EXPECT_EQ(f.resettableCount, 399);
    for (int c : { f.unboundCount, f.duplicateCount, f.unknownIdCount, f.invalidValueCount, f.duplicateCommonCount,
                   f.duplicateProgramCount, f.invalidCountPrograms, f.missingCount })
        EXPECT_EQ(c, 0);
}

TEST(FactoryPrograms, BrokenTablesAreCounted)
{
    struct Case
    {
        const char* name;
        FactoryPreset preset;
        bool clean;
        // Names the counter that the case should raise, so one loop can check different counters.
        // For a clean row it must stay 0.
        int FactoryProgramState::*counter;
    };
    auto one = [](const char* id, float v) {
        FactoryPreset preset { "x", 0.0f, {}, 1 };
        preset.params[0] = { id, v };
        return preset;
    };
    FactoryPreset duplicate { "x", 0.0f, {}, 2 };
    duplicate.params[0] = { "osc1Level", 0.2f };
    duplicate.params[1] = { "osc1Level", 0.3f };
    FactoryPreset tooMany { "x", 0.0f, {}, 161 };
    const Case cases[] {
        { "unknown identifier", one("osc9Level", 0.5f), false, &FactoryProgramState::unknownIdCount },
        { "case differs", one("Osc1Level", 0.5f), false, &FactoryProgramState::unknownIdCount },
        { "just below start", one("osc1Level", -0.000005f), true, &FactoryProgramState::invalidValueCount },
        { "too far below start", one("osc1Level", -0.001f), false, &FactoryProgramState::invalidValueCount },
        { "not finite", one("osc1Level", std::nanf("")), false, &FactoryProgramState::invalidValueCount },
        { "repeated identifier", duplicate, false, &FactoryProgramState::duplicateProgramCount },
        { "count 161", tooMany, false, &FactoryProgramState::invalidCountPrograms },
    };
    auto p = std::make_unique<OsmerinProcessor>();
    for (const auto& c : cases)
    {
        auto presets = kPresets;
        // Only entry 5 of a copy of the shipped tables is replaced, so a count of 1 can come only
        // from the broken preset.
        presets[5] = c.preset;
        FactoryProgramState state(p->parameters, presets);
        EXPECT_EQ(state.isClean(), c.clean) << c.name;
        EXPECT_EQ(state.*(c.counter), c.clean ? 0 : 1) << c.name;
    }
    auto presets = kPresets;
    // The cases above accept -0.000005 and reject -0.001, so the tolerance lies between the two.
    // An accepted value is also pulled onto the range, giving exactly 0 here.
    presets[5] = one("osc1Level", -0.000005f);
    FactoryProgramState state(p->parameters, presets);
    EXPECT_EQ(state.programs[5][0].normalised, 0.0f) << "a value within tolerance resolves onto the range";
}

TEST(FactoryPrograms, ProgramCalls)
{
    auto p = std::make_unique<OsmerinProcessor>();
    EXPECT_EQ(p->getNumPrograms(), 35);
    for (int i = 0; i < 35; ++i)
        EXPECT_EQ(p->getProgramName(i), juce::String(kPresets[static_cast<size_t>(i)].name)) << i;
    EXPECT_EQ(p->getProgramName(0), "Init");
    EXPECT_EQ(p->getProgramName(34), "Tube Brass");
    EXPECT_EQ(p->getProgramName(35), "");
    EXPECT_EQ(p->getProgramName(-1), "");
    p->changeProgramName(3, "Renamed");
    EXPECT_EQ(p->getProgramName(3), "Acid Screamer");
}

TEST(ProgramChange, IgnoredRequests)
{
    auto p = prepared();
    // 35 is one past the last program, -1 is below the first, and 0 is already current. Nothing is
    // published and nothing counts as dropped, which sets these apart from a request refused
    // because another is still waiting.
    for (int index : { 35, -1, 0 })
    {
        p->setCurrentProgram(index);
        EXPECT_EQ(p->getCurrentProgram(), 0) << index;
        EXPECT_EQ(p->snapshot.publishedSlot.load(), -1) << index;
        EXPECT_EQ(p->snapshot.droppedRequests.load(), 0) << index;
    }
    p->factoryPrograms.invalidValueCount = 1;
    p->setCurrentProgram(13);
    EXPECT_EQ(p->getCurrentProgram(), 0) << "tables with an anomaly disable program changes";
}

TEST(ProgramChange, LandsAtTheNextBlockWithEveryParameterAtItsTarget)
{
    auto p = prepared();
    // Moves two parameters that a program change keeps and two that it resets, so both outcomes
    // can be told from untouched values.
    setNatural(*p, "masterGain", -3.0f);
    setNatural(*p, "voices", 10.0f);
    setNatural(*p, "fltBCutoff", 500.0f);
    setNatural(*p, "lfo3Rate", 7.0f);
    runBlock(*p);

    p->setCurrentProgram(13); // "Deep Sub"
    EXPECT_EQ(p->getCurrentProgram(), 13);
    EXPECT_EQ(live(*p, "fltACutoff"), 20000.0f) << "the audio thread keeps the old values until the block";
    EXPECT_EQ(live(*p, "fltBCutoff"), 500.0f);

    runBlock(*p);
    EXPECT_EQ(live(*p, "fltACutoff"), 180.0f);
    EXPECT_EQ(live(*p, "voiceMode"), 1.0f);
    EXPECT_EQ(live(*p, "osc1SubShape"), 1.0f);
    EXPECT_EQ(live(*p, "osc1Width"), 0.5f) << "common setting";
    EXPECT_EQ(live(*p, "noiseFloor"), -90.0f) << "common setting";
    EXPECT_FLOAT_EQ(live(*p, "ampDecay"), 0.1f) << "the program overrides the common setting";
    EXPECT_EQ(live(*p, "masterGain"), -3.0f);
    EXPECT_EQ(live(*p, "voices"), 10.0f);
    EXPECT_EQ(live(*p, "fltBCutoff"), 20000.0f) << "back to its default";
    EXPECT_FLOAT_EQ(live(*p, "lfo3Rate"), 1.0f) << "back to its default";
    // The program's gain is given in decibels and applied as a factor: -5.46 dB is 10^(-5.46/20),
    // about 0.533.
    EXPECT_NEAR(p->engine.programGain.load(), std::pow(10.0f, -5.46f / 20.0f), 1e-6f);

    // Every parameter agrees with the tree.
    for (int k = 0; k < 401; ++k)
        EXPECT_EQ(p->snapshot.liveValues[k].load(), p->factoryPrograms.rawValues[k]->load()) << k;

    p->setCurrentProgram(0);
    runBlock(*p);
    EXPECT_EQ(live(*p, "osc1On"), 0.0f) << "Init switches the common oscillator off again";
    EXPECT_EQ(p->engine.programGain.load(), 1.0f);
    // Expected after Init: these common settings, with osc1On at 0, and the parameter's own
    // default for the rest. ampDecay is back at 0.001 after program 13 had set it to 0.1.
    const std::map<juce::String, float> common { { "osc1Level", 0.8f }, { "osc1Width", 0.5f }, { "noiseFloor", -90.0f },
                                                 { "voiceSumLevel", 0.35f }, { "ampDecay", 0.001f },
                                                 { "ampSustain", 1.0f }, { "osc1On", 0.0f } };
    for (int k = 0; k < 401; ++k)
    {
        // These two are left out because masterGain and voices keep their edited values through a
        // program change, so a comparison with defaults would not fit them.
        if (k == 135 || k == 400)
            continue;
        const auto id = dynamic_cast<juce::RangedAudioParameter*>(p->getParameters()[k])->getParameterID();
        const auto it = common.find(id);
        EXPECT_FLOAT_EQ(p->snapshot.liveValues[k].load(), it != common.end() ? it->second : defaultOf(*p, k)) << id;
    }
}

// The slot published for 13 still waits, so the call for 31 is counted as dropped and leaves 13
// current. Once a block has taken the slot, the same call succeeds.
TEST(ProgramChange, SecondRequestBeforeTheBlockIsDropped)
{
    auto p = prepared();
    p->setCurrentProgram(13);
    p->setCurrentProgram(31);
    EXPECT_EQ(p->getCurrentProgram(), 13);
    EXPECT_EQ(p->snapshot.droppedRequests.load(), 1);
    runBlock(*p);
    EXPECT_EQ(live(*p, "fltACutoff"), 180.0f);
    p->setCurrentProgram(31);
    runBlock(*p);
    EXPECT_EQ(p->getCurrentProgram(), 31);
    EXPECT_EQ(live(*p, "fxReverbBypass"), 0.0f);
}

// The published slot carries 180 for fltACutoff, yet the 950 written after the call stays. An
// older request must not overwrite a newer edit.
TEST(ProgramChange, AnEditAfterTheCallWinsOverTheSlot)
{
    auto p = prepared();
    p->setCurrentProgram(13);
    setNatural(*p, "fltACutoff", 950.0f);
    runBlock(*p);
    EXPECT_EQ(live(*p, "fltACutoff"), 950.0f);
    EXPECT_EQ(live(*p, "fltAResonance"), 0.25f);
}

// With no voice sounding there is nothing to fade, so a single block takes chain 1 from claimed to
// running and returns chain 0 to idle.
TEST(ProgramChange, ChainSwitchIsImmediateWithoutSoundingVoices)
{
    auto p = prepared();
    p->setCurrentProgram(31);
    EXPECT_EQ(p->chainState[1].load(), 2);
    runBlock(*p);
    EXPECT_EQ(p->activeChain, 1);
    EXPECT_EQ(p->chainState[0].load(), 0);
    EXPECT_EQ(p->chainState[1].load(), 3);
    EXPECT_EQ(p->pendingChain, -1);
}

TEST(ProgramChange, HandOverFadesVoicesAndClearsThePerformanceState)
{
    auto p = prepared();
    juce::MidiBuffer notes;
    notes.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
    notes.addEvent(juce::MidiMessage::noteOn(1, 64, 0.8f), 1);
    notes.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 2);
    notes.addEvent(juce::MidiMessage::pitchWheel(1, 12000), 3);
    runBlock(*p, notes);
    ASSERT_EQ(p->engine.getLifecycleSnapshot().activeCount, 2);

    // A block shorter than the 3 ms fade, so the voices are still fading.
    p->setCurrentProgram(31);
    // At 48 kHz the 3 ms fade lasts 144 samples. This block has 32, about 0.67 ms, so both voices
    // can still be counted as fading.
    runBlock(*p, {}, 32);
    EXPECT_EQ(p->engine.getLifecycleSnapshot().programFadeCount, 2);
    for (const auto& v : p->engine.voicePool)
        if (v.active)
            EXPECT_TRUE(v.fading && v.programFade);
    // The first block pressed the pedal, held two keys and moved the wheel to 12000, above its
    // centre of 8192. None of this may carry over into the new program.
    EXPECT_FALSE(p->engine.sustainDown);
    EXPECT_EQ(p->engine.pitchBend, 0.0f);
    EXPECT_EQ(p->engine.heldCount, 0);
}

TEST(ProgramChange, SwitchIsDeferredWhileVoicesFadeThroughADryChain)
{
    auto p = prepared();
    juce::MidiBuffer notes;
    notes.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 0);
    runBlock(*p, notes);

    // Blocks shorter than the 3 ms fade, so the fade is still running when
    // the next block starts.
    p->setCurrentProgram(31);
    runBlock(*p, {}, 32);
    ASSERT_GT(p->engine.getLifecycleSnapshot().programFadeCount, 0);
    EXPECT_EQ(p->activeChain, 0);
    EXPECT_EQ(p->pendingChain, 1);
    EXPECT_EQ(p->chainState[0].load(), 4);
    EXPECT_EQ(p->chainState[1].load(), 2);

    // Chain 0 is fading out and chain 1 is already claimed, so a request for 13 finds no chain to
    // use and 31 stays current.
    p->setCurrentProgram(13);
    EXPECT_EQ(p->getCurrentProgram(), 31) << "no idle chain while a switch waits";

    juce::MidiBuffer next;
    next.addEvent(juce::MidiMessage::noteOn(1, 62, 0.8f), 10);
    // After this block only 64 of the 144 fade samples have passed, so the switch does not wait
    // out the full fade.
    runBlock(*p, next, 32);
    EXPECT_EQ(p->activeChain, 1);
    EXPECT_EQ(p->pendingChain, -1);
    EXPECT_EQ(p->chainState[0].load(), 0);
    EXPECT_EQ(p->chainState[1].load(), 3);
}

TEST(ProgramChange, PreparationNeverIdlesTheRunningChain)
{
    auto p = prepared();
    p->setCurrentProgram(13); // takes chain 1
    runBlock(*p);
    ASSERT_EQ(p->activeChain, 1);

    p->setCurrentProgram(31); // takes chain 0, published and not yet taken
    // Preparing again must keep both the published request and its claim on chain 0, so that the
    // following block can still complete the switch.
    p->prepareToPlay(48000.0, 256);
    runBlock(*p);
    EXPECT_EQ(p->activeChain, 0);
    EXPECT_EQ(p->chainState[0].load(), 3) << "the chain the audio thread runs stays active";
    EXPECT_EQ(p->chainState[1].load(), 0);
    EXPECT_EQ(live(*p, "fxReverbBypass"), 0.0f);
}
