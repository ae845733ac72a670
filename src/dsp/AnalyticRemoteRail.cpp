#include "dsp/AnalyticRemoteRail.h"

#include <cmath>

namespace osmerin::dsp
{

namespace
{
constexpr double kLn2 = 0.6931471805599453;
constexpr double kMidpointTolerance = 1e-9;

// ln cosh(l) for l >= 0 without overflowing cosh.
double logCosh(double l)
{
    return l + std::log1p(std::exp(-2.0 * l)) - kLn2;
}
} // namespace

double AnalyticRemoteRail::curve(double x) const
{
    const double a = std::abs(x);
    if (a <= threshold)
        return x;
    const double span = ceiling - threshold;
    const double y = threshold + span * std::tanh((a - threshold) / span);
    return x < 0.0 ? -y : y;
}

double AnalyticRemoteRail::antiderivative(double u) const
{
    if (u <= threshold)
        return 0.5 * u * u;
    const double span = ceiling - threshold;
    return 0.5 * threshold * threshold + threshold * (u - threshold)
         + span * span * logCosh((u - threshold) / span);
}

double AnalyticRemoteRail::process(double x)
{
    if (! std::isfinite(x))
        x = 0.0;
    const double a = std::abs(x);
    const double e = std::abs(previousInput);

    if (a <= threshold && e <= threshold)
    {
        previousInput = x;
        return x;
    }

    const double step = x - previousInput;
    const double mid = 0.5 * (x + previousInput);
    double y;
    if (std::abs(step) <= (1.0 + std::abs(mid)) * kMidpointTolerance)
        y = curve(mid);
    else
        y = (antiderivative(a) - antiderivative(e)) / step;
    // The quotient is a mean of the curve, so it lies inside the ceiling; at
    // large inputs cancellation could push it a few ulps past.
    y = y > ceiling ? ceiling : (y < -ceiling ? -ceiling : y);

    previousInput = x;
    return std::isfinite(y) ? y : 0.0;
}

} // namespace osmerin::dsp
