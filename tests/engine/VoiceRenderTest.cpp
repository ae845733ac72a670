/*
 * Plays notes through a complete processor and judges the sound by pitch, level, timing and
 * repeatability, and the engine by its count of active voices and by heap allocations. Most tests
 * start from one sine slot, because zero crossings then give the pitch directly, and build a new
 * renderer for each sound they compare so that no state carries over. Measurements of steady sound
 * skip the first samples, where the note is still starting. The allocation test drives
 * processBlock itself, since only that call may be counted.
 */
#include "support/AllocationCounter.h"
#include "support/OfflineRender.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The voice path heard through a real processor.
namespace
{

using osmerin::test::OfflineRenderer;
using osmerin::test::TimedMidi;

constexpr double kRate = 48000.0;

TimedMidi on(long long at, int note, int velocity = 100)
{
    return { at, juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(velocity)) };
}

TimedMidi off(long long at, int note)
{
    return { at, juce::MidiMessage::noteOff(1, note) };
}

// One audible slot: a sine, so the pitch can be read from zero crossings.
void sineSlot(OfflineRenderer& r)
{
    // Callers that want other values for these parameters must set them after this call.
    r.setParameter("osc1On", 1.0f);
    r.setParameter("osc1Level", 1.0f);
    r.setParameter("osc1Shape", 3.0f);
}

// Returns channel 0 only. The extra settings are applied after sineSlot, so they can override it,
// as the half-level case does with osc1Level. The note starts at sample 64, not at the start of
// the block.
std::vector<float> renderNote(int note, int velocity, long long length, const std::vector<std::pair<const char*, float>>& settings = {})
{
    OfflineRenderer r(kRate, 512);
    sineSlot(r);
    for (const auto& [id, value] : settings)
        r.setParameter(id, value);
    return r.render(length, { on(64, note, velocity) })[0];
}

} // namespace

TEST(VoiceRender, NotePlaysAtItsPitch)
{
    struct Case
    {
        int note;
        double hz;
    };
    double previous = 0.0;
    for (const auto& c : { Case { 57, 220.0 }, Case { 69, 440.0 }, Case { 81, 880.0 } })
    {
        const auto x = renderNote(c.note, 100, 24000);
        // The window starts at 4800, 0.1 s in, so the attack does not disturb the crossings.
        const double f = osmerin::test::zeroCrossingFrequency(x, kRate, 4800, 24000);
        // Voice tolerance (up to 6 cents) and the slot's drift stay within 1 %.
        EXPECT_NEAR(f, c.hz, c.hz * 0.01) << "note " << c.note;
        // An offset common to both notes cancels in the ratio, so this limit can be tighter than
        // the 1 % above: 0.004 on 2 is about 3.5 cents, against about 17 cents for 1 %. Zero marks
        // the first note, which has nothing to compare with.
        if (previous > 0.0)
            EXPECT_NEAR(f / previous, 2.0, 0.004) << "octave above note " << c.note - 12;
        previous = f;
    }
}

TEST(VoiceRender, LevelFollowsVelocityAndTheSlotLevel)
{
    const auto loud = renderNote(69, 127, 14400);
    const auto soft = renderNote(69, 64, 14400);
    const auto half = renderNote(69, 127, 14400, { { "osc1Level", 0.5f } });
    // Reference level for the ratios below, which makes them independent of the absolute output
    // gain.
    const double l = osmerin::test::rms(loud, 4800);
    EXPECT_GT(osmerin::test::toDb(l), -40.0) << "a full-level note is clearly audible";
    EXPECT_LT(osmerin::test::peak(loud), 1.0);
    // Velocity 64 should give 64/127, about 0.504 of the full level, if level is proportional to
    // velocity.
    EXPECT_NEAR(osmerin::test::rms(soft, 4800) / l, 64.0 / 127.0, 0.05) << "velocity sensitivity 1";
    EXPECT_NEAR(osmerin::test::rms(half, 4800) / l, 0.5, 0.05) << "slot level";
    // With sensitivity 0 even velocity 20 must match the note played at 127.
    const auto deaf = renderNote(69, 20, 14400, { { "osc1VelSens", 0.0f } });
    EXPECT_NEAR(osmerin::test::rms(deaf, 4800) / l, 1.0, 0.02) << "velocity sensitivity 0";
}

