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
#include "engine/SharedCurveADAA.h"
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

// The voices' two drive curves for a new smoothed drive, as every host sample
// needs them while "analogDrive" moves.
static void DriveCurvesMiss(benchmark::State& state)
{
    BezierCurveCache cache(2);
    const DriveCurves* held = nullptr;
    float drive = 1.0f;
    for (auto _ : state)
    {
        drive = drive > 4.9f ? 1.0f : drive + 0.001f;
        const DriveCurves* next = cache.acquire(drive);
        if (held != nullptr)
            cache.release(held);
        held = next;
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(DriveCurvesMiss);

static void InterFilterADAAProcess(benchmark::State& state)
{
    InterFilterADAA sat;
    sat.configure(static_cast<InterFilterSatType>(state.range(0)));
    sat.reset();
    runBlock(state, [&](float v) { return sat.process(2.0f * v); });
}
BENCHMARK(InterFilterADAAProcess)->DenseRange(1, 6)->ArgName("type");

// The voice's left and right saturator over the four sub-samples of each
// host sample; per_sample counts the samples of one channel.
static void InterFilterADAAPair(benchmark::State& state)
{
    InterFilterADAA left, right;
    for (auto* sat : { &left, &right })
    {
        sat->configure(static_cast<InterFilterSatType>(state.range(0)));
        sat->reset();
    }
    const auto& x = testSignal();
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (std::size_t n = 0; n + 4 <= x.size(); n += 4)
        {
            float l[4] { 2.0f * x[n], 2.0f * x[n + 1], 2.0f * x[n + 2], 2.0f * x[n + 3] };
            float r[4] { 1.8f * x[n], 1.8f * x[n + 1], 1.8f * x[n + 2], 1.8f * x[n + 3] };
            InterFilterADAA::processPair(left, right, l, r);
            acc += l[0] + l[1] + l[2] + l[3] + r[0] + r[1] + r[2] + r[3];
        }
        benchmark::DoNotOptimize(acc);
    }
    perSample(state, kBlock);
}
BENCHMARK(InterFilterADAAPair)->DenseRange(1, 6)->ArgName("type");

// The slot-sum saturator's step, one input after another and as the voice's
// channel pair over groups of n inputs (4: the drive stage's sub-samples, 12:
// the slot sum's); per_sample counts the inputs of one channel.
static void SharedCurveProcess(benchmark::State& state)
{
    BezierCurveCache cache(2);
    SharedCurveADAA sat;
    sat.setCurve(&cache.acquire(2.5f)->oscSum);
    runBlock(state, [&](float v) { return sat.process(2.0f * v); });
}
BENCHMARK(SharedCurveProcess);

static void SharedCurvePair(benchmark::State& state)
{
    BezierCurveCache cache(2);
    SharedCurveADAA left, right;
    const auto* curves = cache.acquire(2.5f);
    left.setCurve(&curves->oscSum);
    right.setCurve(&curves->oscSum);
    const auto& x = testSignal();
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (std::size_t i = 0; i + n <= x.size(); i += n)
        {
            float l[12], r[12];
            for (std::size_t k = 0; k < n; ++k)
            {
                l[k] = 2.0f * x[i + k];
                r[k] = 1.8f * x[i + k];
            }
            SharedCurveADAA::processPair(left, right, l, r, static_cast<int>(n));
            for (std::size_t k = 0; k < n; ++k)
                acc += l[k] + r[k];
        }
        benchmark::DoNotOptimize(acc);
    }
    perSample(state, kBlock);
}
BENCHMARK(SharedCurvePair)->Arg(4)->Arg(12)->ArgName("inputs");

static void BuchlaFolderProcess(benchmark::State& state)
{
    BuchlaFolder folder;
    runBlock(state, [&](float v) { return folder.process(3.0f * v); });
}
BENCHMARK(BuchlaFolderProcess);

// Topology 0 Buchla, 1 Serge, 2 Bent, 3 WaveMult; 4 stands for Lockhart, 5
// for Bent without shape (as the factory programs use it: no tanh).
void setUpFolder(WaveFolder& folder, int64_t arg)
{
    folder.prepare(kHostRate);
    folder.bypass = false;
    folder.drive = 0.5f;
    folder.fold = 0.8f;
    folder.symmetry = 0.1f;
    folder.topology = static_cast<WaveFolder::Topology>(arg == 4 ? 1 : arg == 5 ? 2 : arg);
    folder.subVariant = arg == 4 ? 1 : 0;
    folder.bend = arg == 5 ? 0.7f : 0.4f;
    folder.shape = arg == 5 ? 0.0f : 0.3f;
    folder.multiples = 2.0f;
    folder.harmonics = 0.5f;
}

static void WaveFolderProcess(benchmark::State& state)
{
    WaveFolder folder;
    setUpFolder(folder, state.range(0));
    runBlock(state, [&](float v) { return folder.processSampleDirect(v); });
}
BENCHMARK(WaveFolderProcess)->DenseRange(0, 5)->ArgName("topology");

// The voice's left and right folders over the four sub-samples of each host
// sample; per_sample counts the samples of one channel.
static void WaveFolderPair(benchmark::State& state)
{
    WaveFolder left, right;
    setUpFolder(left, state.range(0));
    setUpFolder(right, state.range(0));
    const auto& x = testSignal();
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (std::size_t n = 0; n + 4 <= x.size(); n += 4)
        {
            float l[4] { x[n], x[n + 1], x[n + 2], x[n + 3] };
            float r[4] { 0.9f * x[n], 0.9f * x[n + 1], 0.9f * x[n + 2], 0.9f * x[n + 3] };
            WaveFolder::processPair(left, right, l, r);
            acc += l[0] + l[1] + l[2] + l[3] + r[0] + r[1] + r[2] + r[3];
        }
        benchmark::DoNotOptimize(acc);
    }
    perSample(state, kBlock);
}
BENCHMARK(WaveFolderPair)->DenseRange(0, 5)->ArgName("topology");

