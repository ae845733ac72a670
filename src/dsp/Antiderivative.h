#pragma once

#include <cmath>

namespace osmerin
{

// The first-order antiderivative step, dF / d with d = x - previous input,
// regularised to (m e + dF) / (d + e), e = epsilon with the sign of d, so a
// vanishing step tends to the midpoint value m instead of 0 / 0.  The
// difference dF is taken before the sum: added to F itself, m e is rounded
// away.
inline float regularisedQuotient(float antiderivativeDifference, float mid, float step,
                                 float epsilon = 1.0e-5f) noexcept
{
    const float e = std::copysign(epsilon, step);
    return (mid * e + antiderivativeDifference) / (step + e);
}

} // namespace osmerin