TEST(VoiceRender, NoteStopsAfterItsRelease)
{
    OfflineRenderer r(kRate, 512);
    sineSlot(r);
    r.setParameter("ampRelease", 0.1f);
    // The note-off comes at 0.25 s and the release is 0.1 s, or 4800 samples. The quiet window
    // from 24000 therefore opens 12000 samples after the note-off, two and a half release times
    // later.
    const auto out = r.render(48000, { on(0, 60), off(12000, 60) })[0];
    EXPECT_GT(osmerin::test::rms(out, 6000, 12000), 1.0e-3);
    // Silence alone would not show that the voice was given back; the engine must also count it as
    // inactive.
    EXPECT_EQ(r.processor().engine.getLifecycleSnapshot().activeCount, 0);
    EXPECT_LT(osmerin::test::toDb(osmerin::test::rms(out, 24000)), -90.0) << "only the master noise floor remains";
}

TEST(VoiceRender, RepeatedRendersAreBitIdentical)
{
    // Each call builds its own renderer, so a difference could only come from state outside it or
    // from the order in which voices are worked on and summed.
    auto once = [] {
        OfflineRenderer r(kRate, 512);
        sineSlot(r);
        r.setParameter("voices", 12.0f);
        r.setParameter("osc2On", 1.0f);
        r.setParameter("osc2Level", 0.5f);
        r.setParameter("osc2Mode", 1.0f);
        r.setParameter("fltABypass", 0.0f);
        r.setParameter("fltACutoff", 3000.0f);
        r.setParameter("wfABypass", 0.0f);
        r.setParameter("wfADrive", 0.3f);
        std::vector<TimedMidi> midi;
        // Notes start every 333 samples from 100 to 1765 and end from 9000 on, so six voices
        // overlap for most of the render.
        for (int k = 0; k < 6; ++k)
        {
            midi.push_back(on(100 + 333 * k, 48 + 5 * k));
            midi.push_back(off(9000 + 100 * k, 48 + 5 * k));
        }
        return r.render(19200, midi);
    };
    const auto a = once();
    const auto b = once();
    // Stops the test here on a mismatch, because the loop below indexes b by the size of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t c = 0; c < a.size(); ++c)
        EXPECT_EQ(a[c], b[c]) << "channel " << c;
}

TEST(VoiceRender, NoteStartsAtItsSamplePosition)
{
    // A note at p + 10 is the note at p moved by ten samples; only the master
    // section's own noise floor does not move with it. Positions are within
    // the third block.
    for (const int p : { 0, 37, 500 })
    {
        // Two blocks first, so that the master section has settled.
        auto render = [](int at) {
            // The second render continues the first, so index 0 of the returned output is stream
            // sample 1024 and the note begins at index at. The latest note, at 510, still falls
            // inside the 512-sample block.
            OfflineRenderer r(kRate, 512);
            sineSlot(r);
            r.render(1024);
            auto out = r.render(3072, { on(1024 + at, 69) })[0];
            return out;
        };
        const auto a = render(p);
        const auto b = render(p + 10);
        // For p = 0 this range is empty; the other positions check that nothing sounds early.
        EXPECT_LT(osmerin::test::peak(a, 0, static_cast<size_t>(p)), 1.0e-4) << "silence before the note at " << p;
        EXPECT_GT(osmerin::test::peak(a, static_cast<size_t>(p), static_cast<size_t>(p) + 256), 1.0e-3)
            << "sounding right after " << p;
        double difference = 0.0;
        // Compares a[i] with b[i + 10]. The loop ends ten samples early so that b is not read past
        // its end.
        for (size_t i = static_cast<size_t>(p); i + 10 < a.size(); ++i)
            difference = std::max(difference, static_cast<double>(std::abs(b[i + 10] - a[i])));
        EXPECT_LT(difference, 3.0e-5) << "note at " << p << " against " << p + 10;
        // Guards against two silent renders agreeing with each other.
        EXPECT_GT(osmerin::test::rms(a, static_cast<size_t>(p) + 500), 1.0e-2) << p;
    }
}

