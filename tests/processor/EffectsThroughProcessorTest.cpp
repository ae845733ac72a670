/*
 * Plays short notes through the whole processor offline and compares the rendered samples with an
 * effect in and out of the path. The single-note tests build a new renderer for each render, so
 * the dry and wet signals differ in nothing but the effect settings, and measure them over windows
 * given in seconds. The program change test instead keeps one renderer over several calls, because
 * it needs the delay still ringing when the switch comes.
 */
#include "support/OfflineRender.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using osmerin::test::OfflineRenderer;
using osmerin::test::rms;
using osmerin::test::TimedMidi;

namespace
{
constexpr double kRate = 48000.0;
using Settings = std::vector<std::pair<const char*, float>>;

// A short saw note (on at 0, off at 0.2 s) through the real processor, with
// the given effect settings, over `seconds`.
std::vector<float> renderNote(const Settings& settings, double seconds)
{
    OfflineRenderer r(kRate, 256);
    for (const auto& [id, value] : Settings { { "osc1On", 1.0f }, { "osc1Level", 0.8f }, { "ampRelease", 0.02f } })
        r.setParameter(id, value);
    // Applied after the base settings, so a caller may also override one of those.
    for (const auto& [id, value] : settings)
        r.setParameter(id, value);
    const std::vector<TimedMidi> midi { { 0, juce::MidiMessage::noteOn(1, 57, 0.9f) },
                                        { static_cast<long long>(0.2 * kRate), juce::MidiMessage::noteOff(1, 57) } };
    // Returns channel 0 alone; the right channel is not looked at here.
    return r.render(static_cast<long long>(seconds * kRate), midi)[0];
}

// Seconds to sample index, cut down to a whole sample: at(0.35) is 16800.
size_t at(double seconds)
{
    return static_cast<size_t>(seconds * kRate);
}
} // namespace

TEST(EffectsThroughProcessor, DelayRepeatsTheNoteAfterItEnds)
{
    const auto dry = renderNote({}, 1.0);
    const auto wet = renderNote({ { "fxDelayBypass", 0.0f }, { "fxDelayTimeMs", 300.0f }, { "fxDelayMix", 0.5f },
                                  { "fxDelayFeedback", 0.4f } },
                                1.0);
    // The note is over by 0.3 s; its first echo sounds from 0.3 to 0.5 s.
    EXPECT_LT(rms(dry, at(0.35), at(0.5)), 1e-4);
    // The added 1e-3 keeps the check meaningful when the dry window is fully silent, where 30
    // times zero would accept anything above zero. With a dry level of 1e-4 the bound is 0.004.
    EXPECT_GT(rms(wet, at(0.35), at(0.5)), 30.0 * rms(dry, at(0.35), at(0.5)) + 1e-3);
    EXPECT_TRUE(osmerin::test::allFinite(wet));
}

TEST(EffectsThroughProcessor, PlateReverbLeavesATail)
{
    const auto dry = renderNote({}, 1.5);
    const auto wet = renderNote({ { "fxReverbBypass", 0.0f }, { "fxReverbMix", 0.5f }, { "fxReverbDecay", 4.0f } }, 1.5);
    EXPECT_LT(rms(dry, at(0.8), at(1.2)), 1e-4);
    EXPECT_GT(rms(wet, at(0.8), at(1.2)), 1e-3);
}

TEST(EffectsThroughProcessor, TubeAndTapeColourTheNote)
{
    const auto dry = renderNote({}, 0.2);
    for (const auto& settings : { Settings { { "fxTubeDriveBypass", 0.0f }, { "fxTubeDrive", 0.9f }, { "fxTubeMix", 1.0f } },
                                  Settings { { "fxToneStackBypass", 0.0f }, { "fxToneStackBass", 1.0f },
                                             { "fxToneStackTreble", 0.0f } },
                                  Settings { { "fxTapeBypass", 0.0f }, { "fxTapeDrive", 0.9f }, { "fxTapeMix", 1.0f } } })
    {
        const auto wet = renderNote(settings, 0.2);
        double difference = 0.0;
        // Sums over samples 2400 to 9599, when the note is still held, so the release plays no
        // part.
        for (size_t i = at(0.05); i < at(0.2); ++i)
            difference += (wet[i] - dry[i]) * (wet[i] - dry[i]);
        EXPECT_GT(difference, 1e-3) << settings.front().first;
        EXPECT_TRUE(osmerin::test::allFinite(wet)) << settings.front().first;
    }
}

TEST(EffectsThroughProcessor, ProgramChangeSwapsInAFreshlyResetChain)
{
    OfflineRenderer r(kRate, 256);
    for (const auto& [id, value] : Settings { { "osc1On", 1.0f }, { "osc1Level", 0.8f }, { "ampRelease", 0.02f },
                                              { "fxDelayBypass", 0.0f }, { "fxDelayTimeMs", 250.0f },
                                              { "fxDelayMix", 0.6f }, { "fxDelayFeedback", 0.8f } })
        r.setParameter(id, value);
    r.render(static_cast<long long>(0.3 * kRate), { { 0, juce::MidiMessage::noteOn(1, 57, 0.9f) },
                                                    { 4800, juce::MidiMessage::noteOff(1, 57) } });
    const auto ringing = r.render(static_cast<long long>(0.2 * kRate))[0];
    // Without an audible echo here, the silence measured after the switch would prove nothing.
    ASSERT_GT(rms(ringing), 1e-3) << "the delay rings on after the note";

    auto& p = r.processor();
    const int before = p.activeChain;
    p.setCurrentProgram(13); // "Deep Sub": no effect on
    const auto after = r.render(static_cast<long long>(0.5 * kRate))[0];
    EXPECT_NE(p.activeChain, before);
    // Echoes come every 0.25 s, so an old chain left running would sound again 0.25 s into this
    // render.
    EXPECT_LT(rms(after, at(0.05), at(0.5)), 1e-4) << "the old chain's echoes stop with the switch";
}
