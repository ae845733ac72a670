// Each antiderivative stage against the same curve applied sample by sample:
// a driven 7.2 kHz sine at 192 kHz, and the energy that is not one of its
// harmonics (the aliases) in the band that survives decimation to the host
// rate, below 20 kHz.

#include "engine/BuchlaFolder.h"
#include "engine/DiodeStage.h"
#include "engine/HybridVCA.h"
#include "engine/InterFilterADAA.h"
#include "engine/LutADAA.h"
#include "engine/WaveFolder.h"

#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr double kRate = 192000.0;
// One bin is 192000 / 16384, about 11.72 Hz, which puts bin 613 near 7184 Hz.
constexpr std::size_t kFftSize = 16384;
// A whole number of cycles in the analysis window, an odd bin so that no
// alias lands on a harmonic.
constexpr std::size_t kBin = 613;
// 20000 / 192000 * 16384 is 1706.67, cut to 1706. Of the tone's harmonics only bins 613 and 1226
// lie below it; the third, 1839, is already above.
constexpr std::size_t kAudibleBins = static_cast<std::size_t>(20000.0 / kRate * kFftSize);

// Energy outside the harmonics of the test tone below 20 kHz, relative to the
// total, in dB.
double inharmonicDb(const std::function<float(float)>& stage, double amplitude)
{
    // Two windows long. The tone completes 613 cycles in one window, so the second repeats the
    // first exactly and any difference in the output comes from the stage's own state.
    std::vector<float> y(2 * kFftSize);
    for (std::size_t n = 0; n < y.size(); ++n)
    {
        const double x = amplitude * std::sin(2.0 * std::numbers::pi * static_cast<double>(kBin * n) / static_cast<double>(kFftSize));
        y[n] = stage(static_cast<float>(x));
    }
    const auto spectrum = osmerin::test::magnitudeSpectrum(y, kFftSize, kFftSize);
    std::vector<bool> harmonic(spectrum.size(), false);
    // Marks 6 bins either side of every multiple, so that a harmonic's spread is not counted as
    // aliasing: bins 607 to 619 for the fundamental. h = 0 covers DC, bins 0 to 6, and there the
    // conditional keeps the unsigned subtraction from wrapping.
    for (std::size_t h = 0; h * kBin < spectrum.size(); ++h)
        for (std::size_t b = h * kBin > 6 ? h * kBin - 6 : 0; b <= h * kBin + 6 && b < spectrum.size(); ++b)
            harmonic[b] = true;
    double total = 0.0, outside = 0.0;
    // The total takes in the whole spectrum, while the aliases are summed only below the audible
    // limit.
    for (std::size_t b = 0; b < spectrum.size(); ++b)
    {
        const double e = spectrum[b] * spectrum[b];
        total += e;
        if (!harmonic[b] && b < kAudibleBins)
            outside += e;
    }
    // The floor keeps the logarithm finite when no alias energy is left. The sums are energies,
    // hence 10 and not 20.
    return 10.0 * std::log10(std::max(outside, 1e-300) / total);
}

// The two members are factories, not stages: a call builds a stage with its own state, so no run
// starts with what another left behind.
struct StageCase
{
    std::string name;
    double amplitude;
    std::function<std::function<float(float)>()> antiderivative;
    std::function<std::function<float(float)>()> direct;
};

// Reflects v between -lower and upper until it fits. With upper 0.6 and lower 0.4 the period is 1:
// v = 0.8 gives w = 1.2, past the turn, and returns 0.6 - 0.2 = 0.4.
float triangleFold(float v, float upper, float lower)
{
    const float period = upper + lower;
    float w = std::fmod(v + lower, 2.0f * period);
    // fmod keeps the sign of its first argument. For v = -0.5 in the same example w is -0.1, which
    // becomes 1.9 and returns -0.3.
    if (w < 0.0f)
        w += 2.0f * period;
    return w < period ? w - lower : upper - (w - period);
}

