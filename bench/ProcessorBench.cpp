/*
 * Measures the cost of twelve held notes in the full processor, for three patches and one moving
 * control. A shared setup builds the processor, applies the settings, prepares it, starts the
 * notes and renders past their onsets; a shared loop then times one processBlock call per
 * iteration. No note is released, so the load lasts for the whole run. The drive sweep writes its
 * parameter inside the timed loop, so that cost counts too.
 */
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

// Whole-processor renders at 48 kHz in 512-sample blocks. The "RTF" counter
// is the real-time factor: render time over the audio time rendered.
namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

using Settings = std::vector<std::pair<const char*, float>>;

// Takes the value in the parameter's own units, such as 2000 for a cutoff, and normalises it to
// 0..1; a null parameter, as from an unknown identifier, is skipped silently.
void set(juce::RangedAudioParameter* parameter, float value)
{
    if (parameter != nullptr)
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void set(OsmerinProcessor& p, const char* id, float value)
{
    set(p.parameters.getParameter(id), value);
}

std::unique_ptr<OsmerinProcessor> twelveHeldNotes(const Settings& settings)
{
    auto p = std::make_unique<OsmerinProcessor>();
    set(*p, "voices", 12.0f);
    for (const auto& [id, value] : settings)
        set(*p, id, value);
    p->setRateAndBufferSizeDetails(kRate, kBlock);
    p->prepareToPlay(kRate, kBlock);

    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    // Notes 48 to 70 in whole tones, with starts one sample apart at offsets 0 to 11.
    for (int k = 0; k < 12; ++k)
        midi.addEvent(juce::MidiMessage::noteOn(1, 48 + 2 * k, static_cast<juce::uint8>(100)), k);
    p->processBlock(buffer, midi);
    // Without this the note-ons would be sent again with every later block.
    midi.clear();
    // Past the attacks and onset ramps.
    for (int b = 0; b < 20; ++b)
        p->processBlock(buffer, midi);
    return p;
}

void run(benchmark::State& state, const Settings& settings, bool sweepDrive)
{
    auto p = twelveHeldNotes(settings);
    auto* drive = p->parameters.getParameter("analogDrive");
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    long long block = 0;
    for (auto _ : state)
    {
        if (sweepDrive)
        {
            // A triangle from 1 to 5 and back over about 1.4 s.
            const double phase = std::fmod(static_cast<double>(block) / 64.0, 2.0);
            // Block 32 gives 0.5 and a drive of 3, block 64 the peak of 5, and block 96 a drive of
            // 3 again.
            const double tri = phase < 1.0 ? phase : 2.0 - phase;
            set(drive, static_cast<float>(1.0 + 4.0 * tri));
        }
        p->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        ++block;
    }
    // The value is seconds of audio; the flags divide it by the measured time and invert the
    // result. 300 blocks are 3.2 s of audio, so 0.8 s of measured time gives 0.25.
    state.counters["RTF"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const Settings kVirtualAnalogue { { "osc1On", 1.0f }, { "osc1Level", 0.8f } };

const Settings kEverything {
    { "osc1On", 1.0f },     { "osc1Level", 0.6f },      { "osc1Mode", 0.0f },  { "osc1UniCount", 4.0f },
    { "osc2On", 1.0f },     { "osc2Level", 0.6f },      { "osc2Mode", 1.0f },  { "osc2UniCount", 4.0f },
    { "osc3On", 1.0f },     { "osc3Level", 0.6f },      { "osc3Mode", 2.0f },  { "osc3UniCount", 4.0f },
    { "fltABypass", 0.0f }, { "fltACutoff", 2000.0f }, { "fltAResonance", 0.3f },
    { "fltBBypass", 0.0f }, { "fltBCutoff", 6000.0f }, { "fltBSlope", 1.0f },
};

void BM_TwelveVoicesDefault(benchmark::State& state)
{
    run(state, {}, false);
}

void BM_TwelveVoicesVirtualAnalogue(benchmark::State& state)
{
    run(state, kVirtualAnalogue, false);
}

void BM_TwelveVoicesThreeSlotsUnison4BothFilters(benchmark::State& state)
{
    run(state, kEverything, false);
}

void BM_TwelveVoicesDriveSweep(benchmark::State& state)
{
    run(state, kVirtualAnalogue, true);
}

} // namespace

// One iteration is one block, so the time printed compares with 10.67 ms of audio.
BENCHMARK(BM_TwelveVoicesDefault)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwelveVoicesVirtualAnalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwelveVoicesThreeSlotsUnison4BothFilters)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwelveVoicesDriveSweep)->Unit(benchmark::kMillisecond);
