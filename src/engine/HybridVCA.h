#pragma once

#include <array>
#include <cstdint>

// Per-voice, per-channel amplifier cell: a differential pair (Pade tanh with
// antiderivative anti-aliasing) driving an exponential output stage whose
// operating point the control sets, solved through the Wright omega function.
// It also carries the state of the voice's output DC blocker.
class HybridVCA
{
public:
    void prepare(double hostRate);
    void reset();

    // The control state of a fresh note: the operating point is recomputed on
    // the next sample and the DC blocker starts from rest.
    void resetControl();

    float processNonlinearCoreADAA(float x, float controlInput, float linearBlend);

    // Both cells of a voice follow one control: the pair steps it once and
    // the right cell takes the left cell's operating point, which is exactly
    // what its own step would give, since the two are reset and fed alike.
    static void processPair(HybridVCA& left, HybridVCA& right, float xL, float xR, float controlInput,
                            float linearBlend, float& yL, float& yR);

    // The four sub-samples of one host sample for both cells at once, equal to
    // four processPair calls in turn with the same control values, bit for
    // bit: its logarithms are the standard library's own, lane by lane.
    // linearGain receives, for each sub-sample, the small-signal gain
    // 0.995245039 q A h / (1 + h) + 0.001 of the left cell's operating point,
    // which the voice blends with.  yL and yR may be xL and xR.
    static void processPairSubSamples(HybridVCA& left, HybridVCA& right, const float (&xL)[4], const float (&xR)[4],
                                      float controlInput, float linearBlend, float (&yL)[4], float (&yR)[4],
                                      float (&linearGain)[4]);

    // How the voice mixes a pair's outputs y with its inputs x at the
    // small-signal gain g of the same sub-sample: with share b and level o,
    // (b y + (1 - b) g x) o where b < 1, y o otherwise.
    struct OutputBlend
    {
        float cellShare = 1.0f;
        float outputGain = 1.0f;
    };

    // processPairSubSamples followed by that mix, in place on l and r.
    static void amplifyPairSubSamples(HybridVCA& left, HybridVCA& right, float (&l)[4], float (&r)[4], float controlInput,
                                      float linearBlend, const OutputBlend& blend);

    // amplifyPairSubSamples on two host samples in turn, the second's inputs
    // in l1 and r1.
    static void amplifyPairSubSamplesTwice(HybridVCA& left, HybridVCA& right, float (&l0)[4], float (&r0)[4],
                                           float (&l1)[4], float (&r1)[4], const float (&controlInput)[2],
                                           const float (&linearBlend)[2], const OutputBlend (&blend)[2]);

    // omega(a) from the known pair omega(L) = h: one first-order step and two
    // Newton steps, or a converged solve when those do not reach the root.
    static float omegaFrom(float a, float knownArgument, float knownValue);

    // The right cell of a pair follows the left cell's control.
    void takeControlFrom(const HybridVCA& left) noexcept
    {
        control = left.control;
        lastControl = left.lastControl;
        operatingPoint = left.operatingPoint;
        operatingArgument = left.operatingArgument;
        outputScale = left.outputScale;
        outputOffset = left.outputOffset;
    }

    float gainScale = 0.826532602f;
    float bias = 0.0004f;
    float operatingArgument = 0.0f;
    float operatingPoint = 0.0f;
    float outputScale = 0.0f;
    float outputOffset = 0.0f;
    float lastControl = -1.0f;
    float control = 0.0f;
    float controlCoefficient = 0.0f;
    float dcBlockerPole = 0.9986f;
    float dcBlockerGain = 0.9993f;
    float dcBlockerX1 = 0.0f;
    float dcBlockerY1 = 0.0f;
    float previousInput = 0.0f;
    float previousAntiderivative = 0.0f;
    float linearFloor = 0.3f;
    std::int32_t distortionStages = 6;
    std::array<float, 8> distortionStates {};
    float distortionCoefficient = 1.0f;
    float sampleRate = 192000.0f;

private:
    // omegaFrom for two arguments that share the known pair.
    static void omegaPair(const float (&a)[2], float knownArgument, float knownValue, float (&w)[2]);
    void stepControl(float controlInput);
    float processCore(float x, float linearBlend);
    void recomputeOperatingPoint();
};
