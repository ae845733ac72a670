#pragma once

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

} // namespace osmerin::diode
