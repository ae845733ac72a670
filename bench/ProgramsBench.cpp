#include "oscillators/WavetableData.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

// Every factory program as a musician plays it at full polyphony: twelve
// held notes (the white keys C3 to G4) with "voices" at 12, at 48 kHz in
// 512-sample blocks, timed past the attacks, on one thread and on as many as
// the process may use (BM_Program/<program>/<threads>, 0 for all; program -1
// is the default patch with oscillator 1 on). "RTF" is the real-time factor:
// render time over the audio time rendered, in wall-clock time.
namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kDefaultPatchWithOneOscillator = -1;

void set(OsmerinProcessor& p, const char* id, float value)
{
    if (auto* parameter = p.parameters.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

std::unique_ptr<OsmerinProcessor> twelveHeldNotes(int program, int threads)
{
    auto p = std::make_unique<OsmerinProcessor>();
    p->engine.renderThreadLimit = threads;
    set(*p, "voices", 12.0f);
    if (program == kDefaultPatchWithOneOscillator)
    {
        set(*p, "osc1On", 1.0f);
        set(*p, "osc1Level", 0.8f);
    }
    p->setRateAndBufferSizeDetails(kRate, kBlock);
    p->prepareToPlay(kRate, kBlock);
    if (program >= 0)
        p->setCurrentProgram(program);

    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    p->processBlock(buffer, midi);
    static constexpr int kNotes[12] { 48, 50, 52, 53, 55, 57, 59, 60, 62, 64, 65, 67 };
    for (int k = 0; k < 12; ++k)
        midi.addEvent(juce::MidiMessage::noteOn(1, kNotes[k], static_cast<juce::uint8>(100)), k);
    p->processBlock(buffer, midi);
    midi.clear();
    for (int b = 0; b < 20; ++b)
        p->processBlock(buffer, midi);
    return p;
}

void BM_Program(benchmark::State& state)
{
    const int program = static_cast<int>(state.range(0));
    auto p = twelveHeldNotes(program, static_cast<int>(state.range(1)));
    state.SetLabel((program < 0 ? std::string("default patch, oscillator 1") : p->getProgramName(program).toStdString())
                   + ", " + std::to_string(p->engine.renderWorkerCount() + 1) + " threads");
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        p->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.counters["RTF"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock / kRate,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Construction and the first preparation, with the built-in tables that the
// first preparation of a process builds. The registry's own build runs once
// before the timing, so every iteration builds the nine tables exactly once,
// through the function that the once-only build calls.
void BM_StartUp(benchmark::State& state)
{
    generateBuiltInWavetables(44100.0);
    for (auto _ : state)
    {
        auto tables = std::make_unique<std::array<Wavetable, 9>>();
        buildBuiltInTables(*tables);
        auto p = std::make_unique<OsmerinProcessor>();
        p->setRateAndBufferSizeDetails(44100.0, 512);
        p->prepareToPlay(44100.0, 512);
        benchmark::DoNotOptimize(tables->front().frames.data());
    }
}

} // namespace

BENCHMARK(BM_Program)
    ->ArgsProduct({ benchmark::CreateDenseRange(kDefaultPatchWithOneOscillator, 34, 1), { 1, 0 } })
    ->ArgNames({ "program", "threads" })
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
