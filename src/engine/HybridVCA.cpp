#include "engine/HybridVCA.h"
#include "dsp/Antiderivative.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr float kInputGain = 0.452384055f;
constexpr float kHalfInputGain = 0.226192027f;
constexpr float kTwoVt = 0.051704f;
constexpr float kPadeLimit = 2.3221853f;
constexpr float kOutputFactor = 2.2000003f;
constexpr float kInputBleed = 0.001f;

// Residual of w + ln w = a above which the three fixed steps have not
// arrived (far from the operating point, mostly below it, where the first
// step goes negative and the Newton steps run away).
constexpr float kOmegaResidual = 1.0e-3f;

// f(w) = w + ln w - a is concave, so a Newton step from w1 > 0 whose residual
// is r leaves |f(w2)| <= r^2 / (2 (1 - |r|)^2): at |r| <= 0.04 below 8.7e-4.
// The residual check then cannot fail and its logarithm is not needed.  Its
// own rounding stays far below the margin while |a| is moderate.
constexpr float kSettledResidual = 0.04f;
constexpr float kSettledArgumentLimit = 256.0f;
constexpr float kLogFloor = 1.0e-12f;

float pade(float v)
{
    if (v >= kPadeLimit)
        return 1.0f;
    if (v <= -kPadeLimit)
        return -1.0f;
    return v * (v * v + 15.0f) / (6.0f * v * v + 15.0f);
}

float padeAntiderivative(float v)
{
    const float a = std::abs(v);
    if (a >= kPadeLimit)
        return a - kPadeLimit + 1.64690769f;
    return v * v * 0.083333336f + 1.0416666f * std::log1p(0.4f * v * v);
}

float solveOmega(float a)
{
    // Newton on t + e^t = a with w = e^t: convex and increasing, so from a
    // start above the root the iterates fall monotonically onto it.
    const double target = a;
    double t = target < 1.0 ? target : std::log(target);
    for (int i = 0; i < 100; ++i)
    {
        const double et = std::exp(t);
        const double step = (t + et - target) / (1.0 + et);
        t -= step;
        if (std::abs(step) <= 1.0e-12 * std::max(1.0, std::abs(t)))
            break;
    }
    return static_cast<float>(std::exp(t));
}
} // namespace

float HybridVCA::omegaFrom(float a, float knownArgument, float knownValue)
{
    const float h = knownValue;
    float w = h + (a - knownArgument) * h / (1.0f + h);
    bool positive = w > 0.0f;
    float residual = 0.0f;
    bool unclamped = true;
    for (int i = 0; i < 2; ++i)
    {
        unclamped = w >= kLogFloor;
        residual = a - w - std::log(std::max(w, kLogFloor));
        w = w + residual * w / (1.0f + w);
        positive = positive && w > 0.0f;
    }

    if (positive && unclamped && std::abs(residual) <= kSettledResidual && std::abs(a) <= kSettledArgumentLimit)
        return w;
    if (!positive || !(std::abs(a - w - std::log(w)) <= kOmegaResidual))
        w = solveOmega(a);
    return w;
}

void HybridVCA::prepare(double hostRate)
{
    const float fs = static_cast<float>(4.0 * hostRate);
    sampleRate = fs;
    bias = 0.0004f;

    const float m = 0.001f;
    const float h = m / (1.02f - m);
    operatingPoint = h;
    operatingArgument = h + std::log(h);
    outputScale = 1.02f / gainScale;
    const float u0 = bias / kTwoVt;
    outputOffset = outputScale * (omegaFrom(operatingArgument + kOutputFactor * gainScale * pade(u0), operatingArgument, h) - h);
    previousAntiderivative = padeAntiderivative(u0) / kInputGain;

    controlCoefficient = 1.0f - std::exp(-1000.0f * std::numbers::pi_v<float> / fs);
    distortionCoefficient = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 11000.0f / fs);

    dcBlockerPole = 1.0f - 113.097336f / static_cast<float>(hostRate);
    dcBlockerGain = (1.0f + dcBlockerPole) / 2.0f;
    // The operating point above is a placeholder; the next sample computes
    // the one of the current control, even when that control holds still.
    lastControl = -1.0f;
}

void HybridVCA::reset()
{
    resetControl();
    previousInput = 0.0f;
    previousAntiderivative = padeAntiderivative(bias / kTwoVt) / kInputGain;
    distortionStates.fill(0.0f);
}

void HybridVCA::resetControl()
{
    lastControl = -1.0f;
    control = 0.0f;
    dcBlockerX1 = 0.0f;
    dcBlockerY1 = 0.0f;
}

void HybridVCA::recomputeOperatingPoint()
{
    const float c = std::clamp(control, 0.0f, 1.0f);
    const float m = std::max(0.001f, c);
    const float h = m / (1.02f - m);
    operatingPoint = h;
    operatingArgument = std::log(std::max(h, 1.0e-12f)) + h;
    outputScale = (1.02f * c / m) / gainScale;
    const float u0 = bias / kTwoVt;
    const float p0 = kOutputFactor * pade(u0);
    const float w = omegaFrom(operatingArgument + gainScale * p0, operatingArgument, h);
    outputOffset = outputScale * (w - h);
    lastControl = control;
}

float HybridVCA::processNonlinearCoreADAA(float x, float controlInput, float linearBlend)
{
    stepControl(controlInput);
    return processCore(x, linearBlend);
}

