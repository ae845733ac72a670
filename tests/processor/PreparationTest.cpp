/*
 * Drives OsmerinProcessor through preparation and checks the fields it leaves behind by reading
 * them directly. The chord helpers call the engine without processBlock: parameters are set first,
 * then notes are started, rendered in 64-sample blocks and released. The restart test runs this
 * path on one processor, prepares it again, and plays the same chord on it and on a new one. Each
 * voice is then flattened into a list of named bit patterns, and the two lists are compared entry
 * by entry. The other tests check tolerance draws, state reset by a second preparation,
 * rate-dependent values and destruction.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// Stores the rate and block size in the processor before prepareToPlay, the order a JUCE host
// uses, so that code asking the processor for its rate during preparation sees the new one. The
// caller owns the result.
std::unique_ptr<OsmerinProcessor> preparedProcessor(double rate, int block)
{
    auto p = std::make_unique<OsmerinProcessor>();
    p->setRateAndBufferSizeDetails(rate, block);
    p->prepareToPlay(rate, block);
    return p;
}

// Takes the value in the parameter's own units, such as 3000 for a cutoff, and normalises it
// because setValueNotifyingHost expects 0 to 1. An unknown id fails the test, but ASSERT_NE only
// returns from this helper, so the caller carries on with its next setting. The macro also
// requires the helper to return void.
void setNatural(OsmerinProcessor& p, const char* id, float value)
{
    auto* parameter = p.parameters.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Nearly every stage of the voice: the three oscillator models with warmth,
// their drive types, unison, the sub oscillator, pitch envelope, tone and
// shape morph; both folders, both filters, the inter-filter saturator and the
// analog drive.  No FM: the additive partials' increments would follow the
// modulating signal rather than the settings.
const std::pair<const char*, float> kBusyPatch[] {
    { "voices", 12.0f },       { "ampAttack", 0.005f },    { "ampRelease", 0.05f },
    { "osc1On", 1.0f },        { "osc1DriveType", 1.0f },  { "osc1DriveAmt", 3.0f },
    { "osc1UniCount", 3.0f },  { "osc1UniDetune", 20.0f }, { "osc1Tone", 0.3f },
    { "osc1SubOn", 1.0f },     { "osc1PitchAmt", 5.0f },   { "osc1Pan", -0.3f },
    { "osc1ShpMorph", 0.4f },
    { "osc2On", 1.0f },        { "osc2Mode", 1.0f },       { "osc2Level", 0.6f },
    { "osc2Warmth", 0.6f },    { "osc2Center", 3.0f },     { "osc2Width", 6.0f },
    { "osc2Tilt", -0.3f },     { "osc2Stretch", 0.2f },    { "osc2DriveType", 4.0f },
    { "osc2DriveAmt", 2.5f },  { "osc2UniCount", 2.0f },
    { "osc3On", 1.0f },        { "osc3Mode", 2.0f },       { "osc3Table", 3.0f },
    { "osc3Position", 0.4f },  { "osc3Interp", 1.0f },     { "osc3Warmth", 0.1f },
    { "osc3DriveType", 3.0f }, { "osc3DriveAmt", 1.8f },   { "osc3Tone", -0.4f },
    { "wfABypass", 0.0f },     { "wfATopology", 1.0f },    { "wfADrive", 0.3f },
    { "wfAFold", 0.6f },
    { "wfBBypass", 0.0f },     { "wfBTopology", 2.0f },    { "wfBDrive", 0.2f },
    { "wfBBend", 0.3f },       { "wfBStrike", 1.0f },
    { "fltABypass", 0.0f },    { "fltACutoff", 3000.0f },  { "fltAResonance", 0.4f },
    { "fltACharacter", 1.0f }, { "fltADrive", 0.3f },      { "fltASlope", 1.0f },
    { "fltBBypass", 0.0f },    { "fltBMode", 1.0f },       { "fltBCutoff", 120.0f },
    { "fltBBias", 0.1f },
    { "interFilterSat", 2.0f }, { "analogDrive", 2.0f },
};

// Moved while the first chord sounds, so that the voices glide to them and
// keep what their change thresholds let through (the drive curves follow
// the analog drive only in steps above 0.0001).
const std::pair<const char*, float> kMovedWhilePlaying[] {
    { "fltACutoff", 2000.0f },
    { "analogDrive", 1.0f },
};

// Equals the "voices" value in kBusyPatch, so the chord asks for as many notes as the patch
// allows.
constexpr int kChordNotes = 12;

// Plays notes 40, 43 and so on up to 40 + 3 * 11 = 73. All are distinct, and releaseChord uses the
// same formula, so the two must change together.
void startChord(OsmerinProcessor& p)
{
    for (int k = 0; k < kChordNotes; ++k)
        p.engine.handleNoteOn(1, 40 + 3 * k, 0.8f);
}

// Renders the voices straight through the engine, as the block callback
// hands them on, setting the moved values halfway when asked.
void renderChord(OsmerinProcessor& p, int length, bool moveHalfway = false)
{
    juce::ScopedNoDenormals noDenormals;
    juce::AudioBuffer<float> buffer(2, 64);
    // Blocks are whole, so a length that is not a multiple of 64 is rounded up.
    for (int done = 0; done < length; done += buffer.getNumSamples())
    {
        // The move happens only when a block starts exactly at the midpoint: length / 2 must be a
        // multiple of 64. With 8192 that is 4096, the start of the 65th block; a length of 8256
        // would give 4128, and the values would never be moved.
        if (moveHalfway && done == length / 2)
            for (const auto& [id, value] : kMovedWhilePlaying)
                setNatural(p, id, value);
        buffer.clear();
        p.engine.renderVoices(buffer, 0, buffer.getNumSamples());
    }
}

// Sends the note-offs, then renders until the engine reports no active voice, since released notes
// need rendered time to fade.
void releaseChord(OsmerinProcessor& p)
{
    for (int k = 0; k < kChordNotes; ++k)
        p.engine.handleNoteOff(40 + 3 * k);
    // The cap of 2000 blocks, or 128000 samples, ends the loop even if a voice never finishes.
    // Nothing is reported here, so the caller has to check activeCount itself.
    for (int blocks = 0; blocks < 2000 && p.engine.getLifecycleSnapshot().activeCount > 0; ++blocks)
        renderChord(p, 64);
}

// What a voice has configured from its parameters and its rate, by name:
// warmth and drive curves, tone shelves, pan gains, unison tables, pitch
// envelope steps, oscillator increments and tables, additive spectra, filter,
// folder, envelope and amplifier coefficients.  Bit patterns, so that a NaN
// compares equal to itself.
using Settings = std::vector<std::pair<std::string, std::uint64_t>>;

// Lists a voice's settings in a fixed order, so that two voices with the same unison and segment
// counts give lists that line up index by index. The voice is only read. The names serve the
// failure messages; the comparison uses the bits alone.
Settings configuredSettings(const OsmerinVoice& v)
{
    Settings out;
    // The value is taken by copy so that its deduced type has no reference or const, which the
    // is_same tests below rely on.
    auto add = [&out](const std::string& name, auto value) {
        // Floating-point values keep their exact bits: 1.0f becomes 0x3F800000, and even 0.0f and
        // -0.0f count as different. A pointer is stored as its address, so two voices match only
        // when they use the same table object. Flags, enums cast to int and integers are simply
        // widened.
        if constexpr (std::is_same_v<decltype(value), double>)
            out.emplace_back(name, std::bit_cast<std::uint64_t>(value));
        else if constexpr (std::is_same_v<decltype(value), float>)
            out.emplace_back(name, std::bit_cast<std::uint32_t>(value));
        else if constexpr (std::is_pointer_v<decltype(value)>)
            out.emplace_back(name, reinterpret_cast<std::uintptr_t>(value));
        else
            out.emplace_back(name, static_cast<std::uint64_t>(value));
    };
    // Reads through the pointer without a check, so every saturator passed here must already have
    // a curve.
    auto curve = [&add](const std::string& name, const BezierCurveTable* c) {
        add(name + " p1", c->p1);
        add(name + " p2", c->p2);
        add(name + " gain", c->inputGain);
    };
    for (int s = 0; s < 3; ++s)
    {
        const auto& slot = v.slots[static_cast<size_t>(s)];
        const std::string p = "slot " + std::to_string(s) + " ";
        add(p + "unison gain", slot.unisonGain);
        add(p + "pitch step", slot.pitchAttackStep);
        add(p + "pitch decay", slot.pitchDecayCoefficient);
        add(p + "morph table", slot.morphTable);
        add(p + "sub increment", slot.subOscillator.phaseIncrement);
        add(p + "sub warmth", slot.subWarmthSaturator.drive);
        add(p + "sub warmth norm", slot.subWarmthSaturator.normaliser);
        add(p + "sub shelf", slot.subToneShelf.b0);
        // These warmth values, increments and table pointers are recorded for every possible
        // unison copy, including those past the slot's unison count.
        for (int k = 0; k < OscillatorSlot::kMaxUnison; ++k)
        {
            const auto u = static_cast<size_t>(k);
            const std::string q = p + "unison " + std::to_string(k) + " ";
            add(q + "warmth", slot.warmthSaturators[u].drive);
            add(q + "warmth norm", slot.warmthSaturators[u].normaliser);
            add(q + "warmth tanh", slot.warmthSaturators[u].tanhDrive);
            add(q + "VA increment", slot.vaOscillators[u].phaseIncrement);
            add(q + "additive increment", slot.additiveOscillators[u].phaseIncrement);
            add(q + "wavetable increment", slot.wavetableOscillators[u].phaseIncrement);
            add(q + "table", slot.wavetableOscillators[u].table);
            // The remaining entries cover only the copies in use. With osc1UniCount at 3, slot 0
            // records them for copies 0, 1 and 2. Two voices whose counts differ therefore give
            // lists of different lengths, which the caller's size check catches.
            if (k >= slot.unisonCount)
                continue;
            add(q + "ratio", slot.unisonRatio[u]);
            add(q + "cents", slot.unisonDetuneCents[u]);
            add(q + "pan left", slot.unisonGainLeft[u]);
            add(q + "pan right", slot.unisonGainRight[u]);
            const auto& shelf = slot.toneShelves[u];
            add(q + "shelf bypass", shelf.bypass);
            add(q + "shelf b0", shelf.b0);
            add(q + "shelf b1", shelf.b1);
            add(q + "shelf a1", shelf.a1);
            const auto& drive = slot.driveStages[u];
            add(q + "drive norms for", drive.normsAmount);
            add(q + "drive norm soft", drive.norms.soft);
            add(q + "drive norm positive", drive.norms.positive);
            add(q + "drive norm negative", drive.norms.negative);
            const auto& va = slot.vaOscillators[u];
            // The number of entries follows the segment count, so a differing count also shows up
            // as a differing list length.
            for (int i = 0; i < va.drawn.segmentCount; ++i)
                add(q + "VA segment " + std::to_string(i), va.drawn.segments[static_cast<size_t>(i)].p1);
            add(q + "VA blend", va.blend.drawn);
            const auto& additive = slot.additiveOscillators[u];
            for (int i = 0; i < AdditiveOscillator::kNumPartials; ++i)
            {
                const auto j = static_cast<size_t>(i);
                add(q + "partial " + std::to_string(i) + " window", additive.window[j]);
                add(q + "partial " + std::to_string(i) + " tilt", additive.tiltGain[j]);
                add(q + "partial " + std::to_string(i) + " increment", additive.partialIncrement[j]);
            }
        }
    }
    for (int f = 0; f < 2; ++f)
    {
        const auto& filter = v.filters[static_cast<size_t>(f)];
        const std::string p = "filter " + std::to_string(f) + " ";
        add(p + "cutoff", filter.cutoff);
        add(p + "resonance", filter.resonance);
        add(p + "g", filter.g);
        add(p + "k", filter.k);
        add(p + "a1", filter.a1);
        add(p + "last cutoff", filter.lastCutoff);
        add(p + "last resonance", filter.lastResonance);
        add(p + "key tracking", filter.keyTrackCoefficient);
        add(p + "high-pass", filter.highPassCoefficient);
        add(p + "gate release", filter.gateReleaseCoefficient);
    }
    for (int x = 0; x < 4; ++x)
    {
        const auto& folder = v.folders[static_cast<size_t>(x)];
        const std::string p = "folder " + std::to_string(x) + " ";
        add(p + "drive gain", folder.driveGain);
        add(p + "strike decay", folder.strikeDecay);
        add(p + "low-pass", folder.lowpassB);
    }
    for (int c = 0; c < 2; ++c)
    {
        const std::string p = "channel " + std::to_string(c) + " ";
        curve(p + "drive curve", v.driveSaturators[static_cast<size_t>(c)].curve);
        curve(p + "sum curve", v.oscSumSaturators[static_cast<size_t>(c)].curve);
        add(p + "inter-filter type", static_cast<int>(v.interFilterSaturators[c].type));
        add(p + "inter-filter k", v.interFilterSaturators[c].k);
        const auto& amp = v.amplifiers[static_cast<size_t>(c)];
        add(p + "amp control", amp.controlCoefficient);
        add(p + "amp distortion", amp.distortionCoefficient);
        add(p + "amp DC pole", amp.dcBlockerPole);
    }
    add("amp attack", v.ampEnvelope.attackCoefficient);
    add("amp sustain glide", v.ampEnvelope.sustainGlide);
    // The labels run from envelope 2 to envelope 4, while the amplitude envelope is listed above
    // under its own name.
    for (int e = 0; e < 3; ++e)
        add("envelope " + std::to_string(e + 2) + " attack", v.modEnvelopes[static_cast<size_t>(e)].attackCoefficient);
    add("smoothing", v.smoothers[0].coefficient);
    return out;
}
} // namespace

// Pins the per-voice tolerances to literal values, so a change to the seed, the generator or the
// order of draws fails here. It then checks that each voice holds the tolerances the engine drew
// for it.
TEST(Preparation, ToleranceDrawsMatchTheSeededGenerator)
{
    auto p = preparedProcessor(48000.0, 512);
    struct Case
    {
        int voice;
        float pitch, cutoff, attack, decay, release, level;
    };
    // Voice 0 and voice 11 are the first and last of the twelve voices checked below. An added or
    // dropped draw anywhere between them would shift the values of the later one.
    const Case cases[] {
        { 0, -1.9086f, 1.0086f, 0.9980f, 0.9764f, 0.9821f, 0.1610f },
        { 11, 0.7596f, 1.0214f, 0.9841f, 0.9831f, 1.0239f, -0.2087f },
    };
    for (const auto& c : cases)
    {
        const auto& t = p->engine.voiceTolerances[c.voice];
        EXPECT_NEAR(t.pitchCents, c.pitch, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.cutoffScale, c.cutoff, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.attackScale, c.attack, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.decayScale, c.decay, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.releaseScale, c.release, 1e-4f) << "voice " << c.voice;
        EXPECT_NEAR(t.levelDb, c.level, 1e-4f) << "voice " << c.voice;
    }
    // Follows from the level of voice 0 in the table: 10^(0.1610 / 20) is about 1.0187.
    EXPECT_NEAR(p->engine.voicePool[0].toleranceGain, 1.0187f, 1e-4f);

    for (int k = 0; k < 12; ++k)
    {
        const auto& t = p->engine.voiceTolerances[k];
        const auto& v = p->engine.voicePool[static_cast<size_t>(k)];
        EXPECT_EQ(v.voiceIndex, k);
        // Compares raw bytes, so the voice's copy has to match the engine's entry exactly, not
        // merely within a tolerance.
        EXPECT_EQ(std::memcmp(&v.tolerances, &t, sizeof t), 0) << "voice " << k;
        // Exact equality holds only while the gain is computed by this same single-precision
        // expression; an equivalent formula could differ in the last bit.
        EXPECT_EQ(v.toleranceGain, std::pow(10.0f, t.levelDb / 20.0f)) << "voice " << k;
        // No draw reaches a clamp.
        EXPECT_LT(std::abs(t.pitchCents), 6.0f) << "voice " << k;
        EXPECT_LT(std::abs(t.levelDb), 0.45f) << "voice " << k;
    }
}

// One processor is prepared once with blocks of 64, the other twice with blocks of 4096 and with
// its state disturbed in between. Both must end up with the same tolerances and the same gain
// coefficient.
TEST(Preparation, RepeatPreparationAndBlockSizeLeaveIdenticalState)
{
    auto a = preparedProcessor(44100.0, 64);
    auto b = preparedProcessor(44100.0, 4096);
    // Each value written here differs from what the checks below expect, so a field that the
    // second prepareToPlay left alone would fail its check. The two chain states, for instance,
    // are set to 0 and 3 and must come back as 3 and 0.
    b->chainState[0].store(0);
    b->chainState[1].store(3);
    b->activeChain = 1;
    b->pendingChain = 0;
    b->engine.heldCount = 3;
    b->engine.sustainDown = true;
    b->engine.pitchBend = 1.5f;
    b->prepareToPlay(44100.0, 4096);

    EXPECT_EQ(std::memcmp(a->engine.voiceTolerances, b->engine.voiceTolerances, sizeof a->engine.voiceTolerances), 0);
    EXPECT_EQ(b->chainState[0].load(), 3);
    EXPECT_EQ(b->chainState[1].load(), 0);
    EXPECT_EQ(b->activeChain, 0);
    EXPECT_EQ(b->pendingChain, -1);
    EXPECT_EQ(b->engine.heldCount, 0);
    EXPECT_FALSE(b->engine.sustainDown);
    EXPECT_EQ(b->engine.pitchBend, 0.0f);
    // The noise generator restarts from its seed, the same number from which the noise-floor test
    // in ProcessBlockTest.cpp computes its samples.
    EXPECT_EQ(b->noiseState, 314159u);
    EXPECT_EQ(a->outputGainCoefficient, b->outputGainCoefficient);
}

TEST(Preparation, LatencyAndOutputGainCoefficient)
{
    struct Case
    {
        double rate;
        float coefficient;
    };
    // The expected coefficients agree with 1 - exp(-1 / (0.005 * rate)). At 48000 that is 1 -
    // exp(-1 / 240), about 0.0041580; doubling the rate roughly halves it.
    for (const auto& c : { Case { 44100.0, 0.0045249f }, Case { 48000.0, 0.0041580f }, Case { 96000.0, 0.0020811f } })
    {
        auto p = preparedProcessor(c.rate, 512);
        // The latency is a count of samples that stays the same at each of these rates, so it does
        // not scale with the rate.
        EXPECT_EQ(p->getLatencySamples(), 47) << c.rate;
        EXPECT_NEAR(p->outputGainCoefficient, c.coefficient, 2e-7f) << c.rate;
        EXPECT_EQ(p->engine.sampleRate, c.rate);
        for (const auto& v : p->engine.voicePool)
            EXPECT_EQ(v.sampleRate, c.rate);
    }
}

// Covers destruction after releaseResources and destruction without any preparation. There is no
// value to compare: the test passes by reaching its end without a crash.
TEST(Preparation, ReleaseThenDestroyIsSafe)
{
    auto p = preparedProcessor(48000.0, 256);
    p->releaseResources();
    p.reset();
    auto never = std::make_unique<OsmerinProcessor>();
    never.reset();
    SUCCEED();
}

TEST(Preparation, VoicesThatPlayedBeforeARestartAreConfiguredAsVoicesThatNeverPlayed)
{
    // A device restart must leave nothing of what the voices last configured:
    // the first update after it writes every setting, as after construction.
    // Settings are compared, not renders: a voice that has played also keeps
    // signal state from note to note (the warmth low-pass, envelope levels,
    // the amplifier's DC offset, the sub oscillator's jitter generator).
    for (const double restartRate : { 48000.0, 44100.0 })
    {
        // The first run is at 48000 in both passes, so the restart is tried once at the same rate
        // and once at a new one. The same-rate pass matters because a setting rewritten only on a
        // rate change would keep its old value there.
        auto played = preparedProcessor(48000.0, 256);
        for (const auto& [id, value] : kBusyPatch)
            setNatural(*played, id, value);
        startChord(*played);
        renderChord(*played, 8192, true);
        // A bend that ends back at the centre through a step smaller than
        // the voices follow.
        for (const int bend : { 8192 + 8, 8192 + 3, 8192 })
        {
            // Splits the 14-bit bend into its low and high seven bits: 8200 gives 8 and 64, and
            // the centre 8192 gives 0 and 64. The bend goes from 8 above the centre to 3 above it
            // and then to the centre, with one block rendered at each position.
            played->engine.handlePitchBend(bend & 127, bend >> 7);
            renderChord(*played, 64);
        }
        releaseChord(*played);
        ASSERT_EQ(played->engine.getLifecycleSnapshot().activeCount, 0) << restartRate;
        played->releaseResources();
        played->setRateAndBufferSizeDetails(restartRate, 256);
        played->prepareToPlay(restartRate, 256);

        auto fresh = preparedProcessor(restartRate, 256);
        for (const auto& [id, value] : kBusyPatch)
            setNatural(*fresh, id, value);
        // Must come after kBusyPatch, because both lists name fltACutoff and analogDrive and the
        // later value wins: 2000 replaces 3000, and 1 replaces 2. The played processor already got
        // these values halfway through its first chord.
        for (const auto& [id, value] : kMovedWhilePlaying)
            setNatural(*fresh, id, value);

        // A sub-block in: the note start's update and the first samples have
        // built what the voices configure.
        startChord(*played);
        startChord(*fresh);
        renderChord(*played, 64);
        renderChord(*fresh, 64);
        // Voices are paired by index, so the comparison also relies on both engines handing out
        // the chord's notes to their voices in the same order.
        for (int k = 0; k < OsmerinEngine::kNumVoices; ++k)
        {
            const auto a = configuredSettings(played->engine.voicePool[static_cast<size_t>(k)]);
            const auto b = configuredSettings(fresh->engine.voicePool[static_cast<size_t>(k)]);
            // Guards the loop below, which indexes both lists with one counter.
            ASSERT_EQ(a.size(), b.size());
            int differences = 0;
            // The increment sits inside the condition, so every mismatch is counted but only the
            // first three of each voice are printed by name.
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i].second != b[i].second && ++differences <= 3)
                    ADD_FAILURE() << a[i].first << " of voice " << k << " after a restart at " << restartRate << " Hz";
            EXPECT_EQ(differences, 0) << "voice " << k << ", " << restartRate << " Hz";
        }

        // Warmth drives 1 + 1.75 w^2: 1.1575 for the default 0.3 of slot 1.
        const float warmths[] { 0.3f, 0.6f, 0.1f };
        for (int k = 0; k < OsmerinEngine::kNumVoices; ++k)
            for (int s = 0; s < 3; ++s)
            {
                const auto& slot = played->engine.voicePool[static_cast<size_t>(k)].slots[static_cast<size_t>(s)];
                // Slot 2 gives 1 + 1.75 * 0.36 = 1.63 and slot 3 gives 1 + 1.75 * 0.01 = 1.0175.
                // Checking against the formula catches a value that is wrong in both processors
                // alike, which the comparison above cannot see.
                const float d = 1.0f + 1.75f * warmths[s] * warmths[s];
                for (const auto& saturator : slot.warmthSaturators)
                    EXPECT_FLOAT_EQ(saturator.drive, d) << "voice " << k << ", slot " << s << ", " << restartRate;
                EXPECT_FLOAT_EQ(slot.subWarmthSaturator.drive, d) << "voice " << k << ", slot " << s;
            }
        EXPECT_NEAR(played->engine.voicePool[0].slots[0].warmthSaturators[0].drive, 1.1575f, 1e-6f);
    }
}
