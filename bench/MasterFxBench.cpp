/*
 * Times two stereo effect processors sample by sample at 48 kHz: a chain of effects with its
 * stages switched on, and an analogue block at two drive settings. Both benchmarks build and
 * prepare their processor before the timed loop, then feed it the same 512-sample test signal
 * again and again, with no reset between iterations. The right channel is the left one inverted,
 * and throughput is counted in stereo samples.
 */
#include "dsp/MasterAnalogueBlock.h"
#include "dsp/MasterEffectsChain.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <string_view>
#include <vector>

namespace
{

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// The two sines peak at 0.4 and 0.1, so the sum stays within 0.5 in magnitude; at 48 kHz they lie
// near 237 Hz and 2.06 kHz.
std::vector<float> testSignal()
{
    std::vector<float> x(kBlock);
    for (int i = 0; i < kBlock; ++i)
        x[static_cast<std::size_t>(i)] = 0.4f * std::sin(0.031f * static_cast<float>(i)) + 0.1f * std::sin(0.27f * static_cast<float>(i));
    return x;
}

// The chain per host sample with every stage on, updated once per block.
void BM_MasterEffectsChainAllStages(benchmark::State& state)
{
    using namespace osmerin::dsp;
    auto chain = std::make_unique<MasterEffectsChain>();
    std::array<std::atomic<float>, kNumMasterEffectsParams> values;
    for (std::size_t k = 0; k < values.size(); ++k)
    {
        values[k].store(kMasterEffectsParams[k].fallback);
        // Binds the chain to the atomic itself, so a later store through set needs no new binding.
        chain->parameters.*(kMasterEffectsParams[k].field) = &values[k];
    }
    // Matches the identifier by its text; an unknown one changes nothing and gives no error.
    auto set = [&](const char* id, float v) {
        for (std::size_t k = 0; k < values.size(); ++k)
            if (std::string_view(kMasterEffectsParams[k].identifier) == id)
                values[k].store(v);
    };
    for (const char* id : { "fxDelayBypass", "fxReverbBypass", "fxTubeDriveBypass", "fxToneStackBypass", "fxTapeBypass" })
        set(id, 0.0f);
    set("fxTubeStages", 1.0f);
    set("fxTubeSag", 0.3f);
    set("fxDelayBBDDrive", 0.4f);
    set("fxDelayCompandAmount", 0.5f);
    set("fxDelayModDepth", 0.3f);
    set("fxDelayHeadMode", 3.0f);
    set("fxDelayTap1Level", 0.5f);
    set("fxDelayTap2Level", 0.5f);
    set("fxReverbMod", 0.5f);
    set("fxTapeWowDepth", 0.3f);
    set("fxTapeFlutterDepth", 0.3f);
    set("fxTapeHeadBump", 1.0f);
    set("fxTapeHiss", 0.3f);
    chain->prepare(kRate, kBlock);

    const auto x = testSignal();
    for (auto _ : state)
    {
        chain->updateParameters(120.0);
        for (int i = 0; i < kBlock; ++i)
        {
            float l = x[static_cast<std::size_t>(i)], r = -l;
            chain->process(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_MasterEffectsChainAllStages);

// The 4x master analogue block per stereo host sample, at a drive that keeps
// the rails busy.
void BM_MasterAnalogueBlockHostSample(benchmark::State& state)
{
    auto block = std::make_unique<osmerin::dsp::MasterAnalogueBlock>();
    block->prepare(kRate);
    block->setDrive(static_cast<float>(state.range(0)));
    // Argument 1 feeds at most 0.25 in magnitude, argument 5 at most 4.0 (8 times 0.5).
    const float level = state.range(0) > 1 ? 8.0f : 0.5f;
    const auto x = testSignal();
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            float l = level * x[static_cast<std::size_t>(i)], r = -l;
            block->processSample(l, r);
            benchmark::DoNotOptimize(l);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_MasterAnalogueBlockHostSample)->Arg(1)->Arg(5);

} // namespace
