#pragma once

#include "engine/EngineParams.h"
#include "engine/OsmerinEnvelope.h"
#include "engine/VoiceTypes.h"

#include <array>
#include <atomic>
#include <cmath>

// One of the engine's twelve voices: three oscillator slots through folders,
// filters and amplifier cells at four times the host rate.
class OsmerinVoice
{
public:
    OsmerinVoice() = default;
    ~OsmerinVoice() = default;

    void prepare(double hostSampleRate);
    void noteOn(int newNote, float newVelocity, int glideFromNote, bool retrigger);
    void noteOff();
    void forceStop();
    void beginFadeOut();
    void renderBlock(float* left, float* right, int numSamples);

    void updateParams(const std::array<OscSlotParams, 3>& slots,
                      std::atomic<float>* ampAttack, std::atomic<float>* ampDecay,
                      std::atomic<float>* ampSustain, std::atomic<float>* ampRelease,
                      std::atomic<float>* env1Mode, std::atomic<float>* env1Curve);
    void updateWaveFolderParams(const WaveFolderParams* folders);
    void updateFilterParams(const FilterParams* filters);
    void updateEnvParams(const EnvParams* envelopes);
    void updateLFOParams(const LFOParams* lfos, double bpm);

    // Raw values that also become the targets of their smoothers.
    void setVoiceSum(float level, float width);
    void setAnalogDrive(float drive);

    bool active = false;
    int note = -1;
    float velocity = 0.0f;
    float level = 0.0f;
    OsmerinEnvelope ampEnvelope;
    double sampleRate = 44100.0;
    int voiceIndex = 0;
    int glideMode = 0;
    int glideCurve = 0;
    float glideTime = 0.0f;
    float unisonPhase = 0.0f;
    VoiceTolerances tolerances;
    float toleranceGain = 1.0f;
    float pitchBend = 0.0f;
    float programGain = 1.0f;
    float analogDrive = 1.0f;
    float voiceSumLevel = 0.35f;
    float voiceSumWidth = 1.0f;
    std::array<ModRoute, 24> modRoutes {};
    int interFilterSatType = 0;
    float noiseFloorDb = -90.0f;
    float noiseFloorGain = 3.1622776e-05f;
    bool fading = false;
    bool programFade = false;
    bool stopRequested = false;
    float fadeGain = 1.0f;
    float fadeCoefficient = 0.0f;
    float fadeMs = 3.0f;
    std::array<bool, 3> slotPhaseReset { true, true, true };
};