void HybridVCA::processPair(HybridVCA& left, HybridVCA& right, float xL, float xR, float controlInput,
                            float linearBlend, float& yL, float& yR)
{
    left.stepControl(controlInput);
    right.control = left.control;
    right.lastControl = left.lastControl;
    right.operatingPoint = left.operatingPoint;
    right.operatingArgument = left.operatingArgument;
    right.outputScale = left.outputScale;
    right.outputOffset = left.outputOffset;

    // The two channels run side by side, each with exactly the operations of
    // processCore: interleaving their dependency chains is what saves time.
    HybridVCA* cells[2] { &left, &right };
    const float x[2] { xL, xR };
    float v[2], core[2], a[2], w[2];
    for (int c = 0; c < 2; ++c)
    {
        auto& cell = *cells[c];
        const float u0 = cell.bias / kTwoVt;
        v[c] = kInputGain * x[c] + u0;
        const float antiderivative = padeAntiderivative(v[c]) / kInputGain;
        const float mid = pade(kHalfInputGain * (cell.previousInput + x[c]) + u0);
        const float d = x[c] - cell.previousInput;
        const float y = osmerin::regularisedQuotient(antiderivative - cell.previousAntiderivative, mid, d);
        cell.previousInput = x[c];
        cell.previousAntiderivative = antiderivative;
        const float beta = std::clamp(cell.linearFloor + (1.0f - cell.linearFloor) * linearBlend, 0.0f, 1.0f);
        core[c] = y + beta * (v[c] - y);
    }

    float residue[2] { core[0] - v[0], core[1] - v[1] };
    const int stagesL = std::clamp(left.distortionStages, 0, static_cast<std::int32_t>(left.distortionStates.size()));
    const int stagesR = std::clamp(right.distortionStages, 0, static_cast<std::int32_t>(right.distortionStates.size()));
    const int shared = std::min(stagesL, stagesR);
    for (int i = 0; i < shared; ++i)
        for (int c = 0; c < 2; ++c)
        {
            auto& st = cells[c]->distortionStates[static_cast<std::size_t>(i)];
            st += (residue[c] - st) * cells[c]->distortionCoefficient;
            residue[c] = st;
        }
    for (int c = 0; c < 2; ++c)
    {
        const int stages = c == 0 ? stagesL : stagesR;
        for (int i = shared; i < stages; ++i)
        {
            auto& st = cells[c]->distortionStates[static_cast<std::size_t>(i)];
            st += (residue[c] - st) * cells[c]->distortionCoefficient;
            residue[c] = st;
        }
        core[c] = v[c] + residue[c];
        a[c] = kOutputFactor * cells[c]->gainScale * core[c] + cells[c]->operatingArgument;
    }

    omegaPair(a, left.operatingArgument, left.operatingPoint, w);

    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        const auto& cell = *cells[c];
        out[c] = (w[c] - cell.operatingPoint) * cell.outputScale - cell.outputOffset + kInputBleed * x[c];
    }
    yL = out[0];
    yR = out[1];
}

void HybridVCA::omegaPair(const float (&a)[2], float knownArgument, float knownValue, float (&w)[2])
{
    const float h = knownValue;
    bool positive[2], unclamped[2] { true, true };
    float residual[2] { 0.0f, 0.0f };
    for (int c = 0; c < 2; ++c)
    {
        w[c] = h + (a[c] - knownArgument) * h / (1.0f + h);
        positive[c] = w[c] > 0.0f;
    }
    for (int i = 0; i < 2; ++i)
    {
        float lg[2];
        for (int c = 0; c < 2; ++c)
        {
            unclamped[c] = w[c] >= kLogFloor;
            lg[c] = std::log(std::max(w[c], kLogFloor));
        }
        for (int c = 0; c < 2; ++c)
        {
            residual[c] = a[c] - w[c] - lg[c];
            w[c] = w[c] + residual[c] * w[c] / (1.0f + w[c]);
            positive[c] = positive[c] && w[c] > 0.0f;
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        if (positive[c] && unclamped[c] && std::abs(residual[c]) <= kSettledResidual
            && std::abs(a[c]) <= kSettledArgumentLimit)
            continue;
        if (! positive[c] || ! (std::abs(a[c] - w[c] - std::log(w[c])) <= kOmegaResidual))
            w[c] = solveOmega(a[c]);
    }
}

void HybridVCA::stepControl(float controlInput)
{
    control += (controlInput - control) * controlCoefficient;
    if (std::abs(control - lastControl) > 1.0e-6f)
        recomputeOperatingPoint();
}

float HybridVCA::processCore(float x, float linearBlend)
{
    const float u0 = bias / kTwoVt;
    const float v = kInputGain * x + u0;

    const float antiderivative = padeAntiderivative(v) / kInputGain;
    const float mid = pade(kHalfInputGain * (previousInput + x) + u0);
    const float d = x - previousInput;
    // A constant input at 10 gave 0.954, not 1, when m e was added to the
    // antiderivative itself.
    const float y = osmerin::regularisedQuotient(antiderivative - previousAntiderivative, mid, d);
    previousInput = x;
    previousAntiderivative = antiderivative;

    const float beta = std::clamp(linearFloor + (1.0f - linearFloor) * linearBlend, 0.0f, 1.0f);
    float core = y + beta * (v - y);

    // Only the distortion residue is band-limited; the linear part passes.
    float residue = core - v;
    const int stages = std::clamp(distortionStages, 0, static_cast<std::int32_t>(distortionStates.size()));
    for (int i = 0; i < stages; ++i)
    {
        auto& s = distortionStates[static_cast<std::size_t>(i)];
        s += (residue - s) * distortionCoefficient;
        residue = s;
    }
    core = v + residue;

    const float a = kOutputFactor * gainScale * core + operatingArgument;
    const float w = omegaFrom(a, operatingArgument, operatingPoint);
    const float out = (w - operatingPoint) * outputScale - outputOffset;
    return out + kInputBleed * x;
}
