#pragma once

#include "dsp/BBDDelay.h"
#include "dsp/DattorroPlateReverb.h"
#include "dsp/PostMixNonlinearChain.h"
#include "dsp/PostMixTapeSaturation.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace osmerin::dsp
{

// Pointers to the live values of the 52 effect parameters, in their creation
// order; bound once by the processor, null when unbound.
struct MasterEffectsParams
{
    std::atomic<float>* fxDelayBypass = nullptr;
    std::atomic<float>* fxDelayMix = nullptr;
    std::atomic<float>* fxDelayMode = nullptr;
    std::atomic<float>* fxDelayTimeMs = nullptr;
    std::atomic<float>* fxDelayDivision = nullptr;
    std::atomic<float>* fxDelayFeedback = nullptr;
    std::atomic<float>* fxReverbBypass = nullptr;
    std::atomic<float>* fxReverbMix = nullptr;
    std::atomic<float>* fxReverbDecay = nullptr;
    std::atomic<float>* fxReverbTone = nullptr;
    std::atomic<float>* fxTubeDriveBypass = nullptr;
    std::atomic<float>* fxTubeDrive = nullptr;
    std::atomic<float>* fxTubeMix = nullptr;
    std::atomic<float>* fxTapeBypass = nullptr;
    std::atomic<float>* fxTapeDrive = nullptr;
    std::atomic<float>* fxTapeMix = nullptr;
    std::atomic<float>* fxTapeHFLoss = nullptr;
    std::atomic<float>* fxDelayCompandAmount = nullptr;
    std::atomic<float>* fxDelayBBDDrive = nullptr;
    std::atomic<float>* fxDelayClockNoise = nullptr;
    std::atomic<float>* fxReverbDiffusion = nullptr;
    std::atomic<float>* fxReverbMod = nullptr;
    std::atomic<float>* fxReverbDrive = nullptr;
    std::atomic<float>* fxDelayModRate = nullptr;
    std::atomic<float>* fxDelayModDepth = nullptr;
    std::atomic<float>* fxDelayFeedbackTone = nullptr;
    std::atomic<float>* fxDelayOscillate = nullptr;
    std::atomic<float>* fxDelayOscillateGain = nullptr;
    std::atomic<float>* fxDelayHeadMode = nullptr;
    std::atomic<float>* fxDelayTap1Level = nullptr;
    std::atomic<float>* fxDelayTap2Level = nullptr;
    std::atomic<float>* fxDelayDucking = nullptr;
    std::atomic<float>* fxDelayStereoOffset = nullptr;
    std::atomic<float>* fxTubeStages = nullptr;
    std::atomic<float>* fxTubeSag = nullptr;
    std::atomic<float>* fxTubeType = nullptr;
    std::atomic<float>* fxToneStackBypass = nullptr;
    std::atomic<float>* fxToneStackStyle = nullptr;
    std::atomic<float>* fxToneStackBass = nullptr;
    std::atomic<float>* fxToneStackMid = nullptr;
    std::atomic<float>* fxToneStackTreble = nullptr;
    std::atomic<float>* fxCabBypass = nullptr;
    std::atomic<float>* fxCabStyle = nullptr;
    std::atomic<float>* fxTapeWowDepth = nullptr;
    std::atomic<float>* fxTapeWowRate = nullptr;
    std::atomic<float>* fxTapeFlutterDepth = nullptr;
    std::atomic<float>* fxTapeFlutterRate = nullptr;
    std::atomic<float>* fxTapeHeadBump = nullptr;
    std::atomic<float>* fxTapeSpeed = nullptr;
    std::atomic<float>* fxTapeHiss = nullptr;
    std::atomic<float>* fxTapeBias = nullptr;
    std::atomic<float>* fxTapeFormulation = nullptr;
};

// One row per field of MasterEffectsParams, in field order: the identifier to
// bind it to, the field, and the value used while it is unbound or holds a
// non-finite value.
struct MasterEffectsParamInfo
{
    const char* identifier;
    std::atomic<float>* MasterEffectsParams::*field;
    float fallback;
};

inline constexpr int kNumMasterEffectsParams = 52;
extern const std::array<MasterEffectsParamInfo, kNumMasterEffectsParams> kMasterEffectsParams;

// One complete post-mix effects chain: tube and tone stack, bucket-brigade
// delay, plate reverb and tape, in that order.  The processor holds two and
// switches between them at program changes.
class MasterEffectsChain
{
public:
    MasterEffectsChain() = default;
    MasterEffectsChain(const MasterEffectsChain&) = delete;
    MasterEffectsChain& operator=(const MasterEffectsChain&) = delete;

    // The only call that allocates (the reverb lines).
    void prepare(double newSampleRate, int blockSize);
    // Silences all processing state; allocates nothing; tempo back to 120.
    void reset();
    // Once per block, before the block's samples.
    void updateParameters(double hostTempo);
    // Every stage off and no delay or reverb tail left: process would return
    // its input, so the caller may skip it for the block.
    bool isIdle() const;
    // One sample, in place.
    void process(float& left, float& right);

    std::int64_t delayTailCounter() const { return delay.getTailCounter(); }
    std::int64_t reverbTailCounter() const { return reverb.getTailCounter(); }

    MasterEffectsParams parameters;
    double sampleRate = 48000.0;
    double tempo = 120.0;
    bool delayBypassed = true;
    bool reverbBypassed = true;
    bool delaySync = false;

    PostMixNonlinearChain nonlinear;
    BBDDelay delay;
    DattorroPlateReverb reverb;
    PostMixTapeSaturation tape;

private:
    float value(int index) const;
};

} // namespace osmerin::dsp
