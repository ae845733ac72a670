/*
 * Sets parameters on an offline processor, starts one note and reads the voice that took it, so
 * conversions, clamps and smoothing are checked on the engine's own state instead of on audio.
 * voiceAfter does the set-up in a fixed order: parameters first, then a short render holding the
 * note-on. The first test runs a table of settings and predicates, with a new renderer for each
 * row. The second keeps its renderer and moves a level under the sounding note to watch the glide.
 */
#include "support/OfflineRender.h"

#include "oscillators/WavetableData.h"

#include <gtest/gtest.h>

#include <functional>

// Parameter values as a sounding voice takes them from the processor.
namespace
{
using osmerin::test::OfflineRenderer;

struct Setting
{
    const char* id;
    float value;
};

// The result is a reference into the engine that r owns, so r must outlive it. The checks rely on
// the first note of a fresh engine landing in voicePool[0].
OsmerinVoice& voiceAfter(OfflineRenderer& r, const std::vector<Setting>& settings)
{
    // Set before the note-on, so the voice starts with these values instead of gliding to them.
    for (const auto& s : settings)
        r.setParameter(s.id, s.value);
    r.render(64, { { 0, juce::MidiMessage::noteOn(1, 60, static_cast<juce::uint8>(100)) } });
    return r.processor().engine.voicePool[0];
}
} // namespace

