#pragma once

#include "oscillators/AdditiveOscillator.h"
#include "oscillators/BezierOscillator.h"
#include "oscillators/WavetableOscillator.h"
#include "oscillators/WavetableData.h"

#include <array>
#include <cstdint>
#include <limits>

// One of a voice's three sound sources.  Every unison voice owns one
// oscillator of each model; each host sample the slot renders four stereo
// sub-samples at four times the host rate: oscillator (or a blend of two
// models, or the spectral shape morph), tone shelf, warmth, drive, unison
// spread and gain, the sub oscillator, then the level.  A mono copy of the
// output before the level feeds the other slots' cross-modulation.
class OscillatorSlot
{
public:
    static constexpr int kMaxUnison = 8;
    static constexpr int kSubSamples = 4;

    // Random pitch walk of one oscillator.
    struct DriftWalk
    {
        std::uint32_t state = 123456789;
        float coefficient = 0.0001f;
        float value = 0.0f;
    };

    // First-order high shelf of the Tone control, +-6 dB above 2 kHz.
    struct ToneShelf
    {
        float tone = 0.0f;
        float sampleRate = 48000.0f;
        bool bypass = true;
        float b0 = 1.0f;
        float b1 = 0.0f;
        float a1 = 0.0f;
        float state = 0.0f;
    };

    // Antiderivative tanh of the Warmth control, normalised to unit gain at 1.
    struct WarmthSaturator
    {
        float drive = 1.0f;
        float normaliser = 1.0f;
        float tanhDrive = 0.76159416f; // tanh(drive), set with the drive
        float lastInput = 0.0f;
        float lastAntiderivative = 0.0f;
    };

    // The drive curves' normalising constants tanh(a), tanh(1.2 a), tanh(0.8 a).
    struct DriveNorms
    {
        float soft = 1.0f;
        float positive = 1.0f;
        float negative = 1.0f;
    };

    // Drive saturator of one unison voice; each type keeps its own history.
    struct DriveStage
    {
        int type = 0;
        float amount = 1.0f;
        // The norms of normsAmount; they follow amount on the next sample.
        float normsAmount = std::numeric_limits<float>::quiet_NaN();
        DriveNorms norms;
        float lastSoft = 0.0f;
        float lastHard = 0.0f;
        float lastFold = 0.0f;
        float lastAsym = 0.0f;
        float dcLastInput = 0.0f;
        float dcState = 0.0f;
    };

    // Four stereo sub-samples of one host sample, in time order.
    struct OversampledOutput
    {
        float left[kSubSamples] {};
        float right[kSubSamples] {};
    };

    // The warmth saturators of one host sample laid out for SIMD lanes.
    // Given its input, a sub-sample depends on the one before only through
    // that input and its antiderivative, so every sub-sample of every unison
    // voice takes a lane: entry 4g + i is sub-sample i of group g, the
    // unison voices first, then the sub oscillator.
    struct ShapeBatch
    {
        // Up to nine groups of one slot, or ten of several slots together
        // (warmTogether).
        static constexpr int kEntries = 40;
        static constexpr int kGroupSlots = kEntries / kSubSamples;

        int warmGroups = 0;
        // Tone-shelved and low-passed sub-samples.
        alignas(32) float input[kEntries] {};
        // Each group's saturator.
        alignas(32) float drive[kGroupSlots] {};
        alignas(32) float normaliser[kGroupSlots] {};
        alignas(32) float tanhDrive[kGroupSlots] {};
        alignas(32) float lastInput[kGroupSlots] {};
        alignas(32) float lastAntiderivative[kGroupSlots] {};
        // The saturated sub-samples and their antiderivatives.
        alignas(32) float warmed[kEntries] {};
        alignas(32) float antiderivative[kEntries] {};
    };

    // The active drive stages of one type for one host sample, laid out for
    // SIMD lanes as the warmth is: entry 4g + i is sub-sample i of the g-th
    // unison voice of the type.  A step reads the one before only through its
    // input (the history) and that input's antiderivative, so each
    // antiderivative is evaluated once, the histories' after the entries.
    struct DriveBatch
    {
        static constexpr int kEntries = kSubSamples * kMaxUnison;
        // Room for the group that a vector's second half reads past the last.
        static constexpr int kGroupSlots = kMaxUnison + 2;
        // The entries, the groups' histories, and a whole vector past them.
        static constexpr int kValues = kEntries + kGroupSlots + 8;

