#include "oscillators/AdditiveOscillator.h"
#include "oscillators/BezierOscillator.h"
#include "oscillators/MinBlepTable.h"
#include "oscillators/WavetableData.h"
#include "oscillators/WavetableOscillator.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace
{
constexpr double kRate = 176400.0;
constexpr int kBlock = 1024;

// Every model at the 4x voice rate, per sample (items = samples).
void bezier(benchmark::State& state)
{
    BezierOscillator osc;
    osc.shape = static_cast<SubShape>(state.range(0));
    osc.warmth = 0.3f;
    osc.prepare(kRate);
    osc.setFrequency(static_cast<float>(state.range(1)));
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
            benchmark::DoNotOptimize(osc.processSample());
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(bezier)->ArgNames({ "shape", "Hz" })->ArgsProduct({ { 0, 1, 2, 3, 4 }, { 110, 1760 } });

void bezierBlend(benchmark::State& state)
{
    BezierOscillator osc;
    osc.shape = SubShape::saw;
    osc.morphAmount = 0.5f;
    osc.prepare(kRate);
    osc.setFrequency(440.0f);
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
            benchmark::DoNotOptimize(osc.processSample());
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(bezierBlend);

// As a slot drives a unison oscillator: per host sample a drifting frequency
// and the warmth written before each of its four sub-samples, a parameter
// update (the dirty flag) every 16 host samples, or at every host sample as
// for the sub oscillator; sample by sample or four sub-samples at once.
void bezierSlot(benchmark::State& state)
{
    const bool batched = state.range(0) != 0;
    BezierOscillator osc;
    osc.shape = static_cast<SubShape>(state.range(1));
    osc.morphAmount = static_cast<float>(state.range(2)) / 100.0f;
    const int dirtyEvery = static_cast<int>(state.range(3));
    osc.prepare(kRate);
    osc.setFrequency(220.0f);
    constexpr int kHostSamples = kBlock / BezierOscillator::kSubSamples;
    std::array<float, kHostSamples> frequencies {};
    for (size_t n = 0; n < frequencies.size(); ++n)
        frequencies[n] = 220.0f * (1.0f + 0.001f * std::sin(static_cast<float>(n) * 0.05f));
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    for (auto _ : state)
        for (int n = 0; n < kHostSamples; ++n)
        {
            if (n % dirtyEvery == 0)
                osc.segmentsDirty = true;
            float out[BezierOscillator::kSubSamples];
            if (batched)
            {
                BezierOscillator::SubSampleInputs in;
                in.frequency = frequencies[static_cast<size_t>(n)];
                in.warmth = 0.3f;
                osc.processSubSamples(in, out);
            }
            else
                for (float& v : out)
                {
                    osc.setFrequency(frequencies[static_cast<size_t>(n)]);
                    osc.warmth = 0.3f;
                    v = osc.processSample();
                }
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(bezierSlot)
    ->ArgNames({ "batched", "shape", "morph%", "dirtyEvery" })
    ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 }, { 0 }, { 16 } })
    ->ArgsProduct({ { 0, 1 }, { 0 }, { 50 }, { 16 } })
    ->ArgsProduct({ { 0, 1 }, { 1 }, { 0 }, { 1 } });

// One band-limiting correction added into the ring (items = corrections).
void stepAndCorner(benchmark::State& state)
{
    const auto& table = MinBlepTable::instance();
    std::array<float, MinBlepTable::kSamples> ring {};
    int position = 0;
    float fraction = 0.0f;
    for (auto _ : state)
    {
        table.addStepAndCorner(ring.data(), position, 0.5f, 0.01f, fraction, BezierOscillator::kDrawDelay);
        position = (position + 7) & (MinBlepTable::kSamples - 1);
        fraction = fraction < 0.9f ? fraction + 0.0731f : fraction - 0.9f;
        benchmark::DoNotOptimize(ring.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(stepAndCorner);

void additive(benchmark::State& state)
{
    AdditiveOscillator osc;
    osc.width = static_cast<float>(state.range(0));
    osc.prepare(kRate);
    osc.setFrequency(220.0f);
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
            benchmark::DoNotOptimize(osc.processSample());
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(additive)->ArgName("width")->Arg(4)->Arg(32);

// The four sub-samples of a host sample at once, as the slot calls them,
// with and without frequency modulation (items = samples).
void additiveSubSamples(benchmark::State& state)
{
    AdditiveOscillator osc;
    osc.width = static_cast<float>(state.range(0));
    osc.prepare(kRate);
    const bool modulated = state.range(1) != 0;
    float fm[AdditiveOscillator::kSubSamples] {};
    float out[AdditiveOscillator::kSubSamples];
    int n = 0;
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    for (auto _ : state)
        for (int i = 0; i < kBlock; i += AdditiveOscillator::kSubSamples)
        {
            if (modulated)
                for (float& v : fm)
                    v = 0.2f * std::sin(0.01f * static_cast<float>(n++));
            osc.processSubSamples(220.0f, modulated ? fm : nullptr, out, [](int) {});
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(additiveSubSamples)->ArgNames({ "width", "fm" })->ArgsProduct({ { 4, 32 }, { 0, 1 } });

void wavetable(benchmark::State& state)
{
    generateBuiltInWavetables(kRate / 4.0);
    WavetableOscillator osc;
    osc.prepare(kRate);
    osc.table = &builtInTables[0];
    osc.position = 0.37f;
    osc.cubic = state.range(0) != 0;
    osc.setFrequency(440.0f);
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
            benchmark::DoNotOptimize(osc.processSample());
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(wavetable)->ArgName("cubic")->Arg(0)->Arg(1);

// As the slot drives it: a new frequency every host sample (a slow vibrato),
// with or without per-sub-sample FM, four sub-samples per host sample, as
// four processSample calls or one processSubSamples (items = sub-samples).
void wavetableSlot(benchmark::State& state)
{
    generateBuiltInWavetables(kRate / 4.0);
    WavetableOscillator osc;
    osc.prepare(kRate);
    osc.table = &builtInTables[0];
    osc.position = 0.37f;
    osc.cubic = state.range(0) != 0;
    const bool withFm = state.range(1) != 0;
    constexpr int kSubSamples = 4;
    constexpr int kHostBlock = kBlock / kSubSamples;
    float frequencies[kHostBlock];
    float fm[kBlock];
    for (int i = 0; i < kHostBlock; ++i)
        frequencies[i] = 440.0f * (1.0f + 0.01f * std::sin(0.05f * static_cast<float>(i)));
    for (int i = 0; i < kBlock; ++i)
        fm[i] = 0.3f * std::sin(0.013f * static_cast<float>(i));
    const bool together = state.range(2) != 0;
    const juce::ScopedNoDenormals noDenormals; // as in the audio callback
    for (auto _ : state)
        for (int h = 0; h < kHostBlock; ++h)
        {
            if (together)
            {
                float out[kSubSamples];
                osc.processSubSamples(frequencies[h], withFm ? fm + kSubSamples * h : nullptr, out, [](int) {});
                benchmark::DoNotOptimize(out);
                continue;
            }
            for (int i = 0; i < kSubSamples; ++i)
            {
                if (withFm)
                    osc.fmAmount = fm[kSubSamples * h + i];
                osc.setFrequency(frequencies[h]);
                benchmark::DoNotOptimize(osc.processSample());
            }
        }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(wavetableSlot)->ArgNames({ "cubic", "fm", "four" })->ArgsProduct({ { 0, 1 }, { 0, 1 }, { 0, 1 } });

// The slot's spectral shape morph: two frames of "Shape Morph" at one level
// choice, read as two readFrame calls or as one readFramePair (items = reads).
void wavetableMorphRead(benchmark::State& state)
{
    generateBuiltInWavetables(kRate / 4.0);
    WavetableOscillator reader;
    reader.prepare(kRate);
    reader.cubic = state.range(0) != 0;
    const bool paired = state.range(1) != 0;
    const auto& frames = builtInTables[8].frames;
    const int frameSize = builtInTables[8].frameSize;
    const auto& first = frames[20];
    const auto& second = frames[21];
    const float increment = 440.0f / static_cast<float>(kRate);
    float phase = 0.0f;
    for (auto _ : state)
        for (int i = 0; i < kBlock; ++i)
        {
            const auto mip = reader.levelFor(440.0f, frameSize, static_cast<int>(first.mipLevels.size()));
            float out;
            if (paired)
                out = reader.readFramePair(first, second, frameSize, phase, mip, 0.25f);
            else
            {
                const float a = reader.readFrame(first, frameSize, phase, mip);
                const float b = reader.readFrame(second, frameSize, phase, mip);
                out = a + (b - a) * 0.25f;
            }
            benchmark::DoNotOptimize(out);
            phase += increment;
            phase -= phase >= 1.0f ? 1.0f : 0.0f;
        }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(wavetableMorphRead)->ArgNames({ "cubic", "paired" })->ArgsProduct({ { 0, 1 }, { 0, 1 } });

// Building the tables: each built-in recipe alone, and all nine.
void builtInTable(benchmark::State& state)
{
    for (auto _ : state)
    {
        Wavetable table;
        buildBuiltInTable(static_cast<size_t>(state.range(0)), table);
        benchmark::DoNotOptimize(table.frames.data());
    }
}
BENCHMARK(builtInTable)->ArgName("table")->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

// All nine as the once-only build makes them, on the given number of threads
// (0: one per available CPU).
void allBuiltInTables(benchmark::State& state)
{
    for (auto _ : state)
    {
        auto tables = std::make_unique<std::array<Wavetable, 9>>();
        buildBuiltInTables(*tables, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(tables->front().frames.data());
    }
}
BENCHMARK(allBuiltInTables)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void mipLevels(benchmark::State& state)
{
    std::vector<float> frame(Wavetable::kFrameSize, 0.0f);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<float>(i) / 1024.0f - 1.0f;
    WavetableFrame out;
    for (auto _ : state)
        generateMipLevels(out, frame);
}
BENCHMARK(mipLevels)->Unit(benchmark::kMicrosecond);
} // namespace
