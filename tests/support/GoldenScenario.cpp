/*
 * Builds a fixed performance and renders it through an offline renderer, so that a case gives
 * comparable audio from run to run. The one-argument overload makes its own renderer and hands
 * over to the other, which applies the program, then the settings, then plays the phrase block by
 * block. The renderer's running sample position ties these blocks together, so it has to start at
 * zero.
 */
#include "support/GoldenScenario.h"

#include <algorithm>
#include <cmath>

namespace osmerin::test
{

const std::vector<GoldenCase>& goldenCases()
{
    static const std::vector<GoldenCase> cases {
        { "default-osc1", -1, { { "osc1On", 1.0f }, { "osc1Level", 0.8f } } },
        { "lyra-drone", 1, {} },
        { "acid-screamer", 3, {} },
        { "vapor-choir", 4, {} },
        { "circuit-bent", 5, {} },
        { "harmonic-cloud", 7, {} },
        { "neuro-fold", 16, {} },
        { "virus-stab", 27, {} },
        { "tape-strings", 33, {} },
    };
    return cases;
}

namespace
{
std::vector<TimedMidi> phraseMidi()
{
    std::vector<TimedMidi> midi;
    auto on = [&midi](long long at, int note, int velocity) {
        midi.push_back({ at, juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(velocity)) });
    };
    auto off = [&midi](long long at, int note) { midi.push_back({ at, juce::MidiMessage::noteOff(1, note) }); };

    on(0, 48, 100);
    on(37, 55, 90);
    on(101, 60, 110);
    // Notes 64, 67 and 72 get no note-off, so they are still held when the render ends.
    on(250, 64, 80);
    on(1203, 67, 127);
    // Up to a quarter of the range and back, one step every 250 samples.
    for (long long t = 6000; t <= 14000; t += 250)
    {
        const double x = static_cast<double>(t - 6000) / 8000.0;
        const double shape = x < 0.5 ? 2.0 * x : 2.0 - 2.0 * x;
        // Centre is 8192; at t = 8000, x is 0.25 and shape 0.5, giving 10240, and the top at t =
        // 10000 is 12288.
        const int value = 8192 + static_cast<int>(std::lround(4096.0 * shape));
        midi.push_back({ t, juce::MidiMessage::pitchWheel(1, std::clamp(value, 0, 16383)) });
    }
    off(14400, 55);
    on(16000, 72, 100);
    off(19000, 48);
    off(19000, 60);
    return midi;
}
} // namespace

std::vector<std::vector<float>> renderGoldenPhrase(const GoldenCase& golden)
{
    OfflineRenderer renderer(kGoldenRate, kGoldenBlock);
    return renderGoldenPhrase(golden, renderer);
}

std::vector<std::vector<float>> renderGoldenPhrase(const GoldenCase& golden, OfflineRenderer& renderer)
{
    renderer.setParameter("voices", 12.0f);
    if (golden.program >= 0)
        renderer.processor().setCurrentProgram(golden.program);
    // Written after the program change, so a setting here replaces the program's value. One for
    // fltACutoff would be lost, as the loop below overwrites it before the first block.
    for (const auto& [id, value] : golden.settings)
        renderer.setParameter(id, value);

    const auto midi = phraseMidi();
    std::vector<std::vector<float>> out(2);
    for (long long start = 0; start < kGoldenLength; start += kGoldenBlock)
    {
        // An exponential cutoff sweep from 300 Hz to 8 kHz, one step per block.
        const double x = static_cast<double>(start) / static_cast<double>(kGoldenLength);
        // Block starts set the value: 300 Hz at 0, about 1549 Hz at 12000 and about 7471 Hz at
        // 23500, the last step.
        renderer.setParameter("fltACutoff", static_cast<float>(300.0 * std::pow(8000.0 / 300.0, x)));

        // The whole phrase is passed every time; the renderer picks out the events of the current
        // block.
        const auto block = renderer.render(std::min<long long>(kGoldenBlock, kGoldenLength - start), midi);
        for (size_t c = 0; c < 2; ++c)
            out[c].insert(out[c].end(), block[c].begin(), block[c].end());
    }
    return out;
}

} // namespace osmerin::test
