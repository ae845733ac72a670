#pragma once

#include "engine/EngineParams.h"
#include "engine/OsmerinVoice.h"
#include "engine/VoiceTypes.h"
#include "engine/VoiceWorkerPool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

// The voice pool and the performance state: twelve voices, the parameter
// records they read, note bookkeeping, pitch bend, tempo and sample rate.
class OsmerinEngine
{
public:
    static constexpr int kNumVoices = 12;
    static constexpr int kSubBlock = 16;
    // Sub-blocks whose voices one run of the worker pool renders: a voice's
    // second sub-block may go to any thread once its first is done, so
    // twelve voices keep eight threads busy instead of leaving four idle.
    static constexpr int kRunSubBlocks = OsmerinVoice::kMaxPlannedSamples / kSubBlock;
    static constexpr int kRunLength = kRunSubBlocks * kSubBlock;
    static constexpr int kMaxHeld = 16;
    static constexpr int kMaxSustained = 16;

    struct LifecycleSnapshot
    {
        int activeCount = 0;
        int programFadeCount = 0;
    };

    struct SustainedNote
    {
        int voice = 0;
        int note = 0;
    };

    struct HeldNote
    {
        int note = 0;
        float velocity = 0.0f;
        std::uint32_t order = 0;
    };

    OsmerinEngine();
    ~OsmerinEngine() = default;

    // (Re)starts the workers that render voices beside the audio thread: one
    // fewer than the CPUs this process may run on, at most one per voice
    // beyond the audio thread, and within renderThreadLimit threads in all
    // when that is set. Message thread, with the audio callback stopped.
    void startRenderThreads();
    void stopRenderThreads();
    int renderWorkerCount() const noexcept { return renderPool.workerCount(); }
    // Threads in all, the audio thread included; 0 for as many as there are CPUs.
    int renderThreadLimit = 0;

    void renderVoices(juce::AudioBuffer<float>& buffer, int start, int numSamples);
    void pushNoteStartParameters(OsmerinVoice& voice, float glideTimeValue, int glideModeValue, int glideCurveValue);
    // MIDI from the block callback, at the event's sample position.
    void handleNoteOn(int channel, int note, float velocity);
    void handleNoteOff(int note);
    void handleController(int controller, int value);
    void handleChannelPressure(int value);
    void handlePitchBend(int lsb, int msb);
    void resetPerformanceState();
    void programFadeVoices();
    LifecycleSnapshot getLifecycleSnapshot() const;

    std::array<OscSlotParams, 3> oscSlotParams {};
    WaveFolderParams waveFolderParams[2] {};
    FilterParams filterParams[2] {};
    LivePtr ampAttack = nullptr, ampDecay = nullptr, ampSustain = nullptr, ampRelease = nullptr;
    LivePtr voiceMode = nullptr;
    LivePtr voices = nullptr;
    LivePtr notePriority = nullptr;
    LivePtr retrigger = nullptr;
    LivePtr unisonMode = nullptr;
    LivePtr glideTime = nullptr;
    LivePtr glideMode = nullptr;
    LivePtr glideCurve = nullptr;
    LivePtr oscPhaseRst[3] {};
    LivePtr voiceSumLevel = nullptr;
    LivePtr voiceSumWidth = nullptr;
    EnvParams envParams[3] {};
    ModSlotParams modSlotParams[24] {};
    LivePtr env1Mode = nullptr, env1Curve = nullptr;
    LivePtr interFilterSat = nullptr;
    LivePtr analogDrive = nullptr;
    LivePtr noiseFloor = nullptr;
    // Written by the hand-over on the audio thread and by a state restore on
    // the message thread.
    std::atomic<float> programGain { 1.0f };
    VoiceTolerances voiceTolerances[kNumVoices] {};
    LFOParams lfoParams[8] {};

    float pitchBend = 0.0f;
    float pitchBendRange = 2.0f;
    bool sustainDown = false;
    float modWheel = 0.0f;
    float channelPressure = 0.0f;
    SustainedNote sustainedNotes[kMaxSustained] {};
    int sustainedCount = 0;
    std::array<OsmerinVoice, kNumVoices> voicePool;
    double sampleRate = 44100.0;
    double bpm = 120.0;
    HeldNote heldNotes[kMaxHeld] {};
    int heldCount = 0;
    std::uint32_t nextHeldOrder = 0;
    int monoNote = -1;

    // Drive curve tables shared by the voices: voices that run the same
    // smoothed drive read one table instead of building their own. Each voice
    // may hold its current curves and a run of planned or retired ones.
    BezierCurveCache driveCurves { kNumVoices * (kRunLength + 1) + 4 };

private:
    // The settings a note event reads, with their fallbacks.
    struct EventSettings
    {
        int voiceMode = 0;
        bool retrigger = true;
        int glideMode = 0;
        float glideTime = 0.0f;
        int glideCurve = 0;
        int notePriority = 0;
        bool unisonPhaseSpread = false;
        int ceiling = 8;
    };

    EventSettings readEventSettings() const;
    int selectHeldEntry(int priority) const;
    void removeHeldNote(int note);
    void removeSustainedEntryOfVoice(int voiceIndex);
    void recordSustainedNote(int voiceIndex, int note);
    int chooseVoiceForPolyNote(int note, int ceiling);

    // The settings every voice takes alike, read once per sub-block (and per
    // note start) rather than once per voice.
    void loadSharedParameters();
    // Everything a sub-block push gives a voice except pitch bend, program
    // gain and the LFOs, which the two callers order differently; the shared
    // settings as last loaded.
    void pushParameters(OsmerinVoice& voice, float drive);

    static void renderScheduledVoice(void* engine, int index) noexcept;
    void renderScheduledSubBlock(int n, int subBlock) noexcept;

    VoiceWorkerPool renderPool;
    // The voices of the current run, in voice order, and the output each
    // renders into before they are summed in that order. With more voices
    // than threads a job is one voice in one sub-block; the jobs of a voice
    // run in order, each waiting, if it must, for the one before (claimed
    // earlier, so already under way).
    int scheduledVoices[kNumVoices] {};
    int scheduledCount = 0;
    int scheduledLength = 0;
    float scheduledGain = 1.0f;
    float scheduledDrive = 1.0f;
    // A job is a voice over the whole run rather than one sub-block.
    bool scheduledWhole = true;
    std::array<std::atomic<int>, kNumVoices> subBlocksDone {};
    // Bit s: the voice sounded in sub-block s of the run.
    std::array<int, kNumVoices> renderedSubBlocks {};
    float voiceOutput[kNumVoices][2][kRunLength] {};

    std::array<ModRoute, osmerin::modmatrix::kNumRoutes> sharedRoutes {};
    osmerin::modmatrix::CompiledRoutes sharedCompiledRoutes {};
    float sharedNoiseFloorDb = -90.0f;
    float sharedNoiseFloorGain = 3.1622776e-05f;
};
