#include "engine/WaveFolder.h"
#include "dsp/Antiderivative.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDriveExponent = 2.995732f; // ln 20
constexpr float kSmallStep = 0.001f;

} // namespace

void WaveFolder::prepare(double hostRate)
{
    strikeDepth = 1.0f;
    strikeAttackStep = 10000.0f;
    strikeDecay = static_cast<float>(std::exp(-4.605 / (0.15 * hostRate)));

    // Designed for twice the host rate while the folder runs at four times
    // it: the corner sits near 2652 Hz at every host rate.
    const double t = std::tan(8331.5037173201308 / (4.0 * hostRate));
    lowpassA1 = static_cast<float>((t - 1.0) / (t + 1.0));
    lowpassB = static_cast<float>(t / (t + 1.0));

    reset();
}

void WaveFolder::reset()
{
    buchla.reset();
    serge.reset();
    sergeHistory.fill(0.0f);
    lockhart.reset();
    lockhartHistory.fill(0.0f);
    bentHistory = 0.0f;
    waveMultHistory = 0.0f;
    clipHistory = 0.0f;
    strikeState = StrikeState::Idle;
    strikeLevel = 0.0f;
    lowpassX1 = 0.0f;
    lowpassY1 = 0.0f;
    lastDrive = -1.0f;
}

void WaveFolder::triggerStrike()
{
    if (strike && std::abs(strikeDepth) > 0.001f)
    {
        strikeState = StrikeState::Attack;
        strikeLevel = 0.0f;
    }
}

float WaveFolder::processActive(float x)
{
    const float d = std::clamp(drive + driveMod, 0.0f, 1.0f);
    if (std::abs(d - lastDrive) > 1.0e-5f)
    {
        driveGain = std::exp(kDriveExponent * d);
        lastDrive = d;
    }
    const float effectiveFold = std::clamp(fold + foldMod, 0.0f, 1.0f);
    const float effectiveSymmetry = std::clamp(symmetry + symmetryMod, -1.0f, 1.0f);
    const float effectiveBend = std::clamp(bend + bendMod, -1.0f, 1.0f);
    const float effectiveShape = std::clamp(shape + shapeMod, 0.0f, 1.0f);
    const float effectiveMultiples = std::clamp(multiples + multiplesMod, 1.0f, 9.0f);
    const float effectiveFoldLevel = std::clamp(foldLevel + foldLevelMod, 0.1f, 1.0f);
    const float effectiveHarmonics = std::clamp(harmonics + harmonicsMod, 0.0f, 1.0f);

    float gain = driveGain;
    if (strike)
    {
        if (strikeState == StrikeState::Attack)
        {
            strikeLevel += strikeAttackStep;
            if (strikeLevel >= 1.0f)
            {
                strikeLevel = 1.0f;
                strikeState = StrikeState::Decay;
            }
        }
        else if (strikeState == StrikeState::Decay)
        {
            strikeLevel *= strikeDecay;
            if (strikeLevel < 0.001f)
            {
                strikeLevel = 0.0f;
                strikeState = StrikeState::Idle;
            }
        }
        if (strikeState != StrikeState::Idle)
            gain = driveGain * (1.0f + 4.0f * strikeLevel * strikeDepth);
    }

    const float u = gain * x + effectiveSymmetry;

    float y;
    switch (topology)
    {
        case Topology::Buchla:
            y = buchla.process(u);
            if (outputLPF)
            {
                const float out = lowpassB * (y + lowpassX1) - lowpassA1 * lowpassY1;
                lowpassX1 = y;
                lowpassY1 = out;
                y = out;
            }
            break;
        case Topology::Serge:
            y = subVariant == 0 ? serge.process(u, sergeHistory) : lockhart.process(u, lockhartHistory);
            break;
        case Topology::Bent:
            bent.bend = effectiveBend;
            bent.shape = effectiveShape;
            y = processBent(u);
            break;
        default:
            y = processWaveMult(u, effectiveMultiples, effectiveFoldLevel, effectiveHarmonics, effectiveSymmetry);
            break;
    }

    const float c = outputClip(y);
    return x + effectiveFold * (c - x);
}

