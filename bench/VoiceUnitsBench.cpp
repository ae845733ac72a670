// Per-sample cost of the voice's building blocks at four times a 48 kHz host
// rate; "per_sample" (seconds per sample) is the figure that twelve voices
// multiply.

#include "engine/BuchlaFolder.h"
#include "engine/HybridVCA.h"
#include "engine/InterFilterADAA.h"
#include "engine/LutADAA.h"
#include "engine/OsmerinEnvelope.h"
#include "engine/OsmerinFilter.h"
#include "engine/OsmerinLFO.h"
#include "engine/VoiceLanes.h"
#include "engine/WaveFolder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
constexpr double kHostRate = 48000.0;
constexpr double kRate = 4.0 * kHostRate;
constexpr std::size_t kBlock = 4096;

// A bright, moving voice signal: a 110 Hz saw-like sum with a slow swell.
const std::vector<float>& testSignal()
{
    static const std::vector<float> signal = [] {
        std::vector<float> x(kBlock);
        for (std::size_t n = 0; n < kBlock; ++n)
        {
            const double t = static_cast<double>(n) / kRate;
            double s = 0.0;
            for (int h = 1; h <= 12; ++h)
                s += std::sin(2.0 * std::numbers::pi * 110.0 * h * t) / h;
            x[n] = static_cast<float>(0.6 * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t)) * s);
        }
        return x;
    }();
    return signal;
}

void perSample(benchmark::State& state, std::size_t samplesPerIteration)
{
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(samplesPerIteration),
                                                      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Step>
void runBlock(benchmark::State& state, Step&& step)
{
    const auto& x = testSignal();
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (float v : x)
            acc += step(v);
        benchmark::DoNotOptimize(acc);
    }
    perSample(state, kBlock);
}

void configureDrive(LutADAA& lut, float drive)
{
    const float x = drive - 1.0f;
    const float q = (0.25f * x) * (0.25f * x);
    lut.configureBezier(2.0f, -(0.333f + 0.417f * q), 0.333f + 0.417f * q, (1.0f + 0.06f * x) * (1.0f + 0.06f * x));
}
} // namespace

static void LutADAAProcess(benchmark::State& state)
{
    LutADAA lut;
    configureDrive(lut, 2.5f);
    runBlock(state, [&](float v) { return lut.process(2.0f * v); });
}
BENCHMARK(LutADAAProcess);

static void LutADAARebuild(benchmark::State& state)
{
    LutADAA lut;
    float drive = 1.0f;
    for (auto _ : state)
    {
        drive = drive > 4.9f ? 1.0f : drive + 0.01f;
        configureDrive(lut, drive);
        benchmark::DoNotOptimize(lut.curveTable.table.data());
    }
}
BENCHMARK(LutADAARebuild);

static void InterFilterADAAProcess(benchmark::State& state)
{
    InterFilterADAA sat;
    sat.configure(static_cast<InterFilterSatType>(state.range(0)));
    sat.reset();
    runBlock(state, [&](float v) { return sat.process(2.0f * v); });
}
BENCHMARK(InterFilterADAAProcess)->DenseRange(1, 6)->ArgName("type");

static void BuchlaFolderProcess(benchmark::State& state)
{
    BuchlaFolder folder;
    runBlock(state, [&](float v) { return folder.process(3.0f * v); });
}
BENCHMARK(BuchlaFolderProcess);

// Topology 0 Buchla, 1 Serge, 2 Bent, 3 WaveMult; 4 stands for Lockhart.
static void WaveFolderProcess(benchmark::State& state)
{
    WaveFolder folder;
    folder.prepare(kHostRate);
    folder.bypass = false;
    folder.drive = 0.5f;
    folder.fold = 0.8f;
    folder.symmetry = 0.1f;
    const auto arg = state.range(0);
    folder.topology = static_cast<WaveFolder::Topology>(arg == 4 ? 1 : arg);
    folder.subVariant = arg == 4 ? 1 : 0;
    folder.bend = 0.4f;
    folder.shape = 0.3f;
    folder.multiples = 2.0f;
    folder.harmonics = 0.5f;
    runBlock(state, [&](float v) { return folder.processSampleDirect(v); });
}
BENCHMARK(WaveFolderProcess)->DenseRange(0, 4)->ArgName("topology");

static void HybridVCAProcess(benchmark::State& state)
{
    HybridVCA vca;
    vca.prepare(kHostRate);
    vca.reset();
    runBlock(state, [&](float v) { return vca.processNonlinearCoreADAA(v, 0.8f, 0.0f); });
}
BENCHMARK(HybridVCAProcess);

