#include "engine/OscillatorSlot.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace
{

constexpr double kHostRate = 48000.0;

// One slot per host sample (four oversampled sub-samples) with the defaults a
// program starts from: drift and warmth on, tone, drive and sub off.
void BM_OscillatorSlotHostSample(benchmark::State& state)
{
    const int model = static_cast<int>(state.range(0));
    const int unison = static_cast<int>(state.range(1));
    const bool shaped = state.range(2) != 0;

    generateBuiltInWavetables(kHostRate);
    auto slot = std::make_unique<OscillatorSlot>();
    slot->prepare(kHostRate);
    for (auto& wt : slot->wavetableOscillators)
        wt.table = &builtInTables[0];
    slot->mode = model;
    slot->drift = 0.15f;
    slot->setWarmth(0.3f);
    slot->unisonCount = unison;
    slot->unisonDetune = 15.0f;
    slot->updateUnisonTables();
    if (shaped)
    {
        slot->tone = 0.4f;
        slot->subEnabled = true;
        for (auto& stage : slot->driveStages)
        {
            stage.type = 1;
            stage.amount = 4.0f;
        }
    }
    slot->note = 57.0f;
    slot->updateFrequency();
    slot->noteOnReset(12345u, 0.0f);
    slot->warmSeedOnset();

    for (auto _ : state)
    {
        auto out = slot->processSampleOversampled();
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(model == 0 ? "VA" : model == 1 ? "additive" : "wavetable") + ", "
                   + std::to_string(unison) + " voice" + (unison > 1 ? "s" : "") + (shaped ? ", tone+drive+sub" : ""));
}

BENCHMARK(BM_OscillatorSlotHostSample)
    ->ArgNames({ "model", "unison", "shaped" })
    ->Args({ 0, 1, 0 })
    ->Args({ 0, 5, 0 })
    ->Args({ 0, 8, 0 })
    ->Args({ 1, 1, 0 })
    ->Args({ 1, 8, 0 })
    ->Args({ 2, 1, 0 })
    ->Args({ 2, 8, 0 })
    ->Args({ 0, 1, 1 })
    ->Args({ 0, 8, 1 });

// The post-oscillator stages alone: tone, warmth and drive of each unison
// voice and (sub 1) the sub oscillator's tone and warmth, on one host
// sample's raw sub-samples (drive type 0 is off).  Without drive the warmth
// is most of it; its lanes hold four sub-samples of each unison voice and
// the sub oscillator, so the counts of voices below fill whole and half
// vectors.
void BM_OscillatorSlotShaping(benchmark::State& state)
{
    const int unison = static_cast<int>(state.range(0));
    const int driveType = static_cast<int>(state.range(1));
    const bool withSub = state.range(2) != 0;

    auto slot = std::make_unique<OscillatorSlot>();
    slot->prepare(kHostRate);
    slot->setWarmth(0.3f);
    slot->tone = 0.4f;
    slot->unisonCount = unison;
    slot->updateUnisonTables();
    for (auto& stage : slot->driveStages)
    {
        stage.type = driveType;
        stage.amount = 4.0f;
    }
    // Designs the shelves for the tone.
    slot->processSampleOversampled();

    float raw[OscillatorSlot::kMaxUnison][OscillatorSlot::kSubSamples];
    float rawSub[OscillatorSlot::kSubSamples];
    for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
    {
        for (int k = 0; k < OscillatorSlot::kMaxUnison; ++k)
            raw[k][i] = 0.8f * std::sin(0.3f * static_cast<float>(i + 1) + static_cast<float>(k));
        rawSub[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    }
    for (auto _ : state)
    {
        float s[OscillatorSlot::kMaxUnison][OscillatorSlot::kSubSamples];
        float sub[OscillatorSlot::kSubSamples];
        std::memcpy(s, raw, sizeof s);
        std::memcpy(sub, rawSub, sizeof sub);
        slot->shapeSubSamples(unison, s, withSub ? sub : nullptr);
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(sub);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_OscillatorSlotShaping)
    ->ArgNames({ "unison", "drive", "sub" })
    ->Args({ 1, 0, 0 })
    ->Args({ 1, 0, 1 })
    ->Args({ 2, 0, 1 })
    ->Args({ 3, 0, 0 })
    ->Args({ 5, 0, 1 })
    ->Args({ 5, 0, 0 })
    ->Args({ 8, 0, 1 })
    ->Args({ 8, 1, 1 })
    ->Args({ 8, 2, 1 })
    ->Args({ 8, 3, 1 })
    ->Args({ 8, 4, 1 });

} // namespace
