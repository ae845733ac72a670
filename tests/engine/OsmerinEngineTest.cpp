/*
 * Drives the engine through its note, controller, bend and render calls and then reads the state
 * of its voices directly. Most tests walk a table of cases, and where notes are played each case
 * builds a new fixture, so no voice or held note carries over. Parameters are atomics that the
 * engine reads through pointers, so a test picks a mode by assigning to them before it sends
 * notes. Audio is rendered only where envelopes or fades have to advance; elsewhere the checks see
 * the state straight after the last event.
 */
#include "engine/OsmerinEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Stage = OsmerinEnvelope::Stage;

// An engine prepared at 48 kHz with its performance settings bound to local
// values; the other records stay unbound (their fallbacks apply).
struct EngineFixture
{
    // In the cases below voice mode 0 is poly, 1 mono and 2 unison; glide mode 0 is off, 1 always
    // and 2 legato; priority 0 takes the last note, 1 the lowest and 2 the highest.
    std::atomic<float> voiceMode { 0.0f }, ceiling { 12.0f }, priority { 0.0f }, retrigger { 1.0f },
        glideMode { 0.0f }, glideTime { 0.0f }, glideCurve { 0.0f }, unisonMode { 0.0f };
    // Declared after the atomics and therefore destroyed before them, so the pointers it holds
    // never outlive their targets. The atomics also make the fixture impossible to copy or move,
    // which keeps those addresses valid.
    std::unique_ptr<OsmerinEngine> engine = std::make_unique<OsmerinEngine>();

    EngineFixture()
    {
        auto& e = *engine;
        e.voiceMode = &voiceMode;
        e.voices = &ceiling;
        e.notePriority = &priority;
        e.retrigger = &retrigger;
        e.glideMode = &glideMode;
        e.glideTime = &glideTime;
        e.glideCurve = &glideCurve;
        e.unisonMode = &unisonMode;
        e.sampleRate = 48000.0;
        // Each voice needs its own index and the same rate as the engine, because the voices are
        // prepared here one by one.
        for (int k = 0; k < OsmerinEngine::kNumVoices; ++k)
        {
            voice(k).voiceIndex = k;
            voice(k).prepare(48000.0);
        }
    }

    OsmerinVoice& voice(int k) { return engine->voicePool[static_cast<size_t>(k)]; }
    // Velocity is a fraction of full scale, so a MIDI velocity of 64 is passed as 64/127.
    void on(int note, float velocity = 0.8f) { engine->handleNoteOn(1, note, velocity); }
    void off(int note) { engine->handleNoteOff(note); }

    // An inactive voice reports -1 whatever note number it still stores. A fading voice is still
    // active and so reports the note it is fading out.
    std::vector<int> notesOfVoices()
    {
        std::vector<int> notes;
        for (int k = 0; k < OsmerinEngine::kNumVoices; ++k)
            notes.push_back(voice(k).active ? voice(k).note : -1);
        return notes;
    }

    // The audio is thrown away; the call is made for the time it lets pass in the envelopes and
    // fades.
    void render(int samples)
    {
        juce::AudioBuffer<float> buffer(2, samples);
        buffer.clear();
        engine->renderVoices(buffer, 0, samples);
    }
};

// Puts all voices on one line so that a mismatch shows them side by side: { 60, 64, -1 } becomes
// "60 64 -1 ".
std::string describe(const std::vector<int>& notes)
{
    std::string s;
    for (int n : notes)
        s += std::to_string(n) + " ";
    return s;
}

} // namespace

