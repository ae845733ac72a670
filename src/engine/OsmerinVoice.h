#pragma once

#include "engine/EngineParams.h"
#include "engine/HybridVCA.h"
#include "engine/InterFilterADAA.h"
#include "engine/ModulationMatrix.h"
#include "engine/OscillatorSlot.h"
#include "engine/OsmerinEnvelope.h"
#include "engine/OsmerinFilter.h"
#include "engine/OsmerinLFO.h"
#include "engine/SharedCurveADAA.h"
#include "engine/VoiceLanes.h"
#include "engine/VoiceTypes.h"
#include "engine/WaveFolder.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// One of the engine's twelve voices: three oscillator slots, saturated and
// summed, through wavefolders A and B, the drive saturator, filter A, the
// inter-filter saturator, filter B, the noise floor, the amplifier cells and
// the width stage at four times the host rate; then decimated, de-clicked and
// added into the block. Envelopes, LFOs, the matrix and the parameter
// smoothers run once per host sample.
class OsmerinVoice
{
public:
    static constexpr int kNumSlots = 3;
    static constexpr int kSubSamples = OscillatorSlot::kSubSamples;
    static constexpr int kNumLfos = 8;
    static constexpr int kNumSmoothers = 39;
    static constexpr int kTailFadeLength = 1024;
    static constexpr int kRetriggerFadeLength = 424;
    static constexpr int kPitchFadeLength = 128;
    static constexpr int kFilterPrimeSamples = 128;

    // Smoother indices: six per slot, then the filters, folders and the sum.
    static constexpr int kSlotSmoothers = 0;   // 6s + {level, pan, stereo width, FM depth, PWM depth, shape morph}
    static constexpr int kFilterSmoothers = 18; // 18 + 4f + {cutoff, resonance, drive, bias}
    static constexpr int kFolderSmoothers = 26; // 26 + 5x + {drive, fold, symmetry, bend, shape}
    static constexpr int kSumLevelSmoother = 36;
    static constexpr int kSumWidthSmoother = 37;
    static constexpr int kDriveSmoother = 38;

    struct ParamSmoother
    {
        float current = 0.0f;
        float target = 0.0f;
        float coefficient = 1.0f;
    };

    // One stage of the 4:1 decimator for one channel: a ninth-order elliptic
    // low-pass as five transposed direct-form sections.
    struct DecimatorStage
    {
        float s[10] {};
    };

    OsmerinVoice();
    ~OsmerinVoice() = default;

    OsmerinVoice(const OsmerinVoice&) = delete;
    OsmerinVoice& operator=(const OsmerinVoice&) = delete;

    void prepare(double hostSampleRate);
    void noteOn(int newNote, float newVelocity, int glideFromNote, bool retrigger);
    void noteOff();
    void forceStop();
    void beginFadeOut();
    void renderBlock(float* left, float* right, int numSamples);
    // The same with modRoutes already compiled by the caller.
    void renderBlock(float* left, float* right, int numSamples, const osmerin::modmatrix::CompiledRoutes& routes);

    void updateParams(const std::array<OscSlotParams, 3>& slotParams, std::atomic<float>* attack,
                      std::atomic<float>* decay, std::atomic<float>* sustain, std::atomic<float>* release,
                      std::atomic<float>* mode, std::atomic<float>* curve);
    void updateWaveFolderParams(const WaveFolderParams* folderParams);
    void updateFilterParams(const FilterParams* filterParams);
    void updateEnvParams(const EnvParams* envelopes);
    void updateLFOParams(const LFOParams* lfoParams, double bpm);

    // Raw values that also become the targets of their smoothers.
    void setVoiceSum(float sumLevel, float sumWidth);
    void setAnalogDrive(float drive);

    // Drive curves come from the engine's pool, shared by all its voices;
    // until one is given the voice uses a small pool of its own. Message
    // thread only (it may allocate the voice's own pool).
    void setCurveCache(BezierCurveCache* cache);

    // Voices rendered side by side must not change the shared pool, so the
    // curves a voice will switch to in its next numSamples (at most
    // kMaxPlannedSamples) are taken from the pool beforehand, one voice after
    // another; the next renderBlock calls, of that many samples in all, use
    // them in turn. renderBlock plans for itself when nothing is planned.
    void planDriveCurves(int numSamples) noexcept;
    // Two of the engine's sub-blocks, so that the voices of both can be
    // rendered in one run of the worker pool.
    static constexpr int kMaxPlannedSamples = 32;

    // What a host sample's output stage needs of its control path: the four
    // sub-samples into the amplifier (then out of it) and the control values
    // of that sample, held so that a second control path may run first.
    struct HostStep
    {
        float left[kSubSamples] {};
        float right[kSubSamples] {};
        float envelope = 0.0f;
        float ampFade = 0.0f;
        float vcaBlend = 0.0f;
        float width = 1.0f;
        float rise = 1.0f;
        float onset = 1.0f;
        bool envelopeEnded = false;
    };