float WaveFolder::processBent(float u)
{
    const float p = bentHistory;
    const float a = bent.F1Bent(u);
    const float b = bent.F1Bent(p);
    // The midpoint slope analytically: a central difference over 1e-4 divides
    // the rounding of F (a sum of terms up to 100 times larger than F itself)
    // by 2e-4, a quarter of the output at a drive of 10.
    const float m = bent.slope((p + u) * 0.5f);
    const float d = u - p;
    bentHistory = u;
    // F grows as 2.5 u^2 (0.1 u^3 bent), so its rounding divided by a small
    // step swamped the output of slow sines; the midpoint slope takes over
    // below a step of 0.001 of the inputs' magnitude, as in the other stages.
    if (std::abs(d) < kSmallStep * std::max(1.0f, std::max(std::abs(u), std::abs(p))))
        return m;
    return osmerin::regularisedQuotient(a - b, m, d);
}

float WaveFolder::processWaveMult(float u, float effectiveMultiples, float effectiveFoldLevel, float effectiveHarmonics,
                                  float effectiveSymmetry)
{
    const float clampedMultiples = std::clamp(effectiveMultiples, 1.0f, 4.0f);
    const float clampedFoldLevel = std::max(effectiveFoldLevel, 0.1f);
    const float clampedHarmonics = std::max(effectiveHarmonics, 0.0f);
    const float clampedSymmetry = std::max(effectiveSymmetry, -1.0f);

    const float v = u * clampedMultiples;
    const float upper = clampedFoldLevel + clampedSymmetry / 2.0f;
    const float lower = clampedFoldLevel - clampedSymmetry / 2.0f;
    const float period = upper + lower;

    auto antiderivative = [&](float value) {
        const float shifted = value + lower;
        const float k = std::floor(shifted / (2.0f * period));
        const float w = shifted - 2.0f * period * k;
        const float g = w < period ? w * w / 2.0f - lower * w
                                   : period * period / 2.0f - lower * period + upper * (w - period) - (w - period) * (w - period) / 2.0f;
        return k * (upper - lower) * period + g;
    };

    const float p = waveMultHistory;
    const float d = v - p;
    float y;
    // The antiderivative grows with the number of folds crossed; its rounding
    // divided by a step of 1e-5 put the output 75 % of its range outside it,
    // so the quotient needs a step of 0.001 of the inputs' magnitude.
    if (std::abs(d) > kSmallStep * std::max(1.0f, std::max(std::abs(v), std::abs(p))))
    {
        y = (antiderivative(v) - antiderivative(p)) / d;
    }
    else
    {
        const float r = (p + v) / 2.0f + lower;
        const float n = std::floor(r / period);
        const float w = r - n * period;
        const bool odd = std::fmod(n, 2.0f) != 0.0f;
        y = odd ? upper - w : w - lower;
    }
    waveMultHistory = v;

    if (clampedHarmonics > 0.01f)
    {
        const float bump = 0.3f * clampedHarmonics * std::exp(-8.0f * std::min(std::abs(v + lower), std::abs(v - upper)));
        y += y > clampedSymmetry / 2.0f ? bump : -bump;
    }
    return y;
}

float WaveFolder::outputClip(float y)
{
    const float q = clipHistory;
    const float d = y - q;
    const float m = std::tanh((y + q) / 2.0f);
    float c;
    // A step below 0.001 of the inputs' magnitude takes the midpoint: above
    // it the rounding of ln cosh divided by the step stays near 1e-4, below
    // it (with only |d * m| < 1e-7 as the rule) the clip overshot 1 by 2 %.
    if (std::abs(d) < kSmallStep * std::max(1.0f, std::max(std::abs(y), std::abs(q))))
    {
        c = m;
    }
    else
    {
        c = osmerin::regularisedQuotient(osmerin::lnCosh(y) - osmerin::lnCosh(q), m, d);
    }
    clipHistory = y;
    return c;
}
