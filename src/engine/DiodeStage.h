#pragma once

#include <algorithm>
#include <array>
#include <cmath>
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

// The Halley iteration: at most this many steps from the cached start,
// stopping after a step below kHalleyStop. A last step this small (relative)
// leaves an error far below double rounding (the steps converge cubically); a
// larger one means the cached start was too far away and three steps did not
// arrive.
inline constexpr int kHalleySteps = 3;
inline constexpr double kHalleyStop = 1.0e-12;
inline constexpr double kArrived = 1.0e-6;

double wrightOmega(double argument, double& cache);

// omega found without the cache, for when the cached start did not arrive.
double omegaFromBelow(double argument);

float stageAntiderivative(float x, double vt, double& cache);
float stageTransfer(float x, double vt, double& cache);

// One anti-aliased stage with previous input p; all three evaluations share
// the cache in this order: G(x), G(p), g(mid).
float processStage(float x, float p, double vt, double& cache);

// The arithmetic around each omega evaluation, shared by the scalar functions
// above and the lane form of the wavefolder.

// G(x) near 0 without omega (the cache is left alone).
inline bool antiderivativeNeedsOmega(float x) noexcept
{
    return ! (std::abs(x) < 1.0e-10f);
}

float antiderivativeNearZero(double vt) noexcept;

inline double omegaArgument(float x, double vt) noexcept
{
    return std::min(std::abs(static_cast<double>(x)) / vt, kMaxArgument);
}

// G(x) from w = omega(omegaArgument(x)).
inline float antiderivativeFromOmega(float x, double w, double vt) noexcept
{
    const double magnitude = std::abs(static_cast<double>(x));
    const double xd = x;
    double g = xd * xd / 2.0 - vt * vt * (w * w / 2.0 + w);
    // Beyond the cap the transfer continues as x - sgn(x) Vt w with w held;
    // its antiderivative continues with that slope, so that the quotient
    // stays the mean of the transfer.
    if (magnitude / vt > kMaxArgument)
        g -= vt * w * (magnitude - kMaxArgument * vt);
    return static_cast<float>(g);
}

// g(x) from w = omega(omegaArgument(x)).
inline float transferFromOmega(float x, double w, double vt) noexcept
{
    const float magnitude = static_cast<float>(vt * w);
    return x < 0.0f ? x + magnitude : x - magnitude;
}

// The stage's output from G(x), G(p) and g((p + x) / 2).
float stageQuotient(float x, float p, float a, float b, float mid, double vt) noexcept;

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

// The chains of up to two folders over up to four samples each: u[c][n] in,
// the chain's outputs out, each stage's history and cache as StageChain::process
// leaves them after the same samples, and every value as it gives them.
template <int Stages>
void processChains(StageChain<Stages>* const* chains, std::array<float, Stages>* const* histories, float* const* u,
                   int channels, int count, double vt);

extern template void processChains<4>(StageChain<4>* const*, std::array<float, 4>* const*, float* const*, int, int, double);
extern template void processChains<6>(StageChain<6>* const*, std::array<float, 6>* const*, float* const*, int, int, double);

} // namespace osmerin::diode
