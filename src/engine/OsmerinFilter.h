#pragma once

#include <array>
#include <cstdint>

// Per-voice stereo multimode filter: a trapezoidal state-variable filter
// (low-pass, high-pass, band-pass, low-pass gate), one or two cascaded
// stages, five characters that saturate the integrator inputs, and a small
// input section (pre-filter, bias, cutoff modulation by the input level).
class OsmerinFilter
{
public:
    enum class Mode : std::int32_t { LP = 0, HP = 1, BP = 2, LPG = 3 };
    enum class Character : std::int32_t { Clean = 0, Warm = 1, Bright = 2, Aggressive = 3, Vintage = 4 };

    struct SVFStage
    {
        float bandState = 0.0f;
        float lowState = 0.0f;
    };

    void prepare(float newSampleRate);
    void reset();

    void setCutoff(float hz);
    void setResonance(float r);
    void setCharacter(int c);
    void setKeyTrack(float amount, int newNote);

    // A new note takes its key-tracking factor at once.
    void snapKeyTrack() { keyTrackFactor = keyTrackTarget; }

    void processSample(float& left, float& right);
    float processStage(float x, SVFStage& stage);

    // The four sub-samples of a host sample in place: the same as four calls
    // of processSample in turn, the two channels in SIMD lanes.
    void processSubSamples(float (&left)[4], float (&right)[4]);

    // The coefficient update of a sample outside the gate mode: only when the
    // working cutoff or resonance moved past the thresholds.
    void updateIfMoved(float fc, float r);
    // The gate's coefficients of this sample are not the recorded pair's.
    void markGateCoefficients() { gateCoefficients = true; }

    void updateCoefficients(float fc, float r);

    Mode mode = Mode::LP;
    std::int32_t slope = 0;
    float cutoff = 20000.0f;
    float resonance = 0.0f;
    bool bypass = true;
    float sampleRate = 48000.0f;
    float drive = 0.0f;
    Character character = Character::Clean;
    float cutoffFM = 0.0f;
    bool preFilter = false;
    float bias = 0.0f;
    float note = 60.0f;
    float keyTrack = 1.0f;
    float keyTrackTarget = 1.0f;
    float keyTrackFactor = 1.0f;
    float keyTrackCoefficient = 0.99f;
    float cutoffScale = 1.0f;
    float onsetScale = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float a3 = 0.0f;
    float g = 1.0f;
    float k = 2.0f;
    float lastCutoff = 20000.0f;
    float lastResonance = 0.0f;
    float cutoffMod = 0.0f;
    float resonanceMod = 0.0f;
    std::array<SVFStage, 4> stages {};
    float follower = 0.0f;
    std::array<float, 2> highPassState {};
    std::array<float, 2> lowPassState {};
    float highPassCoefficient = 0.0f;
    float lowPassCoefficient = 0.0f;
    // The gate follower's rise and fall coefficients, fixed by the sample rate.
    float gateAttackCoefficient = 0.0f;
    float gateReleaseCoefficient = 0.0f;
    std::array<float, 2> dcOutput {};
    std::array<float, 2> dcPreviousInput {};

private:
    void updateAndRecord(float fc, float r);
    float processChannel(float x, SVFStage& first, SVFStage& second);
    float limitUndampedState(float s) const;

    // The gate computes its own coefficients each sample without recording
    // them; the next sample in another mode must then recompute.
    bool gateCoefficients = false;
    // Set by a preparation: the next setCutoff and setResonance take their
    // value even within the change thresholds, so a value that a glide left
    // just short of its target does not outlive the preparation.
    bool exactCutoff = false;
    bool exactResonance = false;
};
