// Finiteness and bounds of every voice unit under loud, quiet, slow and fast
// sines at four times a 48 kHz host rate, with extreme settings.

#include "engine/BuchlaFolder.h"
#include "engine/DiodeStage.h"
#include "engine/HybridVCA.h"
#include "engine/InterFilterADAA.h"
#include "engine/LutADAA.h"
#include "engine/OsmerinEnvelope.h"
#include "engine/OsmerinFilter.h"
#include "engine/OsmerinLFO.h"
#include "engine/WaveFolder.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The folders, amplifier, envelopes and LFOs below are prepared with this rate, even where their
// samples arrive at kRate.
constexpr double kHostRate = 48000.0;
// 192 kHz: the rate of the test sines, and the one the filter is prepared with.
constexpr double kRate = 4.0 * kHostRate;
// Peak values, from well inside full scale to twenty times beyond it.
constexpr float kAmplitudes[] { 0.1f, 1.0f, 5.0f, 20.0f };
// In Hz. The slowest sets the run length: 192000 / 20 = 9600 samples for one cycle.
constexpr float kFrequencies[] { 20.0f, 200.0f, 1000.0f, 5000.0f };
// One cycle of the slowest sine, with both of its peaks.
constexpr int kSamples = 9600;


// Runs one unit over every sine of the grid; bound gives the largest
// magnitude allowed for an amplitude. Reports the first sample out of bounds.
void runGrid(const std::string& name, const std::function<std::function<float(float)>()>& makeUnit,
             const std::function<float(float)>& bound, int samples = kSamples)
{
    // Four amplitudes and four frequencies make 16 runs per call, which is worth remembering
    // before adding a loop around runGrid.
    for (float amplitude : kAmplitudes)
        for (float frequency : kFrequencies)
        {
            // A new unit for each sine, so filter memory or a stored previous input from a loud
            // run cannot affect a quiet one.
            auto unit = makeUnit();
            const auto x = osmerin::test::sine(frequency, amplitude, static_cast<std::size_t>(samples), kRate);
            // Worked out once per sine, because a bound may scan a whole curve.
            const float limit = bound(amplitude);
            for (std::size_t n = 0; n < x.size(); ++n)
            {
                const float y = unit(x[n]);
                // The finiteness test is needed as well as the limit: a NaN compares false with
                // everything, so the second condition alone would let it pass.
                if (!std::isfinite(y) || std::abs(y) > limit)
                {
                    ADD_FAILURE() << name << ", amplitude " << amplitude << ", " << frequency << " Hz: sample " << n << " is " << y
                                  << " (bound " << limit << ")";
                    // Leaves this sine only. The failure is non-fatal, so the rest of the grid
                    // still runs, with at most one report per sine.
                    break;
                }
            }
        }
}

// Largest magnitude of a static curve over [-amplitude, amplitude], found by sampling 40001 evenly
// spaced points. At amplitude 20 they are 0.001 apart, at 400 they are 0.02 apart. A peak between
// two points can be slightly underestimated, which is why callers add a margin.
float curveBound(const std::function<float(float)>& curve, float amplitude)
{
    float m = 0.0f;
    for (int i = 0; i <= 40000; ++i)
        m = std::max(m, std::abs(curve(amplitude * (-1.0f + static_cast<float>(i) / 20000.0f))));
    return m;
}
// A diode stage maps |x| to at most Vt ln omega(500) (about 6.2 Vt); beyond
// the omega cap (|x| > 500 Vt) it passes x less Vt omega(500) unfolded.
float chainBound(float amplitude, int stages, double vt)
{
    // Starting guess for w in w + ln w = kMaxArgument, the equation that defines the omega
    // function at its cap. For 500 the solution is about 493.8, so 490 is already close.
    double held = 490.0;
    // Newton's method: the derivative of w + ln w is (1 + w) / w, hence the factor held / (1 +
    // held). Fifty steps are far more than it needs to settle.
    for (int i = 0; i < 50; ++i)
        held -= (held + std::log(held) - osmerin::diode::kMaxArgument) * held / (1.0 + held);
    double b = amplitude;
    // Each stage takes the worse of its two regions, and its result is the input limit of the
    // next. If vt were 0.025, a limit of 400 would drop by about 12.3 per stage while the folded
    // region allowed only about 0.157; for small inputs the folded value is the larger and sets
    // the limit.
    for (int k = 0; k < stages; ++k)
        b = std::max(vt * std::log(held) * 1.01, b - vt * held);
    return static_cast<float>(b) + 1e-3f;
}
} // namespace