TEST(OsmerinEngine, PolyAllocationAndStealing)
{
    struct Case
    {
        const char* name;
        int ceiling;
        std::vector<int> notes;            // pressed in order, none released
        // Written by hand because nothing is rendered between the presses. An empty list leaves
        // the levels alone.
        std::vector<float> levels;         // levels of voices 0.. before the last note
        std::vector<int> expectedNotes;    // note per voice afterwards, -1 inactive
        int expectedFading;                // voice fading afterwards, -1 none
    };
    // With ceiling 2 and levels 0.5 and 0.3, voice 1 starts to fade but keeps note 64, and 67 goes
    // to idle voice 2, so three voices are active for a while. With all twelve busy there is no
    // idle voice to take: voice 3 at 0.2 is the quietest, 70 lands on it directly, and no voice is
    // left fading.
    const Case cases[] {
        { "free voices in index order", 12, { 60, 64, 67 }, {}, { 60, 64, 67, -1, -1, -1, -1, -1, -1, -1, -1, -1 }, -1 },
        { "ceiling 2 fades the quieter and takes an idle voice", 2, { 60, 64, 67 }, { 0.5f, 0.3f },
          { 60, 64, 67, -1, -1, -1, -1, -1, -1, -1, -1, -1 }, 1 },
        { "ceiling 2, equal levels: the lower index is stolen", 2, { 60, 64, 67 }, { 0.4f, 0.4f },
          { 60, 64, 67, -1, -1, -1, -1, -1, -1, -1, -1, -1 }, 0 },
        { "ceiling 1 steals the only voice", 1, { 60, 64 }, { 0.9f }, { 60, 64, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 }, 0 },
        { "all twelve sounding: the quietest is faded and reused at once", 12,
          { 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 70 },
          { 0.9f, 0.8f, 0.7f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f },
          { 40, 41, 42, 70, 44, 45, 46, 47, 48, 49, 50, 51 }, -1 },
        { "same note reuses its voice", 12, { 60, 64, 60 }, {}, { 60, 64, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 }, -1 },
    };

    for (const auto& c : cases)
    {
        EngineFixture f;
        f.ceiling = static_cast<float>(c.ceiling);
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            if (i + 1 == c.notes.size())
                for (size_t k = 0; k < c.levels.size(); ++k)
                    f.voice(static_cast<int>(k)).level = c.levels[k];
            f.on(c.notes[i]);
        }
        EXPECT_EQ(describe(f.notesOfVoices()), describe(c.expectedNotes)) << c.name;
        // An expectedFading of -1 matches no index, so it demands that every voice is free of a
        // fade.
        for (int k = 0; k < OsmerinEngine::kNumVoices; ++k)
            EXPECT_EQ(f.voice(k).fading, k == c.expectedFading) << c.name << ", voice " << k;
    }
}

TEST(OsmerinEngine, PolyPrefersTheQuietestReleasedVoice)
{
    EngineFixture f;
    f.glideMode = 2.0f; // Legato glides from the voice's own note
    f.glideTime = 0.1f;
    f.on(60);
    f.on(62);
    f.on(65);
    f.off(60);
    f.off(65);
    // Both released voices get the same level to force a tie. Voice 1 is still held and voices 3
    // to 11 are idle, so 70 on voice 0 shows both the preference for released voices and the order
    // within it.
    f.voice(0).level = 0.3f;
    f.voice(2).level = 0.3f;
    f.on(70);
    EXPECT_EQ(describe(f.notesOfVoices()), describe({ 70, 62, 65, -1, -1, -1, -1, -1, -1, -1, -1, -1 }))
        << "a released voice before an idle one, ties to the lower index";
    EXPECT_TRUE(f.voice(0).glideActive) << "legato glide source is the released voice's note";
    // 65 was the last note pressed, so a start at 60 tells the voice's own old note apart from the
    // most recent one.
    EXPECT_FLOAT_EQ(f.voice(0).currentNote, 60.0f) << "glide starts at the old note";
}

TEST(OsmerinEngine, GlideSources)
{
    struct Case
    {
        const char* name;
        int voiceMode;
        int glideMode;
        std::vector<int> notes; // held, in order
        int voice;
        // Read straight after the last press with nothing rendered, so a glide has not moved yet.
        // Without a glide the voice starts on its target: in poly legato, voice 1 has played
        // nothing before and starts at 60, while in poly always it starts at 48 and heads for 60.
        float expectedStart;
        bool expectedGlide;
    };
    const Case cases[] {
        { "poly off", 0, 0, { 48, 60 }, 1, 60.0f, false },
        { "poly always: from the last note", 0, 1, { 48, 60 }, 1, 48.0f, true },
        { "poly legato: a fresh voice has no source", 0, 2, { 48, 60 }, 1, 60.0f, false },
        { "mono always", 1, 1, { 48, 60 }, 0, 48.0f, true },
        { "mono legato, first note", 1, 2, { 48 }, 0, 48.0f, false },
        { "mono legato, overlapping", 1, 2, { 48, 60 }, 0, 48.0f, true },
        { "unison always moves every voice", 2, 1, { 48, 60 }, 11, 48.0f, true },
    };
    for (const auto& c : cases)
    {
        EngineFixture f;
        f.voiceMode = static_cast<float>(c.voiceMode);
        f.glideMode = static_cast<float>(c.glideMode);
        f.glideTime = 0.2f;
        for (int n : c.notes)
            f.on(n);
        EXPECT_FLOAT_EQ(f.voice(c.voice).currentNote, c.expectedStart) << c.name;
        EXPECT_EQ(f.voice(c.voice).glideActive, c.expectedGlide) << c.name;
        // The target is the newest note whether or not the voice glides there.
        EXPECT_FLOAT_EQ(f.voice(c.voice).targetNote, static_cast<float>(c.notes.back())) << c.name;
    }
}

