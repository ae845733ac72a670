#pragma once

#include <array>
#include <cstddef>

// The shared diode stage of the Serge- and Lockhart-type folders: a stage maps
// x to g(x) = x - sgn(x) * Vt * omega(|x| / Vt) with omega the Wright omega
// function, and its antiderivative is G(x) = x^2/2 - Vt^2 * (omega^2/2 + omega).
// omega is found by Halley steps from the stage's cached last value.
namespace osmerin::diode
{

// The omega argument is capped here before the exponential.
inline constexpr double kMaxArgument = 500.0;

// omega(1) = W(e), the value of the Wright omega function at 0.
inline constexpr double kOmegaAtZero = 0.56714329040978387;

double wrightOmega(double argument, double& cache);

float stageAntiderivative(float x, double vt, double& cache);
float stageTransfer(float x, double vt, double& cache);

// One anti-aliased stage with previous input p; all three evaluations share
// the cache in this order: G(x), G(p), g(mid).
float processStage(float x, float p, double vt, double& cache);

// A chain of diode stages in series, each anti-aliased on its own; holds each
// stage's omega cache, while the previous inputs live with the wavefolder.
template <int Stages>
struct StageChain
{
    static constexpr int kStages = Stages;

    float process(float u, std::array<float, Stages>& history, double thermalVoltage)
    {
        float v = u;
        for (int k = 0; k < Stages; ++k)
        {
            auto& p = history[static_cast<std::size_t>(k)];
            const float next = processStage(v, p, thermalVoltage, omegaCache[static_cast<std::size_t>(k)]);
            p = v;
            v = next;
        }
        return v;
    }

    void reset() { omegaCache.fill(0.5); }

    std::array<double, Stages> omegaCache = [] {
        std::array<double, Stages> a {};
        a.fill(0.5);
        return a;
    }();
};

} // namespace osmerin::diode