TEST(VoiceUnitsStress, TableSaturators)
{
    struct Case
    {
        const char* name;
        std::function<void(LutADAA&)> configure;
    };
    // Builds a configurator for a drive value; d is captured by value because the inner lambda
    // outlives this call. At d = 1, x is 0 and the arguments are 2, -0.333, 0.333 and 1. At d = 5,
    // x is 4 and q is 1, giving 2, -0.65, 0.65 and 1.24 squared, about 1.538.
    auto drive = [](float d) {
        return [d](LutADAA& l) {
            const float x = d - 1.0f;
            const float q = (0.25f * x) * (0.25f * x);
            l.configureBezier(2.0f, -(0.333f + 0.317f * q), 0.333f + 0.317f * q, (1.0f + 0.06f * x) * (1.0f + 0.06f * x));
        };
    };
    // The bucket row is the tightest: k is 0.3466 e^-3, about 0.0173, and k tanh(v / k) cannot
    // exceed k, so even a sine of amplitude 20 must come out below about 0.0174. The identity row
    // has no saturation, and its limit grows with the input.
    const Case cases[] {
        { "drive curve 1", drive(1.0f) },
        { "drive curve 5", drive(5.0f) },
        { "bucket curve at full drive", [](LutADAA& l) { const float k = 0.3466f * std::exp(-3.0f); l.configureGeneric([k](float v) { return std::tanh(v / k) * k; }); } },
        { "identity", [](LutADAA& l) { l.configureGeneric([](float v) { return v; }); } },
    };
    for (const auto& c : cases)
    {
        runGrid(
            c.name,
            [&] {
                // std::function copies its target, so the unit lives behind a shared_ptr: copies
                // then continue the same state, and the unit lasts as long as the returned
                // function. The other tests build their units the same way.
                auto lut = std::make_shared<LutADAA>();
                c.configure(*lut);
                return [lut](float x) { return lut->process(x); };
            },
            [&](float amplitude) {
                // A second, identically configured table supplies the limit through
                // evaluateDirect, so the stateful process is measured against its own static
                // curve. An average of a curve cannot exceed the curve's peak; the factor and
                // offset cover rounding and the scan's step.
                LutADAA probe;
                c.configure(probe);
                return curveBound([&](float v) { return probe.evaluateDirect(v); }, amplitude) * 1.001f + 1e-4f;
            });
    }
}

TEST(VoiceUnitsStress, InterFilterSaturators)
{
    for (int t = 1; t <= 6; ++t)
    {
        const auto type = static_cast<InterFilterSatType>(t);
        // The limit comes from the static function curve(type, v), not from the configured object,
        // so a wrong choice of curve in configure can show up here too. The 1 % margin is wider
        // than for the tables above.
        runGrid(
            "inter-filter type " + std::to_string(t),
            [&] {
                auto sat = std::make_shared<InterFilterADAA>();
                sat->configure(type);
                sat->reset();
                return [sat](float x) { return sat->process(x); };
            },
            [&](float amplitude) { return curveBound([&](float v) { return InterFilterADAA::curve(type, v); }, amplitude) * 1.01f + 1e-3f; });
    }
}

TEST(VoiceUnitsStress, BuchlaFolder)
{
    // The cells' part is a kernel average of transfer - 5x along the input.
    runGrid(
        "Buchla folder",
        [] {
            auto folder = std::make_shared<BuchlaFolder>();
            // Takes out the straight 5x path. At amplitude 20 that path alone reaches 100, and a
            // limit including it would be too loose to notice an error in the folding part. The
            // subtraction uses the current x, so it holds only while the straight path passes
            // through without delay.
            return [folder](float x) { return folder->process(x) - 5.0f * x; };
        },
        [](float amplitude) { return curveBound([](float v) { return BuchlaFolder::transfer(v) - 5.0f * v; }, amplitude) * 1.001f + 1e-3f; });
}