TEST(OsmerinEngine, MonoAndUnisonNotePriority)
{
    struct Case
    {
        const char* name;
        int voiceMode;
        int priority;
        std::vector<int> events; // positive: press, negative: release
        int expectedNote;        // sounding note of voice 0 afterwards
    };
    // The case with priority 7 presses 52, 48, 60 so that the oldest note is neither the lowest,
    // the highest nor the newest; only a true fallback to the oldest gives 52. In the last case 48
    // is pressed twice, and its second press must outrank 60.
    const Case cases[] {
        { "last: newest sounds", 1, 0, { 48, 60, 55 }, 55 },
        { "last: release falls back to the newest held", 1, 0, { 48, 60, 55, -55 }, 60 },
        { "low: lowest sounds", 1, 1, { 48, 60 }, 48 },
        { "low: release of the lowest", 1, 1, { 48, 60, -48 }, 60 },
        { "high: highest sounds", 1, 2, { 60, 48, 55 }, 60 },
        { "high: release of the highest", 1, 2, { 60, 48, 55, -60 }, 55 },
        { "other priority values take the oldest", 1, 7, { 52, 48, 60 }, 52 },
        { "unison last", 2, 0, { 48, 60 }, 60 },
        { "unison low", 2, 1, { 60, 48, 55 }, 48 },
        { "unison high", 2, 2, { 48, 60, 55, -60 }, 55 },
        { "re-pressing a held note moves it to the top", 1, 0, { 48, 60, 48 }, 48 },
    };
    for (const auto& c : cases)
    {
        EngineFixture f;
        f.voiceMode = static_cast<float>(c.voiceMode);
        f.priority = static_cast<float>(c.priority);
        // The sign carries the direction, so note 0 cannot be pressed in this table: a 0 would be
        // sent as a release.
        for (int e : c.events)
            e > 0 ? f.on(e) : f.off(-e);
        EXPECT_EQ(f.voice(0).note, c.expectedNote) << c.name;
        EXPECT_EQ(f.engine->monoNote, c.expectedNote) << c.name;
        // Unison sounds all twelve voices for one note, while mono uses voice 0 alone, so voices 1
        // to 11 must be all active or all inactive.
        const int count = c.voiceMode == 2 ? 12 : 1;
        for (int k = 1; k < 12; ++k)
            EXPECT_EQ(f.voice(k).active, k < count) << c.name << ", voice " << k;
    }
}

TEST(OsmerinEngine, MonoRetriggerAndRelease)
{
    struct Case
    {
        const char* name;
        bool retrigger;
        Stage expectedStage;
    };
    for (const auto& c : { Case { "retrigger on restarts the attack", true, Stage::Attack },
                           Case { "retrigger off keeps the envelope", false, Stage::Sustain } })
    {
        EngineFixture f;
        f.voiceMode = 1.0f;
        f.retrigger = c.retrigger ? 1.0f : 0.0f;
        f.on(48);
        f.render(48000); // into sustain
        // An assertion that stops the test, because the stage after the second note tells the two
        // retrigger settings apart only if the first note had already reached Sustain.
        ASSERT_EQ(f.voice(0).ampEnvelope.getStage(), Stage::Sustain) << c.name;
        f.on(60);
        EXPECT_EQ(f.voice(0).ampEnvelope.getStage(), c.expectedStage) << c.name;
        EXPECT_EQ(f.voice(0).note, 60) << c.name;
        f.off(60);
        EXPECT_EQ(f.voice(0).note, 48) << c.name << ": falls back to the held note";
        f.off(48);
        EXPECT_EQ(f.voice(0).ampEnvelope.getStage(), Stage::Release) << c.name;
        EXPECT_EQ(f.engine->monoNote, 48) << c.name << ": the last note stays the glide source";
    }
}