static void HybridVCAProcess(benchmark::State& state)
{
    HybridVCA vca;
    vca.prepare(kHostRate);
    vca.reset();
    runBlock(state, [&](float v) { return vca.processNonlinearCoreADAA(v, 0.8f, 0.0f); });
}
BENCHMARK(HybridVCAProcess);

// The voice's two amplifier cells over one host sample (four sub-samples of
// a stereo pair): four pair steps against the four-sub-sample step.
// "per_host_sample" is the figure.  Control 0 holds 0.8 (no recompute);
// control 1 follows a slow attack, so the operating point is recomputed on
// every sub-sample, as while an envelope moves.
template <typename Step>
void runPairHostSamples(benchmark::State& state, Step&& step)
{
    const auto& x = testSignal();
    HybridVCA left, right;
    for (HybridVCA* cell : { &left, &right })
    {
        cell->prepare(kHostRate);
        cell->reset();
    }
    const bool moving = state.range(0) != 0;
    float control = 0.8f;
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (std::size_t n = 0; n + 4 <= x.size(); n += 4)
        {
            if (moving)
                control = control > 0.99f ? 0.05f : control + 0.002f * (1.0f - control);
            acc += step(left, right, &x[n], control);
        }
        benchmark::DoNotOptimize(acc);
    }
    state.counters["per_host_sample"] = benchmark::Counter(static_cast<double>(x.size() / 4),
                                                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

static void HybridVCAPairSteps(benchmark::State& state)
{
    runPairHostSamples(state, [](HybridVCA& left, HybridVCA& right, const float* x, float control) {
        float acc = 0.0f;
        for (int k = 0; k < 4; ++k)
        {
            float yL, yR;
            HybridVCA::processPair(left, right, x[k], -0.9f * x[k], control, 0.0f, yL, yR);
            acc += yL + yR;
        }
        return acc;
    });
}
BENCHMARK(HybridVCAPairSteps)->Arg(0)->Arg(1)->ArgName("moving");

static void HybridVCAPairSubSamples(benchmark::State& state)
{
    runPairHostSamples(state, [](HybridVCA& left, HybridVCA& right, const float* x, float control) {
        float xL[4], xR[4], yL[4], yR[4], gain[4];
        for (int k = 0; k < 4; ++k)
        {
            xL[k] = x[k];
            xR[k] = -0.9f * x[k];
        }
        HybridVCA::processPairSubSamples(left, right, xL, xR, control, 0.0f, yL, yR, gain);
        return yL[0] + yL[1] + yL[2] + yL[3] + yR[0] + yR[1] + yR[2] + yR[3];
    });
}
BENCHMARK(HybridVCAPairSubSamples)->Arg(0)->Arg(1)->ArgName("moving");

// The same with the voice's mix of the outputs and the small-signal gain
// (a share of 0.64, as at an envelope level of 0.9) and its level, in place.
static void HybridVCAAmplify(benchmark::State& state)
{
    runPairHostSamples(state, [](HybridVCA& left, HybridVCA& right, const float* x, float control) {
        float l[4], r[4];
        for (int k = 0; k < 4; ++k)
        {
            l[k] = x[k];
            r[k] = -0.9f * x[k];
        }
        HybridVCA::amplifyPairSubSamples(left, right, l, r, control, 0.0f, { 0.64f, 0.8f });
        return l[0] + l[1] + l[2] + l[3] + r[0] + r[1] + r[2] + r[3];
    });
}
BENCHMARK(HybridVCAAmplify)->Arg(0)->Arg(1)->ArgName("moving");

// 0: LP 2-pole Clean; 1: LP 4-pole Warm with drive; 2: BP 2-pole Aggressive with
// drive; 3: LPG; 4: LP with the whole input section and a moving cutoff.
void setUpFilter(OsmerinFilter& f, int64_t arg)
{
    f.prepare(static_cast<float>(kRate));
    f.bypass = false;
    f.setCutoff(1200.0f);
    f.setResonance(0.6f);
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
}

static void OsmerinFilterProcessStereo(benchmark::State& state)
{
    OsmerinFilter f;
    setUpFilter(f, state.range(0));
    runBlock(state, [&](float v) {
        float l = v, r = 0.9f * v;
        f.processSample(l, r);
        return l + r;
    });
}
BENCHMARK(OsmerinFilterProcessStereo)->DenseRange(0, 4)->ArgName("setting");

// The same over the four sub-samples of each host sample; per_sample counts
// stereo samples, as above.
static void OsmerinFilterSubSamples(benchmark::State& state)
{
    OsmerinFilter f;
    setUpFilter(f, state.range(0));
    const auto& x = testSignal();
    for (auto _ : state)
    {
        float acc = 0.0f;
        for (std::size_t n = 0; n + 4 <= x.size(); n += 4)
        {
            float l[4] { x[n], x[n + 1], x[n + 2], x[n + 3] };
            float r[4] { 0.9f * x[n], 0.9f * x[n + 1], 0.9f * x[n + 2], 0.9f * x[n + 3] };
            f.processSubSamples(l, r);
            acc += l[0] + l[1] + l[2] + l[3] + r[0] + r[1] + r[2] + r[3];
        }
        benchmark::DoNotOptimize(acc);
    }
    perSample(state, kBlock);
}
BENCHMARK(OsmerinFilterSubSamples)->DenseRange(0, 4)->ArgName("setting");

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