TEST(VoiceUnitsStress, WaveFolders)
{
    struct Case
    {
        const char* name;
        std::function<void(WaveFolder&)> set;
    };
    // Each setter changes only what its row is about. The first is empty and runs the folder in
    // its default topology, and Lockhart is Serge with subVariant 1.
    const Case cases[] {
        { "Buchla", [](WaveFolder&) {} },
        { "Buchla no low-pass", [](WaveFolder& f) { f.outputLPF = false; } },
        { "Serge", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Serge; } },
        { "Lockhart", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Serge; f.subVariant = 1; } },
        { "Bent", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Bent; } },
        { "Bent bend -1", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Bent; f.bend = -1.0f; } },
        { "Bent bend +1 shape 1", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Bent; f.bend = 1.0f; f.shape = 1.0f; } },
        { "WaveMult", [](WaveFolder& f) { f.topology = WaveFolder::Topology::WaveMult; } },
        { "WaveMult extreme", [](WaveFolder& f) { f.topology = WaveFolder::Topology::WaveMult; f.multiples = 9.0f; f.foldLevel = 0.1f; f.harmonics = 1.0f; } },
    };
    // Every combination has the same limit of 1.001 whatever the input amplitude, because the
    // folder's last step is a clip to full scale. The nine rows each run nine combinations of
    // drive, symmetry and strike, and each of those runs 16 sines.
    for (const auto& c : cases)
        for (float drive : { 0.0f, 1.0f })
            for (float symmetry : { -1.0f, 0.0f, 1.0f })
                for (bool strike : { false, true })
                {
                    // Strike is therefore tried at full drive only: two drives, three symmetries
                    // and two strike states would make twelve combinations, and this removes
                    // three.
                    if (strike && drive == 0.0f)
                        continue;
                    std::ostringstream name;
                    name << c.name << " drive " << drive << " symmetry " << symmetry << (strike ? " strike" : "");
                    runGrid(
                        name.str(),
                        [&] {
                            auto folder = std::make_shared<WaveFolder>();
                            folder->prepare(kHostRate);
                            folder->bypass = false;
                            folder->fold = 1.0f;
                            folder->drive = drive;
                            folder->symmetry = symmetry;
                            folder->strike = strike;
                            // Runs after the common settings so that a row can override them, and
                            // before the strike is triggered so that the trigger sees the final
                            // topology.
                            c.set(*folder);
                            // Called with strike off as well, so a trigger must also keep within
                            // bounds when the option is disabled.
                            folder->triggerStrike();
                            return [folder](float x) { return folder->processSampleDirect(x); };
                        },
                        [](float) { return 1.001f; });
                }
}

TEST(VoiceUnitsStress, FoldingStagesBeforeTheClip)
{
    // The clip bounds every folder's output; these are the stages behind it,
    // driven up to twenty times. Each quotient is a mean of its stage's curve.
    for (float gain : { 1.0f, 20.0f })
    {
        // The gain becomes part of the reported name. The cast keeps it short and loses nothing,
        // since both gains are whole numbers.
        const std::string suffix = " gain " + std::to_string(static_cast<int>(gain));
        runGrid(
            "Serge chain" + suffix,
            [gain] {
                auto folder = std::make_shared<WaveFolder>();
                // Calls the stage directly with the folder's own history, going around the clip in
                // processSampleDirect. That clip would hide a stage that runs away. At gain 20 and
                // amplitude 20 the stage sees a peak of 400, which is also the value chainBound
                // starts from.
                return [folder, gain](float x) { return folder->serge.process(gain * x, folder->sergeHistory); };
            },
            [gain](float amplitude) { return chainBound(gain * amplitude, SergeFolder::kStages, SergeFolder::kThermalVoltage); });
        runGrid(
            "Lockhart chain" + suffix,
            [gain] {
                auto folder = std::make_shared<WaveFolder>();
                // Lockhart has its own stage count, thermal voltage and history, so its limit must
                // be built from its own constants.
                return [folder, gain](float x) { return folder->lockhart.process(gain * x, folder->lockhartHistory); };
            },
            [gain](float amplitude) { return chainBound(gain * amplitude, LockhartFolder::kStages, LockhartFolder::kThermalVoltage); });

        for (float bend : { -1.0f, 0.0f, 1.0f })
            for (float shape : { 0.0f, 1.0f })
            {
                std::ostringstream name;
                name << "Bent stage bend " << bend << " shape " << shape << suffix;
                runGrid(
                    name.str(),
                    [=] {
                        auto folder = std::make_shared<WaveFolder>();
                        // Bend and shape are written straight into the bent member because
                        // processBent is called directly. They must match the probe in the bound
                        // below, or the limit would belong to a different curve.
                        folder->bent.bend = bend;
                        folder->bent.shape = shape;
                        return [folder, gain](float x) { return folder->processBent(gain * x); };
                    },
                    [=](float amplitude) {
                        BentFolder probe;
                        probe.bend = bend;
                        probe.shape = shape;
                        // slope is the curve whose mean the stage puts out. The margin is 5 % plus
                        // 0.01, wider than elsewhere: at a peak of 400 the scan's points are 0.02
                        // apart and can miss more of a narrow crest.
                        return curveBound([&](float v) { return probe.slope(v); }, gain * amplitude) * 1.05f + 1e-2f;
                    });
            }

        for (float symmetry : { 0.0f, 1.0f })
            for (float foldLevel : { 0.1f, 1.0f })
            {
                std::ostringstream name;
                name << "WaveMult stage symmetry " << symmetry << " fold level " << foldLevel << suffix;
                // The distance outside the fold's range [-Tl, Tu].
                runGrid(
                    name.str(),
                    [=] {
                        auto folder = std::make_shared<WaveFolder>();
                        return [folder, gain, symmetry, foldLevel](float x) {
                            // The result is how far y lies outside the fold range, and zero inside
                            // it, so one small limit fits every input level. With symmetry 1 and
                            // fold level 0.1 the range is [0.4, 0.6]; with fold level 1 it is
                            // [-0.5, 1.5]. Symmetry moves the centre by half its value and the
                            // width stays twice the fold level. It is also added to the input, so
                            // it enters the call twice.
                            const float y = folder->processWaveMult(gain * x + symmetry, 4.0f, foldLevel, 0.0f, symmetry);
                            return std::max(0.0f, std::max(y - (foldLevel + symmetry / 2.0f), -(foldLevel - symmetry / 2.0f) - y));
                        };
                    },
                    [](float) { return 2e-3f; });
            }
    }
}