    // The two halves of the oversampled chain for the four sub-samples of a
    // host sample, up to the amplifier: slots to the sum in chainInput, and,
    // after the folders, the drive saturator to the noise floor into step.
    void beginBatchedOversample();
    void finishBatchedOversample(HostStep& step) noexcept;

    static float stepDecimator(DecimatorStage& stage, float x) noexcept;

    // Members the engine and the processor read or write.
    bool active = false;
    int note = -1;
    float velocity = 0.0f;
    float level = 0.0f;
    double sampleRate = 44100.0;
    int voiceIndex = 0;

    std::array<OscillatorSlot, kNumSlots> slots;
    // Folder A left, folder A right, folder B left, folder B right.
    std::array<WaveFolder, 4> folders {};
    std::array<OsmerinFilter, 2> filters {};
    DecimatorStage decimatorStages[2][2] {};
    std::array<SharedCurveADAA, 2> oscSumSaturators {};
    std::array<SharedCurveADAA, 2> driveSaturators {};
    InterFilterADAA interFilterSaturators[2];

    OsmerinEnvelope ampEnvelope;
    std::array<OsmerinEnvelope, 3> modEnvelopes {};

    float fmSourceBuffer[kNumSlots][4] {};
    float pwmSourceValue[kNumSlots] {};
    float ringSourceValue[kNumSlots] {};

    float currentNote = 60.0f;
    float targetNote = 60.0f;
    float glideCoefficient = 1.0f;
    int glideMode = 0;
    int glideCurve = 0;
    float glideTime = 0.0f;
    float glideRate = 0.0f;
    bool glideActive = false;
    std::uint32_t noteSeed = 0;

    float unisonPhase = 0.0f;
    float voiceSumLevel = 0.35f;
    float voiceSumWidth = 1.0f;
    std::array<ModRoute, osmerin::modmatrix::kNumRoutes> modRoutes {};
    int interFilterSatType = 0;

    std::array<HybridVCA, 2> amplifiers {};
    std::array<OsmerinLFO, kNumLfos> lfos {};

    std::uint32_t noiseState = 1;
    float noiseRate = 48000.0f;
    float pinkState[7] {};

    float noiseFloorDb = -90.0f;
    float noiseFloorGain = 3.1622776e-05f;
    VoiceTolerances tolerances;
    float toleranceGain = 1.0f;
    float programGain = 1.0f;
    float analogDrive = 1.0f;
    float pitchBend = 0.0f;

    // Output stage.
    int tailFadeRemaining = 0;
    float offsetHold[2] {};
    float offsetHoldDecay = 0.0f;
    float retriggerHold[2] {};
    float previousOutput[2] {};
    int retriggerFadeLength = kRetriggerFadeLength;
    int retriggerFadeRemaining = 0;
    int ampFadeLength = 0;
    int ampFadeRemaining = 0;
    int gainOnsetLength = 0;
    int gainOnsetRemaining = 0;
    float gainOnsetStart = 0.4f;

    bool fading = false;
    bool programFade = false;
    bool stopRequested = false;
    float fadeGain = 1.0f;
    float fadeCoefficient = 0.0f;
    float fadeMs = 3.0f;

    float tailFadeThreshold = 0.01f;
    bool tailFadeArmed = false;
    // Set by noteOff until the next note: the amplitude envelope then stops
    // cycling in function-generator mode so that the voice can end.
    bool released = false;

    std::array<ParamSmoother, kNumSmoothers> smoothers {};

    // Control path.
    float lastDriveConfigured = -1.0f;
    float lastDriveCurve = -1.0f;
    InterFilterSatType configuredInterFilterType = InterFilterSatType::Off;
    OscillatorSlot::OversampledOutput slotOutputs[kNumSlots] {};
    float lfoOutputs[kNumLfos] {};
    int pitchFadeRemaining = 0;
    float pitchFadeFrom = 60.0f;
    float pitchFadeTo = 60.0f;
    int cutoffOnsetRemaining = 0;
    int cutoffOnsetLength = 1;
    float cutoffOnsetLog = -1.27296568f;
    float lastAmpLevel = 0.0f;
    float ringLastInput[kNumSlots] {};

    // Control values handed to the four sub-samples; the others travel in
    // the host sample's step.
    float noiseLevel = 0.0f;
    float foldWet = 0.0f;
    float chainInput[2][kSubSamples] {};
    float subSampleLeft[kSubSamples] {};
    float subSampleRight[kSubSamples] {};

private:
    void resetNoise() noexcept;
    void clearCrossModulation() noexcept;
    void primeFilters() noexcept;
    void switchDriveCurves(const DriveCurves* next) noexcept;
    float stepSmoother(int index, bool& moving) noexcept;

