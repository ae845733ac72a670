#include "engine/DiodeStage.h"
#include "dsp/Antiderivative.h"

#include <algorithm>
#include <cmath>

namespace osmerin::diode
{
namespace
{
constexpr int kHalleySteps = 3;
constexpr double kHalleyStop = 1.0e-12;

// A last Halley step this small (relative) leaves an error far below double
// rounding (the steps converge cubically); a larger one means the cached
// start was too far away and three steps did not arrive.
constexpr double kArrived = 1.0e-6;

constexpr float kRegularisation = 1.0e-7f;

// Below this step, relative to the inputs (or to Vt, the scale of G near 0),
// the quotient divides the float rounding of G by next to nothing; the
// midpoint transfer takes over.
constexpr float kSmallStep = 1.0e-3f;

double solveFromBelow(double argument)
{
    // Newton on w + ln w = a: the function is concave and increasing, so
    // from a start below the root the iterates rise monotonically onto it.
    double w = argument > 1.0 ? argument - std::log(argument) : 0.5;
    for (int i = 0; i < 60; ++i)
    {
        const double step = (w + std::log(w) - argument) * w / (1.0 + w);
        w -= step;
        if (std::abs(step) <= 1.0e-15 * w)
            break;
    }
    return w;
}
} // namespace

double wrightOmega(double argument, double& cache)
{
    const double z = std::exp(argument);
    double w = cache;
    if (w < 0.01)
        w = z > 1.0 ? std::log(z) : z;

    double step = 0.0;
    for (int i = 0; i < kHalleySteps; ++i)
    {
        const double ew = std::exp(w);
        const double f = w * ew - z;
        step = f / (ew * (w + 1.0) - (w + 2.0) * f / (2.0 * w + 2.0));
        w -= step;
        if (std::abs(step) < kHalleyStop)
            break;
    }

    // Halley from a far start crawls (about +1.2 or -2 per step), and an
    // unconverged value depends on the cache: then G(x) and G(p) of the same
    // input differ between samples and the quotient divides that difference
    // by the step.
    if (!(std::abs(step) < kArrived * std::max(1.0, w)) || !(w > 0.0))
        w = solveFromBelow(argument);

    cache = w;
    return w;
}

float stageAntiderivative(float x, double vt, double& cache)
{
    if (std::abs(x) < 1.0e-10f)
    {
        // G is continuous at 0 with G(0) = -Vt^2 (w0^2/2 + w0); returning
        // x^2/2 here would put a step of about Vt^2 into the quotient.
        return static_cast<float>(-(vt * vt) * (kOmegaAtZero * kOmegaAtZero / 2.0 + kOmegaAtZero));
    }

    const double magnitude = std::abs(static_cast<double>(x));
    const double fullArgument = magnitude / vt;
    const double w = wrightOmega(std::min(fullArgument, kMaxArgument), cache);
    const double xd = x;
    double g = xd * xd / 2.0 - vt * vt * (w * w / 2.0 + w);

    // Beyond the cap the transfer continues as x - sgn(x) Vt w with w held;
    // its antiderivative continues with that slope, so that the quotient
    // stays the mean of the transfer.
    if (fullArgument > kMaxArgument)
        g -= vt * w * (magnitude - kMaxArgument * vt);

    return static_cast<float>(g);
}

float stageTransfer(float x, double vt, double& cache)
{
    const double w = wrightOmega(std::min(std::abs(static_cast<double>(x)) / vt, kMaxArgument), cache);
    const float magnitude = static_cast<float>(vt * w);
    return x < 0.0f ? x + magnitude : x - magnitude;
}

float processStage(float x, float p, double vt, double& cache)
{
    const float a = stageAntiderivative(x, vt, cache);
    const float b = stageAntiderivative(p, vt, cache);
    const float mid = stageTransfer((p + x) * 0.5f, vt, cache);

    const float d = x - p;
    if (std::abs(d) < kSmallStep * std::max(static_cast<float>(vt), std::max(std::abs(x), std::abs(p))))
        return mid;

    return osmerin::regularisedQuotient(a - b, mid, d, kRegularisation);
}

} // namespace osmerin::diode
