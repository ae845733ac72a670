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

// ln cosh, continued by its asymptote where cosh would overflow.  Stays on
// libm: the quotients below divide its rounding error (up to an ulp of
// cosh v near 1) by steps as small as 1e-5, so any other rounding, even the
// exact one, changes the output by more than the engine's renders allow.
inline float lnCosh(float v) noexcept
{
    const float a = std::abs(v);
    return a <= 10.0f ? std::log(std::cosh(v)) : a - 0.693147182f;
}

// tanh with first-order antiderivative anti-aliasing; a step too small for
// the quotient takes the midpoint value. The voice's ring modulators run it
// in lanes with the library's own tanh and ln cosh, bit for bit, so the
// midpoint stays the library's tanh here too.
inline float tanhAntiderivativeStep(float x, float previous) noexcept
{
    const float d = x - previous;
    const float m = std::tanh((x + previous) * 0.5f);
    if (std::abs(d) < 0.001f && std::abs(d * m) < 1.0e-7f)
        return m;
    return regularisedQuotient(lnCosh(x) - lnCosh(previous), m, d);
}

} // namespace osmerin
