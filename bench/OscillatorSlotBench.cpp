#include "engine/OscillatorSlot.h"

#include <benchmark/benchmark.h>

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
    ->Args({ 0, 8, 0 })
    ->Args({ 1, 1, 0 })
    ->Args({ 1, 8, 0 })
    ->Args({ 2, 1, 0 })
    ->Args({ 2, 8, 0 })
    ->Args({ 0, 8, 1 });

} // namespace