TEST(OsmerinEngine, UnisonPhaseSpread)
{
    // Mode 1 spaces the phases evenly over one cycle, k/12 for voice k, so voice 3 starts at 0.25;
    // mode 0 starts all of them together at 0.
    for (const float mode : { 0.0f, 1.0f })
    {
        EngineFixture f;
        f.voiceMode = 2.0f;
        f.unisonMode = mode;
        f.on(60);
        for (int k = 0; k < 12; ++k)
            EXPECT_FLOAT_EQ(f.voice(k).unisonPhase, mode == 1.0f ? static_cast<float>(k) / 12.0f : 0.0f)
                << "unison mode " << mode << ", voice " << k;
    }
}

TEST(OsmerinEngine, SustainPedalHoldsEveryReleasedKey)
{
    struct Case
    {
        const char* name;
        int repeatedOffs; // extra note-offs of the first key under the pedal
        int keys;         // keys pressed and released under the pedal
    };
    // Repeated note-offs of one key must not crowd out the others' releases,
    // and more keys than there are voices steal while the pedal is down.
    for (const auto& c : { Case { "twelve keys, one note-off each", 0, 12 },
                           Case { "twenty repeated note-offs, then eleven more keys", 20, 12 },
                           Case { "thirty keys with stealing", 0, 30 } })
    {
        EngineFixture f;
        f.engine->handleController(64, 127);
        for (int i = 0; i < c.keys; ++i)
        {
            f.on(40 + i);
            f.off(40 + i);
            if (i == 0)
                for (int r = 0; r < c.repeatedOffs; ++r)
                    f.off(40);
        }
        // A fading voice has already lost its note to a steal, so the pedal no longer has to hold
        // it.
        for (int k = 0; k < 12; ++k)
            if (f.voice(k).active && ! f.voice(k).fading)
                EXPECT_NE(f.voice(k).ampEnvelope.getStage(), Stage::Release) << c.name << ": pedal holds voice " << k;

        f.engine->handleController(64, 63);
        EXPECT_FALSE(f.engine->sustainDown) << c.name << ": 63 releases the pedal";
        int sounding = 0;
        // Every case presses at least twelve different keys, so all twelve voices must still sound
        // here and all must enter Release in the one pedal-up call.
        for (int k = 0; k < 12; ++k)
            if (f.voice(k).active && ! f.voice(k).fading)
            {
                ++sounding;
                EXPECT_EQ(f.voice(k).ampEnvelope.getStage(), Stage::Release) << c.name << ": voice " << k << " released";
            }
        EXPECT_EQ(sounding, 12) << c.name;
        EXPECT_EQ(f.engine->sustainedCount, 0) << c.name;

        f.engine->handleController(64, 64);
        EXPECT_TRUE(f.engine->sustainDown) << c.name << ": 64 presses the pedal";
    }
}

TEST(OsmerinEngine, SustainedEntryOfAReusedVoiceIsSkipped)
{
    EngineFixture f;
    f.ceiling = 1.0f;
    f.engine->handleController(64, 100);
    f.on(60);
    f.off(60); // held by the pedal on voice 0
    f.on(64);  // steals voice 0's note (fade) and starts on voice 1
    f.off(64);
    // Two keys were released under the pedal: 60, whose voice 0 has since been stolen, and 64 on
    // voice 1. Lifting the pedal has to reach voice 1 whatever became of the first.
    f.engine->handleController(64, 0);
    EXPECT_EQ(f.voice(1).ampEnvelope.getStage(), Stage::Release);
}

TEST(OsmerinEngine, AllNotesOffControllers)
{
    // In MIDI, controller 120 is All Sound Off and 123 is All Notes Off. Both are expected to
    // silence the voice at once, since nothing is rendered before the check.
    for (const int controller : { 120, 123 })
    {
        EngineFixture f;
        f.voiceMode = 1.0f;
        // Gives a bend of +1 semitone, so that a reset to the centre would show in the last check.
        f.engine->handlePitchBend(0, 96);
        f.engine->handleController(64, 127);
        f.on(48);
        f.on(60);
        f.engine->handleController(controller, 0);
        EXPECT_FALSE(f.voice(0).active) << controller;
        EXPECT_EQ(f.engine->heldCount, 0) << controller;
        // Unlike an ordinary release of the last key, which keeps the note as a glide source, this
        // leaves none.
        EXPECT_EQ(f.engine->monoNote, -1) << controller;
        EXPECT_FALSE(f.engine->sustainDown) << controller;
        EXPECT_FLOAT_EQ(f.engine->pitchBend, 1.0f) << controller << ": pitch bend is kept";
    }
}