TEST(VoiceUnitsStress, AmplifierCells)
{
    // Control stays constant through each run, so this covers steady gain from closed to fully
    // open and not fast changes of it. Both ends of blend are tried.
    for (float control : { 0.0f, 0.05f, 0.3f, 0.5f, 1.0f })
        for (float blend : { 0.0f, 1.0f })
        {
            std::ostringstream name;
            name << "amplifier control " << control << " blend " << blend;
            runGrid(
                name.str(),
                [&] {
                    auto vca = std::make_shared<HybridVCA>();
                    vca->prepare(kHostRate);
                    vca->reset();
                    // The allowed level, 2 + 2 * amplitude, is a loose ceiling against runaway:
                    // 2.2 for the quietest sine and 42 for the loudest. It does not depend on
                    // control, so it says nothing about how far a closed cell attenuates.
                    return [vca, control, blend](float x) { return vca->processNonlinearCoreADAA(x, control, blend); };
                },
                [](float amplitude) { return 2.0f + 2.0f * amplitude; });
        }
}

TEST(VoiceUnitsStress, Filters)
{
    struct Setting
    {
        float drive;
        float resonance;
    };
    // Drive and resonance in pairs: neither, resonance alone, and both at full. The whole grid
    // comes to 4 modes, 2 slopes, 5 characters, 3 pairs, 3 cutoffs and 2 input states, or 720
    // filter set-ups with 16 sines each, so another value in any list costs a lot of run time.
    constexpr Setting settings[] { { 0.0f, 0.0f }, { 0.0f, 1.0f }, { 1.0f, 1.0f } };
    for (int mode = 0; mode <= 3; ++mode)
        for (int slope : { 0, 1 })
            for (int character = 0; character <= 4; ++character)
                for (const auto& setting : settings)
                    for (float cutoff : { 20.0f, 1000.0f, 20000.0f })
                        for (bool inputSection : { false, true })
                        {
                            std::ostringstream name;
                            name << "filter mode " << mode << " slope " << slope << " character " << character << " drive " << setting.drive
                                 << " resonance " << setting.resonance << " cutoff " << cutoff << (inputSection ? " bias/FM/pre" : "");
                            runGrid(
                                name.str(),
                                [&] {
                                    auto f = std::make_shared<OsmerinFilter>();
                                    // The filter takes the rate its samples really arrive at, 192
                                    // kHz, unlike the folder and the amplifier, which are given
                                    // the host rate.
                                    f->prepare(static_cast<float>(kRate));
                                    f->bypass = false;
                                    f->mode = static_cast<OsmerinFilter::Mode>(mode);
                                    f->slope = slope;
                                    f->setCharacter(character);
                                    f->drive = setting.drive;
                                    f->setCutoff(cutoff);
                                    f->setResonance(setting.resonance);
                                    // Adds offset, FM and cutoff modulation together on top of the
                                    // plain settings, so that the effective cutoff moves while the
                                    // filter is being overdriven.
                                    if (inputSection)
                                    {
                                        f->bias = 1.0f;
                                        f->cutoffFM = -1.0f;
                                        f->preFilter = true;
                                        f->cutoffMod = 3000.0f;
                                    }
                                    return [f](float x) {
                                        // The right channel gets half the level, so the two
                                        // channels work at different points of the nonlinear
                                        // parts. processSample overwrites both in place, and the
                                        // larger magnitude is what runGrid judges.
                                        float l = x, r = 0.5f * x;
                                        f->processSample(l, r);
                                        return std::max(std::abs(l), std::abs(r));
                                    };
                                },
                                [slope, mode](float amplitude) {
                                    // Resonant gain 10 per stage at Clean's floor; the gate's
                                    // follower tracks the input level and multiplies by it.
                                    const float level = std::max(1.0f, amplitude + 0.5f);
                                    // Worked through for amplitude 20: level is 20.5, so slope 0
                                    // allows 246 and slope 1 allows 2255. Mode 3 multiplies by
                                    // level once more, giving about 5043 at slope 0. For the
                                    // quietest sine level stays at its floor of 1, so the limits
                                    // are 12 and 110.
                                    return (slope == 0 ? 12.0f : 110.0f) * level * (mode == 3 ? level : 1.0f);
                                });
                        }
}