    // The stages of renderBlock, in the order it runs them.
    void followPitchBend() noexcept;
    bool anySmootherMoving() const noexcept;
    void followAnalogDrive(int sample) noexcept;
    void stepWidthSmoother(bool smoothing, HostStep& step) noexcept;
    void stepSlotSmoothers() noexcept;
    void stepFilterSmoothers() noexcept;
    void stepCutoffOnset() noexcept;
    void stepFolderSmoothers() noexcept;
    void stepPitch() noexcept;
    void stepOutputRamps(HostStep& step) noexcept;
    void runSlots(int sample) noexcept;
    void runModulation() noexcept;
    void setSubSampleControls(float envelope, HostStep& step) noexcept;
    // The slot sum's saturation and sum when only `sounding` may give more
    // than +0; false, with nothing done, where that cannot be shown.
    bool sumOneSoundingSlot(const float (&gain)[kNumSlots], const float* l, const float* r, int sounding) noexcept;
    void foldSubSamples() noexcept;
    void trackFoldLevel(float (&left)[kSubSamples], float (&right)[kSubSamples]) const noexcept;
    void driveSubSamples(float (&left)[kSubSamples], float (&right)[kSubSamples]) noexcept;
    void filterSubSamples(float (&left)[kSubSamples], float (&right)[kSubSamples]) noexcept;
    void addNoiseFloor(float (&left)[kSubSamples], float (&right)[kSubSamples]) noexcept;
    // One or two host samples' steps, in time order.
    void amplifySubSamples(HostStep* steps, int count) noexcept;
    void encodeWidth(const float (&left)[kSubSamples], const float (&right)[kSubSamples], float width) noexcept;
    void decimateSubSamples(float (&z)[2], float rise) noexcept;
    // The tail fade starts once the envelope falls below its threshold.
    void armTailFade(float envelope) noexcept;
    void applyTailFade(float (&z)[2]) noexcept;
    void blockDcAndRamp(float (&z)[2], float onset, float rise) noexcept;
    // False when the voice's fade has just ended it.
    bool applyVoiceFade(float (&z)[2]) noexcept;

    // Inputs of the slots' derived values as last applied; NaN before the
    // first update, so that it always applies.
    std::array<std::array<float, 3>, kNumSlots> lastPitchEnvelope;
    std::array<float, kNumSlots> lastWarmth;

    void renderPlanned(float* left, float* right, int numSamples) noexcept;
    void runControlPath(int sample, bool smoothing, HostStep& step) noexcept;
    // False when the voice's fade has just ended it, with nothing written.
    bool finishHostSample(const HostStep& step, float (&z)[2]) noexcept;
    void releaseRetiredCurves() noexcept;

    // The decimator and noise-floor states in the layout of their SIMD
    // lanes, taken from the fields above for one block and handed back.
    void takeLaneState() noexcept;
    void returnLaneState() noexcept;
    osmerin::voicelanes::State laneState {};
    osmerin::voicelanes::Kernels laneKernels {};

    // What the matrix needs for one block: the LFOs with a depth that counts
    // (the others only advance, after the block, by the samples it
    // rendered) and the routes that can add something.
    void planModulation() noexcept;
    void planSlots() noexcept;
    bool slotResting[kNumSlots] {};
    // Bit s: slot s gave exactly +0 on this host sample without running.
    unsigned silentSlots = 0;
    void advanceRestingLfos(int samples) noexcept;
    bool lfoRunning[kNumLfos] {};
    int runningLfos[kNumLfos] {};
    int runningLfoCount = 0;
    bool folderModulated[2] {};
    std::array<float, osmerin::modmatrix::kNumSources> modSources {};
    osmerin::modmatrix::CompiledRoutes audibleRoutes {};

    std::unique_ptr<BezierCurveCache> ownCurves;
    BezierCurveCache* curveCache = nullptr;
    const DriveCurves* curves = nullptr;
    // The curves taken for the planned samples (null where the drive does
    // not move past its threshold), and the curves the voice has left or not
    // used, released at the next plan so that no other voice can rebuild an
    // entry while this one may still read it.
    const DriveCurves* plannedCurves[kMaxPlannedSamples] {};
    int plannedLength = 0;
    // How many of the planned samples have been rendered.
    int plannedOffset = 0;
    const DriveCurves* retiredCurves[kMaxPlannedSamples + 1] {};
    int retiredCount = 0;
    osmerin::modmatrix::Sums modSums {};
    // The routes of the renderBlock call in progress.
    const osmerin::modmatrix::CompiledRoutes* blockRoutes = nullptr;
};