        int type = 0;
        int groups = 0;
        // The drive's input: the entries, then from entry 4 * groups on each
        // group's history (its input before the first entry).
        alignas(32) float input[kValues] {};
        // Each group's amount and normalising constants.
        alignas(32) float amount[kGroupSlots] {};
        alignas(32) float soft[kGroupSlots] {};
        alignas(32) float positive[kGroupSlots] {};
        alignas(32) float negative[kGroupSlots] {};
        // Working values beside input: the curve's argument and antiderivative.
        alignas(32) float argument[kValues] {};
        alignas(32) float antiderivative[kValues] {};
        // The driven entries (before the asymmetric curve's DC blocker).
        alignas(32) float output[kEntries + 8] {};
    };

    OscillatorSlot();
    ~OscillatorSlot() = default;

    OscillatorSlot(const OscillatorSlot&) = delete;
    OscillatorSlot& operator=(const OscillatorSlot&) = delete;

    void prepare(double sampleRate);
    void updateFrequency();
    void reset();

    void noteOnReset(std::uint32_t seed, float phaseOffset);
    void warmSeedOnset();

    void applyFM4x(const float* modulator);
    OversampledOutput processSampleOversampled();

    // processSampleOversampled in two halves around the warmth, so that the
    // warmth of slots that do not wait on each other can share lanes:
    // beginSampleOversampled returns whether this slot's warmth is pending,
    // warmTogether runs it for each of the slots given (the same values as
    // alone), and finishSampleOversampled completes the sample.
    bool beginSampleOversampled();
    static void warmTogether(OscillatorSlot* const* slots, int count);
    OversampledOutput finishSampleOversampled();

    // Pulse-width offset of the first unisonCount VA oscillators for the next
    // processSampleOversampled call only (like applyFM4x, cleared by it).
    void applyPWM(float offset);

    // Hard sync from an earlier slot of the same host sample: every wrap of
    // the master's oscillator 0 restarts this slot's VA oscillators at the
    // sub-sample-accurate wrap point, before the sub-sample that follows it
    // (a wrap in the master's last sub-sample restarts the next host
    // sample's first).  Ignored unless this slot plays the VA model and the
    // master is enabled.
    void applySync(const OscillatorSlot& master);

    // Derived values that the parameter update stores with the raw ones.
    void updateUnisonTables();
    void setStaticDrift(float rawDrift);
    void setWarmth(float value);
    void setPitchEnvelope(float amountSemitones, float attackSeconds, float decaySeconds);

    static void setToneShelf(ToneShelf& shelf);

    // One host sample's raw sub-samples through the post-oscillator stages,
    // in place: unison voice k < count through its tone shelf, warmth and
    // drive, and, when sub is not null, the sub oscillator's four through
    // its tone shelf and warmth.  The shelves are used as they stand
    // (processing first designs them for the current tone).
    void shapeSubSamples(int count, float (&voices)[kMaxUnison][kSubSamples], float* sub);

    // One sub-sample through each post-oscillator stage (processing applies
    // them in this order: tone, warmth, drive).
    static float processToneShelf(ToneShelf& shelf, float x);
    static float processWarmth(WarmthSaturator& saturator, float x);
    static float processWarmth(WarmthSaturator& saturator, float x, float tanhDrive);
    static float processDrive(DriveStage& stage, float x);

    int mode = 0;
    bool enabled = true;
    float level = 1.0f;
    float note = 60.0f;
    float pitchBend = 0.0f;
    float coarse = 0.0f;
    float fine = 0.0f;
    float warmth = 0.0f;
    float drift = 0.0f;
    float tone = 0.0f;
    float keyTrack = 1.0f;
    float velocitySensitivity = 1.0f;
    float pan = 0.0f;
    float stereoWidth = 0.8f;
    float modeMorph = 0.0f;
    float staticDriftCents = 0.0f;
    float frequency = 440.0f;
    bool phaseReset = true;
    int slotIndex = 0;
    int voiceIndex = 0;
    double hostSampleRate = 44100.0;
    bool subEnabled = false;
    float subLevel = 0.5f;
    int subOctave = -1;
    int subShape = 0;
    int pitchEnvStage = 0;
    float pitchEnvValue = 0.0f;
    float pitchAmount = 0.0f;
    float pitchAttackStep = 0.0f;
    float pitchDecayCoefficient = 0.0f;
    float shapeMorph = 0.0f;
    int morphMode = 0;
    const Wavetable* morphTable = nullptr;
    int fmSource = 0;
    float fmDepth = 0.0f;
    int syncSource = 0;
    int ringSource = 0;
    int pwmSource = 0;
    float pwmDepth = 0.0f;
    float outputHistory[5] {};
    float fmBuffer[kSubSamples] {};
    bool fmReady = false;