TEST(VoiceUnitsStress, EnvelopesAndLfos)
{
    // One value serves as attack, decay and release. The list includes a negative time and zero,
    // for which the envelope must still give values within range.
    for (float time : { -1.0f, 0.0f, 0.001f, 0.05f, 10.0f })
        for (float sustain : { 0.0f, 0.5f, 1.0f })
            for (float curve : { -1.0f, 0.0f, 1.0f })
                for (bool cycle : { false, true })
                    for (bool smooth : { false, true })
                    {
                        OsmerinEnvelope env;
                        env.prepare(kHostRate);
                        env.smoothAttack = smooth;
                        env.cycle = cycle;
                        env.setADSR(time, time, sustain, time);
                        env.setCurve(curve);
                        env.noteOn();
                        // 20000 samples are about 0.42 s. The note-off at 9000 (187.5 ms) cuts
                        // into the attack when times are 10 s, while 0.05 s stages have finished
                        // by then. The second note-on at 12000 restarts the envelope, from within
                        // a release when times are long.
                        for (int n = 0; n < 20000; ++n)
                        {
                            if (n == 9000)
                                env.noteOff();
                            if (n == 12000)
                                env.noteOn();
                            const float v = env.getNextSample();
                            // Written as a range that must hold, so a NaN fails too. ASSERT ends
                            // the whole test at the first bad sample, including the LFO part
                            // below, unlike runGrid, which carries on. The small excess over 1
                            // allows for rounding.
                            ASSERT_TRUE(v >= 0.0f && v <= 1.0f + 1e-6f) << "time " << time << " sustain " << sustain << " curve " << curve << " cycle " << cycle
                                                               << " smooth " << smooth << " sample " << n << " value " << v;
                        }
                    }

    for (int shape = 0; shape <= 4; ++shape)
        for (int mode = 0; mode <= 2; ++mode)
            for (float rate : { 0.0f, 0.01f, 50.0f, 1000.0f })
            {
                // Configured before prepare and retrigger, so the LFO starts from its final
                // settings. The tempo of 400 and the division stay fixed for the rates and modes,
                // and rates run from a standstill to 1000.
                OsmerinLFO lfo;
                lfo.setShape(shape);
                lfo.setMode(mode);
                lfo.setRate(rate);
                lfo.setBpm(400.0);
                lfo.setDivision(15);
                lfo.prepare(static_cast<float>(kHostRate), 1234);
                lfo.retrigger();
                for (int n = 0; n < 20000; ++n)
                {
                    // Every third sample, beginning with the first, only advances the phase and
                    // counts as 0; the others read a value. Mixing the two checks that skipping
                    // output leaves the LFO in a state from which the next value is still in
                    // range.
                    const float v = n % 3 == 0 ? (lfo.advancePhase(), 0.0f) : lfo.getNextSample();
                    ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << "shape " << shape << " mode " << mode << " rate " << rate << " sample " << n;
                    // Checked after both kinds of step. The float phase may touch 1 exactly, for
                    // instance through rounding.
                    ASSERT_TRUE(lfo.phase >= 0.0f && lfo.phase <= 1.0f);
                    // The sync phase has the stricter rule: it must have wrapped before it reaches
                    // 1.
                    ASSERT_TRUE(lfo.syncPhase >= 0.0 && lfo.syncPhase < 1.0);
                }
            }
}