// 0: LP 2-pole Clean; 1: LP 4-pole Warm with drive; 2: BP 2-pole Aggressive with
// drive; 3: LPG; 4: LP with the whole input section and a moving cutoff.
static void OsmerinFilterProcessStereo(benchmark::State& state)
{
    OsmerinFilter f;
    f.prepare(static_cast<float>(kRate));
    f.bypass = false;
    f.setCutoff(1200.0f);
    f.setResonance(0.6f);
    const auto arg = state.range(0);
    if (arg == 1)
    {
        f.slope = 1;
        f.setCharacter(1);
        f.drive = 0.5f;
    }
    if (arg == 2)
    {
        f.mode = OsmerinFilter::Mode::BP;
        f.setCharacter(3);
        f.drive = 0.7f;
    }
    if (arg == 3)
        f.mode = OsmerinFilter::Mode::LPG;
    if (arg == 4)
    {
        f.preFilter = true;
        f.bias = 0.2f;
        f.cutoffFM = 0.3f;
    }
    runBlock(state, [&](float v) {
        float l = v, r = 0.9f * v;
        f.processSample(l, r);
        return l + r;
    });
}
BENCHMARK(OsmerinFilterProcessStereo)->DenseRange(0, 4)->ArgName("setting");

static void OsmerinEnvelopeSample(benchmark::State& state)
{
    OsmerinEnvelope env;
    env.prepare(kHostRate);
    env.smoothAttack = state.range(0) != 0;
    env.setADSR(0.02f, 0.2f, 0.5f, 0.1f);
    env.cycle = true;
    env.noteOn();
    runBlock(state, [&](float) { return env.getNextSample(); });
}
BENCHMARK(OsmerinEnvelopeSample)->Arg(0)->Arg(1)->ArgName("smooth");

static void OsmerinLFOSample(benchmark::State& state)
{
    OsmerinLFO lfo;
    lfo.setShape(static_cast<int>(state.range(0)));
    lfo.setMode(state.range(1) != 0 ? 2 : 0);
    lfo.setRate(5.0f);
    lfo.prepare(static_cast<float>(kHostRate), 1);
    runBlock(state, [&](float) { return lfo.getNextSample(); });
}
BENCHMARK(OsmerinLFOSample)->ArgsProduct({ { 0, 4 }, { 0, 1 } })->ArgNames({ "shape", "sync" });

// The host-rate stages in lanes, per host sample (four stereo sub-samples in,
// one stereo sample out): "per_host_sample" is the figure for one voice.
namespace
{
void perHostSample(benchmark::State& state, std::size_t samplesPerIteration)
{
    state.counters["per_host_sample"] = benchmark::Counter(static_cast<double>(samplesPerIteration),
                                                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

static void VoiceOutputDecimator(benchmark::State& state)
{
    const auto kernels = osmerin::voicelanes::chosenKernels();
    osmerin::voicelanes::State lanes;
    const auto& x = testSignal();
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (std::size_t n = 0; n + 4 <= x.size(); n += 4)
        {
            float out[2];
            kernels.decimate(lanes, x.data() + n, x.data() + n, out);
            acc += out[0] + out[1];
        }
        benchmark::DoNotOptimize(acc);
    }
    perHostSample(state, kBlock / 4);
}
BENCHMARK(VoiceOutputDecimator);

static void VoiceNoiseFloor(benchmark::State& state)
{
    const auto kernels = osmerin::voicelanes::chosenKernels();
    osmerin::voicelanes::State lanes;
    const auto& x = testSignal();
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (std::size_t n = 0; n + 4 <= x.size(); n += 4)
        {
            float left[4] { x[n], x[n + 1], x[n + 2], x[n + 3] };
            float right[4] { x[n + 3], x[n + 2], x[n + 1], x[n] };
            kernels.addNoiseFloor(lanes, 3.1622776e-05f, left, right);
            acc += left[3] + right[3];
        }
        benchmark::DoNotOptimize(acc);
    }
    perHostSample(state, kBlock / 4);
}
BENCHMARK(VoiceNoiseFloor);

// Eight LFOs at depth 0, which only step their phases, over 16-sample blocks:
// one LFO at a time, or side by side as the voice steps them after a block.
static void RestingLfoPhases(benchmark::State& state)
{
    const bool lanes = state.range(0) != 0;
    const auto kernels = osmerin::voicelanes::chosenKernels();
    OsmerinLFO lfos[8];
    for (int k = 0; k < 8; ++k)
    {
        lfos[k].setRate(0.3f + 1.7f * static_cast<float>(k));
        lfos[k].prepare(static_cast<float>(kHostRate), k + 1);
    }
    constexpr int kSubBlock = 16;
    for (auto _ : state)
    {
        for (std::size_t n = 0; n < kBlock / 4; n += kSubBlock)
        {
            if (! lanes)
            {
                for (auto& lfo : lfos)
                    for (int i = 0; i < kSubBlock; ++i)
                        lfo.advancePhase();
                continue;
            }
            alignas(32) float phases[8];
            alignas(32) float increments[8];
            for (int k = 0; k < 8; ++k)
            {
                phases[k] = lfos[k].phase;
                increments[k] = lfos[k].phaseIncrement();
            }
            kernels.advanceCyclePhases(phases, increments, kSubBlock);
            for (int k = 0; k < 8; ++k)
                lfos[k].phase = phases[k];
        }
        benchmark::DoNotOptimize(lfos[7].phase);
    }
    perHostSample(state, kBlock / 4);
}
BENCHMARK(RestingLfoPhases)->Arg(0)->Arg(1)->ArgName("lanes");
