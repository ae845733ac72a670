#pragma once

#include "dsp/OversamplingFilter.h"

#include <array>
#include <utility>

namespace osmerin::dsp
{

// The triode curve f(u) = norm (tanh(g u + bias) - tanh(bias)) and its
// antiderivative; norm makes f(0) = 0 and f'(0) = 1.
struct TriodeFuncs
{
    static float logCosh(float v);
    static float curve(float u, float gain, float bias, float norm, float tanhBias);
    static float antiderivative(float u, float gain, float bias, float norm, float tanhBias, float lnCoshBias);
};

// One first-order antiderivative-anti-aliased stage of one channel.
template <typename Funcs>
struct ADAA1
{
    float prevInput = 0.0f;
    float gain = 1.0f;
    float bias = 0.0f;
    float norm = 1.0f;
    float tanhBias = 0.0f;
    float lnCoshBias = 0.0f;
    float prevAntiderivative = 0.0f; // F(prevInput) under the current voicing

    void configure(float newGain, float newBias);
    void clear();
    float process(float d);

    float curve(float u) const { return Funcs::curve(u, gain, bias, norm, tanhBias); }
    float antiderivative(float u) const { return Funcs::antiderivative(u, gain, bias, norm, tanhBias, lnCoshBias); }
};

// First stage of every master effects chain: supply sag, one or two triode
// stages at twice the host rate with per-stage DC blocking and a dry/wet mix,
// then a two-band tone stack with a style-dependent level.
class PostMixNonlinearChain
{
public:
    struct Voicing
    {
        float bias;
        float gain;
    };

    struct ToneStyle
    {
        float lowShelfHz;
        float highShelfHz;
        float levelDb;
    };

    // Indexed by "fxTubeType": 12AX7, 12AT7, 12AU7, EL34.
    static constexpr std::array<Voicing, 4> kVoicings { { { 0.25f, 6.0f }, { 0.18f, 4.5f }, { 0.10f, 3.0f }, { 0.30f, 5.5f } } };
    // Indexed by "fxToneStackStyle": Fender, Marshall, Mesa.
    static constexpr std::array<ToneStyle, 3> kToneStyles { { { 200.0f, 4000.0f, -6.0f }, { 100.0f, 5000.0f, 3.0f }, { 80.0f, 5500.0f, -9.0f } } };

    // The raw live values of the stage's thirteen parameters.
    struct Settings
    {
        float tubeDriveBypass = 1.0f;
        float tubeDrive = 0.45f;
        float tubeMix = 0.15f;
        float tubeStages = 0.0f;
        float tubeSag = 0.0f;
        float tubeType = 0.0f;
        float toneStackBypass = 1.0f;
        float toneStackStyle = 0.0f;
        float toneStackBass = 0.5f;
        float toneStackMid = 0.5f;
        float toneStackTreble = 0.5f;
        float cabBypass = 1.0f;
        float cabStyle = 0.0f;
    };

    void prepare(double sampleRate);
    void reset();
    void applySettings(const Settings& s);

    std::pair<float, float> process(float left, float right);

    float processChannel(float x, ADAA1<TriodeFuncs>& stage1, float& dc1Input, float& dc1Output,
                         ADAA1<TriodeFuncs>& stage2, float& dc2Input, float& dc2Output);

    bool isBypassed() const { return tubeBypass && toneStackBypass; }
    float getSagGain() const { return sagGain; }

    bool tubeBypass = true;
    bool toneStackBypass = true;
    bool secondStage = false;
    float drive = 0.45f;
    float mix = 0.15f;
    float sag = 0.0f;
    float cabinetBypass = 1.0f;
    float cabinetStyle = 0.0f;
    float dryGain = 1.0f;
    float wetGain = 0.0f;
    float styleLevel = 1.0f; // 10^(style dB / 20), after the tone stack
    double sampleRate = 48000.0;
    float dcCoefficient2x = 0.9987f;

private:
    struct TwoPole
    {
        float s1 = 0.0f;
        float s2 = 0.0f;
    };

    void setVoicing(float newDrive, float type);
    void computeToneStack(float style, float bass, float mid, float treble);
    float toneStack(float x, TwoPole& section1, TwoPole& section2) const;

    float cachedDrive = -1.0f;
    float cachedMix = -1.0f;
    float cachedType = -1.0f;
    float cachedStyle = -99.0f;
    float cachedBass = -99.0f;
    float cachedMid = -99.0f;
    float cachedTreble = -99.0f;
    // Section 1 {b0, b1, b2, a1, a2}, section 2 likewise, each over its a0.
    float tone[10] { 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f };

    OversamplingFilter oversamplers[2];
    ADAA1<TriodeFuncs> stages[4]; // stage 1 L, stage 1 R, stage 2 L, stage 2 R
    float dcStates[4][2] {};      // {previous input, previous output}, same order
    TwoPole toneStates[4];        // section 1 L, section 2 L, section 1 R, section 2 R
    float sagCoefficient = 0.0f;
    float sagEnvelope = 0.0f;
    float sagGain = 1.0f;
};

} // namespace osmerin::dsp