    // Where oscillator 0 of the current model wrapped during the last host
    // sample, per sub-sample, and at which fraction of its increment.
    bool syncWrapped[kSubSamples] {};
    double syncFraction[kSubSamples] {};
    // Restarts applySync scheduled before each sub-sample of the next call,
    // and a master wrap in its last sub-sample carried into the host sample
    // after it.
    bool syncRestart[kSubSamples] {};
    double syncRestartFraction[kSubSamples] {};
    bool syncCarry = false;
    double syncCarryFraction = 0.0;
    float fmDcLastInput = 0.0f;
    float fmDcState = 0.0f;
    float fmDcCoefficient = 0.9986f;
    float fmLastInput = 0.0f;
    float pwmOffset = 0.0f;
    bool pwmReady = false;
    int unisonCount = 1;
    float unisonDetune = 0.0f;
    float unisonBlend = 1.0f;
    float unisonGain = 1.0f;
    std::array<float, kMaxUnison> unisonDetuneCents {};
    std::array<float, kMaxUnison> unisonRatio { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::array<float, kMaxUnison> unisonLastPan;
    std::array<float, kMaxUnison> unisonGainLeft {};
    std::array<float, kMaxUnison> unisonGainRight {};
    std::array<BezierOscillator, kMaxUnison> vaOscillators;
    std::array<AdditiveOscillator, kMaxUnison> additiveOscillators;
    std::array<WavetableOscillator, kMaxUnison> wavetableOscillators;
    std::array<DriftWalk, kMaxUnison> driftWalks {};
    std::array<ToneShelf, kMaxUnison> toneShelves {};
    std::array<WarmthSaturator, kMaxUnison> warmthSaturators {};
    std::array<DriveStage, kMaxUnison> driveStages {};
    std::array<float, kMaxUnison + 1> warmthLowpass {};
    BezierOscillator subOscillator;
    ToneShelf subToneShelf;
    DriftWalk subDriftWalk;
    WarmthSaturator subWarmthSaturator;

private:
    void clearSyncState();
    void recordSyncOutput(int subSample, const Oscillator& lead);
    void recordSyncOutput(int subSample, bool wrapped, double overshoot, double increment);
    void restartForSync(BezierOscillator& va, int subSample) const;

    // Drives every active stage of the type among the first count voices in
    // place; returns how many it drove.
    int driveVoices(int type, int count, float (&voices)[kMaxUnison][kSubSamples]);

    float driftFactor(DriftWalk& walk) const;
    void renderUnisonVoice(int k, float f, bool spectral, float (&s)[kSubSamples]);
    BezierOscillator::SubSampleInputs virtualAnalogueInputs(float f) const;
    void renderVirtualAnalogueVoice(int k, const BezierOscillator::SubSampleInputs& in, float (&s)[kSubSamples]);
    float additiveOnsetSum(const AdditiveOscillator& osc) const;

    // The shaping around the warmth: shapeBegin fills shapeBatch and returns
    // whether the warmth is on; shapeFinish takes its result.
    bool shapeBegin(int count, float (&voices)[kMaxUnison][kSubSamples], float* sub);
    void shapeFinish(int count, float (&voices)[kMaxUnison][kSubSamples], float* sub);

    ShapeBatch shapeBatch;
    // The slots' warmth in one batch (warmTogether, the first slot's).
    ShapeBatch jointBatch;
    DriveBatch driveBatch;
    // One host sample's sub-samples between the halves of its processing.
    float pendingVoices[kMaxUnison][kSubSamples] {};
    float pendingSub[kSubSamples] {};
};