std::vector<StageCase> stageCases()
{
    std::vector<StageCase> cases;

    // Used for both sides, so they differ only in how the curve is evaluated. For x = 4, q is 1,
    // the two middle arguments are -0.75 and 0.75, and the last is 1.24 squared, 1.5376.
    auto driveCurve = [](LutADAA& l) {
        const float x = 4.0f;
        const float q = (0.25f * x) * (0.25f * x);
        l.configureBezier(2.0f, -(0.333f + 0.417f * q), 0.333f + 0.417f * q, (1.0f + 0.06f * x) * (1.0f + 0.06f * x));
    };
    cases.push_back({ "table saturator, drive curve", 4.0,
                      [=] {
                          // Held by shared_ptr because std::function needs a copyable callable;
                          // copies share one stage and its state, which lives as long as the last
                          // of them.
                          auto l = std::make_shared<LutADAA>();
                          driveCurve(*l);
                          return std::function<float(float)>([l](float x) { return l->process(x); });
                      },
                      [=] {
                          auto l = std::make_shared<LutADAA>();
                          driveCurve(*l);
                          return std::function<float(float)>([l](float x) { return l->evaluateDirect(x); });
                      } });

    for (int t = 1; t <= 6; ++t)
    {
        // Captured by value below, since the factories run after this function has returned.
        const auto type = static_cast<InterFilterSatType>(t);
        cases.push_back({ "inter-filter type " + std::to_string(t), 3.0,
                          [=] {
                              auto s = std::make_shared<InterFilterADAA>();
                              s->configure(type);
                              s->reset();
                              return std::function<float(float)>([s](float x) { return s->process(x); });
                          },
                          [=] { return std::function<float(float)>([type](float x) { return InterFilterADAA::curve(type, x); }); } });
    }

    cases.push_back({ "Buchla folder", 3.0,
                      [] {
                          auto f = std::make_shared<BuchlaFolder>();
                          return std::function<float(float)>([f](float x) { return f->process(x); });
                      },
                      [] { return std::function<float(float)>([](float x) { return BuchlaFolder::transfer(x); }); } });

    // One diode stage each: in a chain every stage's jump at 0 regenerates
    // what the stage before removed, so the chains gain little over direct
    // evaluation (about 1 dB for six Serge stages at this tone).
    for (double vt : { SergeFolder::kThermalVoltage, LockhartFolder::kThermalVoltage })
        cases.push_back({ vt == SergeFolder::kThermalVoltage ? "Serge stage" : "Lockhart stage", 0.5,
                          [vt] {
                              // The first value is the previous input, the second is handed back
                              // to processStage on each call.
                              auto state = std::make_shared<std::pair<float, double>>(0.0f, 0.5);
                              return std::function<float(float)>([vt, state](float x) {
                                  const float y = osmerin::diode::processStage(x, state->first, vt, state->second);
                                  // Updated after the call: done earlier, the stage would see the
                                  // same sample as both current and previous input.
                                  state->first = x;
                                  return y;
                              });
                          },
                          [vt] {
                              auto cache = std::make_shared<double>(0.5);
                              return std::function<float(float)>([vt, cache](float x) { return osmerin::diode::stageTransfer(x, vt, *cache); });
                          } });

    for (float bend : { -0.5f, 0.0f, 0.5f })
        cases.push_back({ "Bent stage bend " + std::to_string(bend), 2.0,
                          [=] {
                              auto f = std::make_shared<WaveFolder>();
                              f->bent.bend = bend;
                              return std::function<float(float)>([f](float x) { return f->processBent(x); });
                          },
                          [=] {
                              // The direct counterpart of processBent is slope(), not the folder's
                              // own processing, and needs the same bend as the stage above.
                              auto b = std::make_shared<BentFolder>();
                              b->bend = bend;
                              return std::function<float(float)>([b](float x) { return b->slope(x); });
                          } });

    // The direct side folds twice the input at 0.6 and -0.4. The peak of 1.5 becomes 3.0, which is
    // reflected three times and ends at 0.2.
    cases.push_back({ "WaveMult stage", 1.5,
                      [] {
                          auto f = std::make_shared<WaveFolder>();
                          return std::function<float(float)>([f](float x) { return f->processWaveMult(x, 2.0f, 0.5f, 0.0f, 0.2f); });
                      },
                      [] { return std::function<float(float)>([](float x) { return triangleFold(2.0f * x, 0.6f, 0.4f); }); } });

    cases.push_back({ "output clip", 4.0,
                      [] {
                          auto f = std::make_shared<WaveFolder>();
                          return std::function<float(float)>([f](float x) { return f->outputClip(x); });
                      },
                      [] { return std::function<float(float)>([](float x) { return std::tanh(x); }); } });

    // The amplifier cell with its core curve applied directly: the same
    // operating point, linear share, residue filters and output stage.
    cases.push_back({ "amplifier cell", 6.0,
                      [] {
                          auto v = std::make_shared<HybridVCA>();
                          v->prepare(48000.0);
                          v->reset();
                          return std::function<float(float)>([v](float x) { return v->processNonlinearCoreADAA(x, 1.0f, 0.0f); });
                      },
                      [] {
                          auto v = std::make_shared<HybridVCA>();
                          v->prepare(48000.0);
                          v->reset();
                          // Run with silence and the same control arguments first, because the
                          // function below reads v's operating values but never processes through
                          // v again: they stay as this loop leaves them.
                          for (int n = 0; n < 4000; ++n)
                              v->processNonlinearCoreADAA(0.0f, 1.0f, 0.0f);
                          auto states = std::make_shared<std::vector<float>>(6, 0.0f);
                          return std::function<float(float)>([v, states](float x) {
                              // The amplitude of 6 alone gives a peak of about 2.71 here, before
                              // the bias, which is beyond the clamp in the next line.
                              const float vin = 0.452384055f * x + v->bias / 0.051704f;
                              // The clamp joins without a step: at 2.3221853 numerator and
                              // denominator are both about 47.36, so the ratio has just reached 1.
                              const float y = std::abs(vin) >= 2.3221853f ? std::copysign(1.0f, vin) : vin * (vin * vin + 15.0f) / (6.0f * vin * vin + 15.0f);
                              // Simplifies to 0.7 * (y - vin), the curve's departure from a
                              // straight line. For vin = 3, y is 1 and r is -1.4.
                              float r = (y + 0.3f * (vin - y)) - vin;
                              // Six one-pole low-passes in series, each fed the one before. The
                              // reference matters: a copy would lose the state between samples.
                              for (float& s : *states)
                              {
                                  s += (r - s) * v->distortionCoefficient;
                                  r = s;
                              }
                              // The straight part is added back after the filters, so only the
                              // distortion is smoothed.
                              const float core = vin + r;
                              const float w = HybridVCA::omegaFrom(2.2000003f * v->gainScale * core + v->operatingArgument, v->operatingArgument, v->operatingPoint);
                              return (w - v->operatingPoint) * v->outputScale - v->outputOffset + 0.001f * x;
                          });
                      } });
    return cases;
}
} // namespace

TEST(AntiAliasing, EveryAntiderivativeStageSuppressesAliases)
{
    for (const auto& c : stageCases())
    {
        // Lower is better, and the gap must exceed 15 dB: with direct at -40, the antiderivative
        // stage has to come in below -55. A failing stage does not stop the others from being
        // measured.
        const double adaa = inharmonicDb(c.antiderivative(), c.amplitude);
        const double direct = inharmonicDb(c.direct(), c.amplitude);
        EXPECT_LT(adaa, direct - 15.0) << c.name << ": direct " << direct << " dB, antiderivative " << adaa << " dB";
    }
}