TEST(VoiceParameters, ConversionsAndClamps)
{
    struct Case
    {
        const char* name;
        std::vector<Setting> settings;
        std::function<bool(const OsmerinVoice&)> holds;
    };
    // Most rows compare floats exactly, because the value should pass through unchanged or land on
    // a fixed clamp. Two derived ones: a unison count of 4 gives gain 0.5, which is 1/sqrt(4) and
    // not 1/4, and -60 dB gives 10^(-60/20) = 0.001, compared with a tolerance.
    const Case cases[] {
        { "amp attack never shorter than 8 ms", { { "ampAttack", 0.001f } },
          [](const OsmerinVoice& v) { return v.ampEnvelope.attack == 0.008f; } },
        { "drift is floored, static drift follows the raw value", { { "osc1Drift", 0.0f } },
          [](const OsmerinVoice& v) { return v.slots[0].drift == 0.05f && v.slots[0].staticDriftCents == 0.0f; } },
        { "unison count sets the gain", { { "osc2UniCount", 4.0f } },
          [](const OsmerinVoice& v) { return v.slots[1].unisonCount == 4 && v.slots[1].unisonGain == 0.5f; } },
        { "unison tables follow count and detune", { { "osc1UniCount", 8.0f }, { "osc1UniDetune", 100.0f } },
          [](const OsmerinVoice& v) {
              // Only the ends of the spread are checked: with 8 unison voices and 100 cents, index
              // 0 sits at -100 and index 7 at +100.
              return v.slots[0].unisonDetuneCents[0] == -100.0f && v.slots[0].unisonDetuneCents[7] == 100.0f;
          } },
        { "sub octave -2", { { "osc3SubOct", 1.0f } }, [](const OsmerinVoice& v) { return v.slots[2].subOctave == -2; } },
        { "pitch attack 0 jumps at once", { { "osc1PitchAtk", 0.0f }, { "osc1PitchAmt", 12.0f } },
          [](const OsmerinVoice& v) { return v.slots[0].pitchAttackStep == 10000.0f && v.slots[0].pitchAmount == 12.0f; } },
        { "filter settings", { { "fltBMode", 2.0f }, { "fltBSlope", 1.0f }, { "fltBBypass", 0.0f }, { "fltBCutoff", 1234.0f } },
          [](const OsmerinVoice& v) {
              const auto& f = v.filters[1];
              return f.mode == OsmerinFilter::Mode::BP && f.slope == 1 && ! f.bypass && f.cutoff == 1234.0f;
          } },
        { "folder settings reach both channels", { { "wfBTopology", 3.0f }, { "wfBMultiples", 3.0f }, { "wfBBypass", 0.0f } },
          [](const OsmerinVoice& v) {
              // Folder B owns entries 2 and 3, one per channel; topology is read from one and
              // multiples from the other.
              return v.folders[2].topology == WaveFolder::Topology::WaveMult && v.folders[3].multiples == 3.0f
                     && ! v.folders[2].bypass && ! v.folders[3].bypass;
          } },
        { "routes", { { "matSlot9Src", 6.0f }, { "matSlot9Tgt", 20.0f }, { "matSlot9Dpt", -0.25f } },
          [](const OsmerinVoice& v) { return v.modRoutes[8].source == 6 && v.modRoutes[8].target == 20 && v.modRoutes[8].depth == -0.25f; } },
        { "noise floor in dB and as a gain", { { "noiseFloor", -60.0f } },
          [](const OsmerinVoice& v) { return v.noiseFloorDb == -60.0f && std::abs(v.noiseFloorGain - 0.001f) < 1.0e-7f; } },
        { "inter-filter type", { { "interFilterSat", 6.0f } }, [](const OsmerinVoice& v) { return v.interFilterSatType == 6; } },
        { "LFO settings", { { "lfo4Shape", 4.0f }, { "lfo4Mode", 2.0f }, { "lfo4Division", 15.0f }, { "lfo4Depth", -0.5f } },
          [](const OsmerinVoice& v) {
              const auto& l = v.lfos[3];
              return l.shape == OsmerinLFO::Shape::SampleHold && l.mode == OsmerinLFO::Mode::Sync && l.division == 15
                     && l.depth == -0.5f;
          } },
        { "envelope 3 in FG mode", { { "env3Mode", 1.0f }, { "env3Sustain", 0.25f } },
          [](const OsmerinVoice& v) { return v.modEnvelopes[1].cycle && v.modEnvelopes[1].sustain == 0.25f; } },
        { "empty user slot keeps the table", { { "osc1Table", 9.0f } },
          [](const OsmerinVoice& v) {
              // The slots are shared by the whole process, so the row also holds when a user table
              // happens to be loaded there.
              return userTableSlots[1].load() != nullptr || v.slots[0].wavetableOscillators[0].table == &builtInTables[0];
          } },
        { "built-in table choice", { { "osc1Table", 4.0f } },
          [](const OsmerinVoice& v) { return v.slots[0].wavetableOscillators[7].table == &builtInTables[4]; } },
        { "smoothed values arrive at their targets after a fresh start", { { "osc1Pan", -0.5f }, { "voiceSumWidth", 2.0f } },
          [](const OsmerinVoice& v) {
              return v.slots[0].pan == -0.5f && v.smoothers[OsmerinVoice::kSumWidthSmoother].current == 2.0f;
          } },
    };
    for (const auto& c : cases)
    {
        // A renderer per row keeps one row's parameters out of the next.
        OfflineRenderer r(48000.0, 512);
        EXPECT_TRUE(c.holds(voiceAfter(r, c.settings))) << c.name;
    }
}

TEST(VoiceParameters, ChangesGlideThroughTheSmoothers)
{
    OfflineRenderer r(48000.0, 512);
    auto& v = voiceAfter(r, { { "osc1On", 1.0f }, { "osc1Level", 1.0f } });
    // No further MIDI follows, so v still refers to the sounding voice while its level moves from
    // 1 to 0.
    r.setParameter("osc1Level", 0.0f);
    r.render(48); // 1 ms: about a fifth of the way
    // A jump would already read 0 and a stuck smoother still 1; both fall outside this window.
    EXPECT_GT(v.slots[0].level, 0.7f);
    EXPECT_LT(v.slots[0].level, 0.95f);
    // 4800 samples are 100 ms. Losing a fifth per millisecond leaves about 0.8^100, or 2e-10, far
    // below the limit.
    r.render(4800);
    EXPECT_LT(v.slots[0].level, 1.0e-6f);
}