TEST(OsmerinEngine, PitchBendRangeAndVelocity)
{
    struct Case
    {
        int lsb, msb;
        float semitones;
    };
    EngineFixture f;
    // The two 7-bit halves form lsb + 128 * msb with 8192 as the centre, scaled by a range of 2
    // semitones. For 127, 127 that is (16383 - 8192) / 8192 * 2 = 1.99975586, so the top falls
    // just short of +2; for 0, 96 it is 4096 / 8192 * 2 = 1.
    for (const auto& c : { Case { 0, 0, -2.0f }, Case { 0, 64, 0.0f }, Case { 127, 127, 1.99975586f },
                           Case { 0, 96, 1.0f } })
    {
        f.engine->handlePitchBend(c.lsb, c.msb);
        EXPECT_FLOAT_EQ(f.engine->pitchBend, c.semitones) << c.lsb << ", " << c.msb;
    }
    f.render(16);
    // The last case left the bend at +1 before this note existed. It does not change between the
    // two renders, yet the voice started between them must receive it.
    f.on(60, 64.0f / 127.0f);
    f.render(16);
    EXPECT_FLOAT_EQ(f.voice(0).pitchBend, 1.0f) << "the push hands the bend to the voice";
    EXPECT_FLOAT_EQ(f.voice(0).velocity, 64.0f / 127.0f);
}

TEST(OsmerinEngine, ProgramFadeEndsWithAForcedStop)
{
    EngineFixture f;
    f.on(60);
    f.on(64);
    f.render(512);
    f.engine->programFadeVoices();
    auto snapshot = f.engine->getLifecycleSnapshot();
    // A fading voice still counts as active, so both counts are 2 until the fade is over.
    EXPECT_EQ(snapshot.activeCount, 2);
    EXPECT_EQ(snapshot.programFadeCount, 2);
    // 160 samples cover the 144 of the fade with 16 to spare.
    f.render(16 * 10); // 3 ms at 48 kHz is 144 samples
    snapshot = f.engine->getLifecycleSnapshot();
    EXPECT_EQ(snapshot.activeCount, 0);
    EXPECT_EQ(snapshot.programFadeCount, 0) << "force-stopped in the sub-block its fade ended";
}

TEST(OsmerinEngine, RendersWithEveryPointerUnbound)
{
    // Built without the fixture, which would bind the performance settings; only the rate and the
    // voices are set up.
    auto engine = std::make_unique<OsmerinEngine>();
    engine->sampleRate = 44100.0;
    for (int k = 0; k < OsmerinEngine::kNumVoices; ++k)
    {
        engine->voicePool[static_cast<size_t>(k)].voiceIndex = k;
        engine->voicePool[static_cast<size_t>(k)].prepare(44100.0);
    }
    // Poly with a ceiling of 8: the ninth note fades out the quietest voice.
    for (int n = 0; n < 9; ++n)
        engine->handleNoteOn(1, 48 + n, 0.5f + 0.05f * static_cast<float>(n));
    // The ninth note starts on an idle voice while the stolen one is still fading, so nine voices
    // are active although the ceiling is 8.
    int active = 0, fading = 0;
    for (const auto& v : engine->voicePool)
    {
        active += v.active ? 1 : 0;
        fading += v.fading ? 1 : 0;
    }
    EXPECT_EQ(active, 9);
    EXPECT_EQ(fading, 1);

    juce::AudioBuffer<float> buffer(2, 4096);
    buffer.clear();
    engine->renderVoices(buffer, 0, 4096);
    // Stops at the first sample that is not finite instead of reporting up to 8192 failures.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_TRUE(std::isfinite(buffer.getSample(c, i)));
    EXPECT_EQ(engine->voicePool[0].voiceSumLevel, 0.7f) << "sum level fallback";
    EXPECT_EQ(engine->voicePool[0].noiseFloorDb, -90.0f) << "noise floor fallback";
    EXPECT_EQ(engine->pitchBendRange, 2.0f);
}