TEST(VoiceRender, EveryVoiceModeSounds)
{
    struct Case
    {
        const char* name;
        float voiceMode;
        int expectedActive;
    };
    // Three notes held together need three voices in poly and one in mono, while unison puts the
    // whole pool of 12 on the last note.
    for (const auto& c : { Case { "poly", 0.0f, 3 }, Case { "mono", 1.0f, 1 }, Case { "unison", 2.0f, 12 } })
    {
        OfflineRenderer r(kRate, 512);
        sineSlot(r);
        r.setParameter("voices", 12.0f);
        r.setParameter("voiceMode", c.voiceMode);
        const auto out = r.render(9600, { on(0, 57), on(10, 61), on(20, 64) })[0];
        EXPECT_EQ(r.processor().engine.getLifecycleSnapshot().activeCount, c.expectedActive) << c.name;
        EXPECT_GT(osmerin::test::rms(out, 4800), 1.0e-3) << c.name;
        EXPECT_TRUE(osmerin::test::allFinite(out)) << c.name;
        // Poly is left out because three pitches at once have no single zero-crossing frequency.
        // The other modes must sound note 64, 329.63 Hz, within 1 %.
        if (c.voiceMode != 0.0f)
            EXPECT_NEAR(osmerin::test::zeroCrossingFrequency(out, kRate, 4800), 329.63, 3.3)
                << c.name << ": the last note sounds";
    }
}

TEST(VoiceRender, BlocksDoNotAllocate)
{
    OfflineRenderer r(kRate, 512);
    sineSlot(r);
    r.setParameter("voices", 12.0f);
    r.setParameter("osc2On", 1.0f);
    r.setParameter("osc2Mode", 2.0f);
    r.setParameter("osc3On", 1.0f);
    r.setParameter("osc3Mode", 1.0f);
    r.setParameter("osc1UniCount", 4.0f);
    r.setParameter("fltABypass", 0.0f);
    r.setParameter("fltBBypass", 0.0f);
    r.setParameter("interFilterSat", 5.0f);
    r.setParameter("wfABypass", 0.0f);
    r.setParameter("wfBBypass", 0.0f);
    r.render(512); // first block: one-time set-up outside the measured blocks

    auto& processor = r.processor();
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    // Blocks 0 to 11 start twelve notes, 48 to 81 in steps of 3. The sustain pedal goes down in
    // block 20, so the releases of notes 51 to 75 in blocks 21 to 29 are held until it lifts in
    // block 34. The pitch wheel moves in between, at block 32.
    for (int b = 0; b < 40; ++b)
    {
        midi.clear();
        if (b < 12)
            midi.addEvent(juce::MidiMessage::noteOn(1, 48 + 3 * b, static_cast<juce::uint8>(90)), 7 * b);
        if (b == 20)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 127), 3);
        if (b > 20 && b < 30)
            midi.addEvent(juce::MidiMessage::noteOff(1, 48 + 3 * (b - 20)), 11);
        if (b == 32)
            midi.addEvent(juce::MidiMessage::pitchWheel(1, 12000), 0);
        if (b == 34)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, 0), 100);
        // A drive move rebuilds the shared curves inside the measured blocks.
        if (b == 15)
            processor.parameters.getParameter("analogDrive")->setValueNotifyingHost(0.7f);
        // Opened after the MIDI buffer is filled and the parameter is set, so that only
        // allocations during processBlock are counted.
        osmerin::test::AllocationScope scope;
        processor.processBlock(buffer, midi);
        allocations += scope.allocations();
    }
    EXPECT_EQ(allocations, 0u);
}
