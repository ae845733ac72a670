#pragma once

#include "dsp/OversamplingFilter.h"

#include <array>
#include <cstdint>
#include <utility>

namespace osmerin::dsp
{

// Last stage of every master effects chain: a tape machine with wow and
// flutter, Jiles-Atherton hysteresis at four times the host rate, head bump,
// level-dependent high-frequency loss, hiss and a dry/wet mix.
class PostMixTapeSaturation
{
public:
    struct JaChannelState
    {
        float magnetisation = 0.0f;
        float previousField = 0.0f;
        OversamplingFilter up2x;   // 1x to 2x
        OversamplingFilter up4x;   // 2x to 4x
        OversamplingFilter down2x; // 4x to 2x
        OversamplingFilter down1x; // 2x to 1x
    };

    struct LpChannelState
    {
        float envelope = 0.0f;
        float state = 0.0f;
    };

    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float z1 = 0.0f, z2 = 0.0f;

        float process(float x)
        {
            const float y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    struct Formulation
    {
        const char* label;
        float ms;
        float a;
        float c;
        float maxCutoffHz;
        float cutoffFloorHz;
        float envelopeSeconds;
    };

    static const std::array<Formulation, 3> kTapeFormulations;

    static constexpr float kAlpha = 0.0016f;
    static constexpr float kPinning = 0.47875f;
    static constexpr int kDelayLength = 4096;

    // The raw live values of the stage's fourteen parameters.
    struct Settings
    {
        float bypass = 1.0f;
        float drive = 0.5f;
        float mix = 0.25f;
        float hfLoss = 0.4f;
        float wowDepth = 0.0f;
        float wowRate = 0.25f;
        float flutterDepth = 0.0f;
        float flutterRate = 0.3f;
        float headBump = 0.0f;
        float speed = 1.0f;
        float hiss = 0.0f;
        float bias = 0.0f;
        float formulation = 1.0f;
    };

    void prepare(double sampleRate);
    void reset();
    void applySettings(const Settings& s);
    void updateSpeedDerived();

    std::pair<float, float> process(float left, float right);

    bool bypass = true;
    float drive = 0.5f;
    float mix = 0.25f;
    float hfLoss = 0.4f;
    double sampleRate = 48000.0;
    int formulationIndex = 1;
    float wowDepth = 0.0f;
    float wowRate = 0.25f;
    float flutterDepth = 0.0f;
    float flutterRate = 0.3f;
    float headBump = 0.0f;
    float speed = 1.0f;
    float hiss = 0.0f;
    float bias = 0.0f;
    float formulation = 1.0f;

    // Values derived once per block, read by tests and the editor alike.
    float upperCutoff = 16000.0f;
    float lowerCutoff = 5000.0f;
    float hissLevel = 0.0f;
    bool headBumpOn = false;
    float headBumpHz = 0.0f;
    float headBumpDb = 0.0f;

private:
    void loadFormulation();
    void computeHeadBumpCoeffs(int speedIndex);
    float channelProcess(int channel, float x, float u);
    double rate() const { return sampleRate > 0.0 ? sampleRate : 48000.0; }

    JaChannelState hysteresis[2];
    LpChannelState lowPass[2];
    float delayLines[2][kDelayLength] {};
    int writeIndex[2] {};
    float dcStates[2][2] {};
    double wowPhase1 = 0.0;
    double wowPhase2 = 0.0;
    double flutterPhase = 0.0;
    std::uint32_t wowRandomState = 0xdeadbeefu;
    std::int32_t wowCounter = 0;
    float wowRandom = 1.0f;
    float dcCoefficient = 1.0f - 94.2477798f / 48000.0f;
    Biquad headBumpFilters[2];
    std::uint32_t hissRandomState = 0xcafed00du;
    float hissLowPass[2] {};
    float hissLowPassCoefficient = 0.0f;
    float ms = 1.025f;
    float a = 0.34f;
    float c = 0.538f;
    float maxCutoff = 16000.0f;
    float cutoffFloor = 5000.0f;
    float envelopeCoefficient = 0.998610973f;

    // Per-block values of the per-sample path.
    double wowBaseHz = 0.0; // 4.5^rate - 1, before the random rate factor
    double flutterHz = 0.0;
    float fieldGain = 1.0f;
    float dryGain = 1.0f;
    float wetGain = 0.0f;
};

} // namespace osmerin::dsp
