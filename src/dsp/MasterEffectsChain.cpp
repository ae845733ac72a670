/*
 * Runs a stereo sample in place through the nonlinear chain, the delay, the reverb and the tape
 * stage, in that order, and feeds those four effects from a table of atomic parameters.
 * updateParameters reads the table through value, fills one settings struct per effect and hands
 * it over; process then works sample by sample with what was applied and reads no parameter
 * itself. prepare has to come before either, because it gives the effects their sample rate and
 * ends in reset. The tempo is the one value carried from one update to the next.
 */
#include "dsp/MasterEffectsChain.h"

#include <cmath>

namespace osmerin::dsp
{

// Each row ties a name to a pointer-to-member and the fallback that value returns when no atomic
// is bound or its content is not finite. The bypass rows all fall back to 1, so with nothing bound
// the effects are asked to stay bypassed.
constexpr std::array<MasterEffectsParamInfo, kNumMasterEffectsParams> kMasterEffectsParams { {
    { "fxDelayBypass", &MasterEffectsParams::fxDelayBypass, 1.0f },
    { "fxDelayMix", &MasterEffectsParams::fxDelayMix, 0.25f },
    { "fxDelayMode", &MasterEffectsParams::fxDelayMode, 0.0f },
    { "fxDelayTimeMs", &MasterEffectsParams::fxDelayTimeMs, 375.0f },
    { "fxDelayDivision", &MasterEffectsParams::fxDelayDivision, 5.0f },
    { "fxDelayFeedback", &MasterEffectsParams::fxDelayFeedback, 0.35f },
    { "fxReverbBypass", &MasterEffectsParams::fxReverbBypass, 1.0f },
    { "fxReverbMix", &MasterEffectsParams::fxReverbMix, 0.18f },
    { "fxReverbDecay", &MasterEffectsParams::fxReverbDecay, 2.077f },
    { "fxReverbTone", &MasterEffectsParams::fxReverbTone, 0.0f },
    { "fxTubeDriveBypass", &MasterEffectsParams::fxTubeDriveBypass, 1.0f },
    { "fxTubeDrive", &MasterEffectsParams::fxTubeDrive, 0.45f },
    { "fxTubeMix", &MasterEffectsParams::fxTubeMix, 0.15f },
    { "fxTapeBypass", &MasterEffectsParams::fxTapeBypass, 1.0f },
    { "fxTapeDrive", &MasterEffectsParams::fxTapeDrive, 0.5f },
    { "fxTapeMix", &MasterEffectsParams::fxTapeMix, 0.25f },
    { "fxTapeHFLoss", &MasterEffectsParams::fxTapeHFLoss, 0.4f },
    { "fxDelayCompandAmount", &MasterEffectsParams::fxDelayCompandAmount, 0.0f },
    { "fxDelayBBDDrive", &MasterEffectsParams::fxDelayBBDDrive, 0.0f },
    { "fxDelayClockNoise", &MasterEffectsParams::fxDelayClockNoise, 0.0f },
    { "fxReverbDiffusion", &MasterEffectsParams::fxReverbDiffusion, 0.0f },
    { "fxReverbMod", &MasterEffectsParams::fxReverbMod, 0.0f },
    { "fxReverbDrive", &MasterEffectsParams::fxReverbDrive, 0.0f },
    { "fxDelayModRate", &MasterEffectsParams::fxDelayModRate, 0.0f },
    { "fxDelayModDepth", &MasterEffectsParams::fxDelayModDepth, 0.0f },
    { "fxDelayFeedbackTone", &MasterEffectsParams::fxDelayFeedbackTone, 1.0f },
    { "fxDelayOscillate", &MasterEffectsParams::fxDelayOscillate, 0.0f },
    { "fxDelayOscillateGain", &MasterEffectsParams::fxDelayOscillateGain, 0.85f },
    { "fxDelayHeadMode", &MasterEffectsParams::fxDelayHeadMode, 0.0f },
    { "fxDelayTap1Level", &MasterEffectsParams::fxDelayTap1Level, 0.0f },
    { "fxDelayTap2Level", &MasterEffectsParams::fxDelayTap2Level, 0.0f },
    { "fxDelayDucking", &MasterEffectsParams::fxDelayDucking, 0.0f },
    { "fxDelayStereoOffset", &MasterEffectsParams::fxDelayStereoOffset, 0.0f },
    { "fxTubeStages", &MasterEffectsParams::fxTubeStages, 0.0f },
    { "fxTubeSag", &MasterEffectsParams::fxTubeSag, 0.0f },
    { "fxTubeType", &MasterEffectsParams::fxTubeType, 0.0f },
    { "fxToneStackBypass", &MasterEffectsParams::fxToneStackBypass, 1.0f },
    { "fxToneStackStyle", &MasterEffectsParams::fxToneStackStyle, 0.0f },
    { "fxToneStackBass", &MasterEffectsParams::fxToneStackBass, 0.5f },
    { "fxToneStackMid", &MasterEffectsParams::fxToneStackMid, 0.5f },
    { "fxToneStackTreble", &MasterEffectsParams::fxToneStackTreble, 0.5f },
    { "fxCabBypass", &MasterEffectsParams::fxCabBypass, 1.0f },
    { "fxCabStyle", &MasterEffectsParams::fxCabStyle, 0.0f },
    { "fxTapeWowDepth", &MasterEffectsParams::fxTapeWowDepth, 0.0f },
    { "fxTapeWowRate", &MasterEffectsParams::fxTapeWowRate, 0.25f },
    { "fxTapeFlutterDepth", &MasterEffectsParams::fxTapeFlutterDepth, 0.0f },
    { "fxTapeFlutterRate", &MasterEffectsParams::fxTapeFlutterRate, 0.3f },
    { "fxTapeHeadBump", &MasterEffectsParams::fxTapeHeadBump, 0.0f },
    { "fxTapeSpeed", &MasterEffectsParams::fxTapeSpeed, 1.0f },
    { "fxTapeHiss", &MasterEffectsParams::fxTapeHiss, 0.0f },
    { "fxTapeBias", &MasterEffectsParams::fxTapeBias, 0.0f },
    { "fxTapeFormulation", &MasterEffectsParams::fxTapeFormulation, 1.0f },
} };

namespace
{
// The row of a field in kMasterEffectsParams; a field the table lacks fails to
// compile, so the indices below cannot drift from the table's order.
consteval int rowOf(std::atomic<float>* MasterEffectsParams::*field)
{
    // Linear search, but it runs only at compile time, so an index costs nothing at run time. The
    // first match wins, which is why a field must not appear in two rows.
    for (std::size_t k = 0; k < kMasterEffectsParams.size(); ++k)
        if (kMasterEffectsParams[k].field == field)
            return static_cast<int>(k);
    // Constant evaluation may not reach a throw, and that is what turns a missing row into a
    // compile error.
    throw "no row binds this field";
}

// Compares each pair of rows once, with b starting past a. This catches a copied row whose field
// was left unchanged, which would otherwise hide behind the first match in rowOf. It does not
// compare the name string with the field, so a wrong name still compiles.
consteval bool everyRowBindsItsOwnField()
{
    for (std::size_t a = 0; a < kMasterEffectsParams.size(); ++a)
        for (std::size_t b = a + 1; b < kMasterEffectsParams.size(); ++b)
            if (kMasterEffectsParams[a].field == kMasterEffectsParams[b].field)
                return false;
    return true;
}
static_assert(everyRowBindsItsOwnField());

// Unscoped on purpose of use: the enumerators convert to the int that value takes. With the
// present table kDelayBypass is 0 and kReverbBypass is 6, and reordering the rows renumbers them
// without any edit here.
enum Index
{
    kDelayBypass = rowOf(&MasterEffectsParams::fxDelayBypass),
    kDelayMix = rowOf(&MasterEffectsParams::fxDelayMix),
    kDelayMode = rowOf(&MasterEffectsParams::fxDelayMode),
    kDelayTimeMs = rowOf(&MasterEffectsParams::fxDelayTimeMs),
    kDelayDivision = rowOf(&MasterEffectsParams::fxDelayDivision),
    kDelayFeedback = rowOf(&MasterEffectsParams::fxDelayFeedback),
    kReverbBypass = rowOf(&MasterEffectsParams::fxReverbBypass),
    kReverbMix = rowOf(&MasterEffectsParams::fxReverbMix),
    kReverbDecay = rowOf(&MasterEffectsParams::fxReverbDecay),
    kReverbTone = rowOf(&MasterEffectsParams::fxReverbTone),
    kTubeDriveBypass = rowOf(&MasterEffectsParams::fxTubeDriveBypass),
    kTubeDrive = rowOf(&MasterEffectsParams::fxTubeDrive),
    kTubeMix = rowOf(&MasterEffectsParams::fxTubeMix),
    kTapeBypass = rowOf(&MasterEffectsParams::fxTapeBypass),
    kTapeDrive = rowOf(&MasterEffectsParams::fxTapeDrive),
    kTapeMix = rowOf(&MasterEffectsParams::fxTapeMix),
    kTapeHFLoss = rowOf(&MasterEffectsParams::fxTapeHFLoss),
    kDelayCompandAmount = rowOf(&MasterEffectsParams::fxDelayCompandAmount),
    kDelayBBDDrive = rowOf(&MasterEffectsParams::fxDelayBBDDrive),
    kDelayClockNoise = rowOf(&MasterEffectsParams::fxDelayClockNoise),
    kReverbDiffusion = rowOf(&MasterEffectsParams::fxReverbDiffusion),
    kReverbMod = rowOf(&MasterEffectsParams::fxReverbMod),
    kReverbDrive = rowOf(&MasterEffectsParams::fxReverbDrive),
    kDelayModRate = rowOf(&MasterEffectsParams::fxDelayModRate),
    kDelayModDepth = rowOf(&MasterEffectsParams::fxDelayModDepth),
    kDelayFeedbackTone = rowOf(&MasterEffectsParams::fxDelayFeedbackTone),
    kDelayOscillate = rowOf(&MasterEffectsParams::fxDelayOscillate),
    kDelayOscillateGain = rowOf(&MasterEffectsParams::fxDelayOscillateGain),
    kDelayHeadMode = rowOf(&MasterEffectsParams::fxDelayHeadMode),
    kDelayTap1Level = rowOf(&MasterEffectsParams::fxDelayTap1Level),
    kDelayTap2Level = rowOf(&MasterEffectsParams::fxDelayTap2Level),
    kDelayDucking = rowOf(&MasterEffectsParams::fxDelayDucking),
    kDelayStereoOffset = rowOf(&MasterEffectsParams::fxDelayStereoOffset),
    kTubeStages = rowOf(&MasterEffectsParams::fxTubeStages),
    kTubeSag = rowOf(&MasterEffectsParams::fxTubeSag),
    kTubeType = rowOf(&MasterEffectsParams::fxTubeType),
    kToneStackBypass = rowOf(&MasterEffectsParams::fxToneStackBypass),
    kToneStackStyle = rowOf(&MasterEffectsParams::fxToneStackStyle),
    kToneStackBass = rowOf(&MasterEffectsParams::fxToneStackBass),
    kToneStackMid = rowOf(&MasterEffectsParams::fxToneStackMid),
    kToneStackTreble = rowOf(&MasterEffectsParams::fxToneStackTreble),
    kCabBypass = rowOf(&MasterEffectsParams::fxCabBypass),
    kCabStyle = rowOf(&MasterEffectsParams::fxCabStyle),
    kTapeWowDepth = rowOf(&MasterEffectsParams::fxTapeWowDepth),
    kTapeWowRate = rowOf(&MasterEffectsParams::fxTapeWowRate),
    kTapeFlutterDepth = rowOf(&MasterEffectsParams::fxTapeFlutterDepth),
    kTapeFlutterRate = rowOf(&MasterEffectsParams::fxTapeFlutterRate),
    kTapeHeadBump = rowOf(&MasterEffectsParams::fxTapeHeadBump),
    kTapeSpeed = rowOf(&MasterEffectsParams::fxTapeSpeed),
    kTapeHiss = rowOf(&MasterEffectsParams::fxTapeHiss),
    kTapeBias = rowOf(&MasterEffectsParams::fxTapeBias),
    kTapeFormulation = rowOf(&MasterEffectsParams::fxTapeFormulation),
};

// Both limits are inclusive and act as a filter, not a clamp: a host tempo of 450 is ignored and
// the stored tempo stays, rather than becoming 400.
constexpr double kMinTempo = 20.0;
constexpr double kMaxTempo = 400.0;
} // namespace

// The index is not range-checked, so pass only enumerators of Index. Finite values come back
// unclamped, however large; any limiting is left to whoever receives them.
float MasterEffectsChain::value(int index) const
{
    const auto& info = kMasterEffectsParams[static_cast<std::size_t>(index)];
    const std::atomic<float>* p = parameters.*(info.field);
    if (p == nullptr)
        return info.fallback;
    // Relaxed is enough for one independent float, but it gives no ordering between parameters:
    // one update can pick up a new mix together with an old feedback.
    const float v = p->load(std::memory_order_relaxed);
    // A restored state can carry "nan"; it would pass every clamp and stay in
    // the delay and reverb lines for good.
    return std::isfinite(v) ? v : info.fallback;
}

void MasterEffectsChain::prepare(double newSampleRate, int)
{
    sampleRate = newSampleRate;
    nonlinear.prepare(newSampleRate);
    delay.prepare(newSampleRate);
    reverb.prepare(newSampleRate);
    tape.prepare(newSampleRate);
    // Last, so that the clearing happens with the new rate already in place in all four effects.
    reset();
}

void MasterEffectsChain::reset()
{
    // Drops the tempo learned from the host; synced delay starts from 120 again until an update
    // accepts a new one. The bypass and sync flags are left as they are until the next
    // updateParameters.
    tempo = 120.0;
    nonlinear.reset();
    delay.reset();
    reverb.reset();
    tape.reset();
}

void MasterEffectsChain::updateParameters(double hostTempo)
{
    // Switches arrive as floats and count as on from 0.5 upwards. The delay flags are kept as
    // members because the tempo test at the end of this method needs them too.
    delayBypassed = value(kDelayBypass) >= 0.5f;
    reverbBypassed = value(kReverbBypass) >= 0.5f;
    delaySync = value(kDelayMode) >= 0.5f;

    BBDDelay::Settings d;
    d.bypass = delayBypassed;
    d.sync = delaySync;
    // This is the tempo stored by an earlier update, not hostTempo. With 120 stored and a host at
    // 140, this call gives the delay 120 and then stores 140, which the next call passes on.
    d.tempo = tempo;
    d.mix = value(kDelayMix);
    d.timeMs = value(kDelayTimeMs);
    d.division = value(kDelayDivision);
    d.feedback = value(kDelayFeedback);
    d.compandAmount = value(kDelayCompandAmount);
    d.bbdDrive = value(kDelayBBDDrive);
    d.clockNoise = value(kDelayClockNoise);
    d.modRate = value(kDelayModRate);
    d.modDepth = value(kDelayModDepth);
    d.feedbackTone = value(kDelayFeedbackTone);
    d.oscillate = value(kDelayOscillate);
    d.oscillateGain = value(kDelayOscillateGain);
    d.headMode = value(kDelayHeadMode);
    d.tap1Level = value(kDelayTap1Level);
    d.tap2Level = value(kDelayTap2Level);
    d.ducking = value(kDelayDucking);
    d.stereoOffset = value(kDelayStereoOffset);
    delay.applySettings(d);

    DattorroPlateReverb::Settings r;
    // Unlike the delay, the reverb, tube, tone stack, cab and tape bypasses are passed on as
    // loaded, without the 0.5 test being made here.
    r.bypass = value(kReverbBypass);
    r.mix = value(kReverbMix);
    r.decay = value(kReverbDecay);
    r.tone = value(kReverbTone);
    r.diffusion = value(kReverbDiffusion);
    r.modulation = value(kReverbMod);
    r.drive = value(kReverbDrive);
    reverb.applySettings(r);

    // Tube, tone stack and cab share one settings struct with a bypass each, yet the chain later
    // asks only the single nonlinear.isBypassed.
    PostMixNonlinearChain::Settings n;
    n.tubeDriveBypass = value(kTubeDriveBypass);
    n.tubeDrive = value(kTubeDrive);
    n.tubeMix = value(kTubeMix);
    n.tubeStages = value(kTubeStages);
    n.tubeSag = value(kTubeSag);
    n.tubeType = value(kTubeType);
    n.toneStackBypass = value(kToneStackBypass);
    n.toneStackStyle = value(kToneStackStyle);
    n.toneStackBass = value(kToneStackBass);
    n.toneStackMid = value(kToneStackMid);
    n.toneStackTreble = value(kToneStackTreble);
    n.cabBypass = value(kCabBypass);
    n.cabStyle = value(kCabStyle);
    nonlinear.applySettings(n);

    PostMixTapeSaturation::Settings t;
    t.bypass = value(kTapeBypass);
    t.drive = value(kTapeDrive);
    t.mix = value(kTapeMix);
    t.hfLoss = value(kTapeHFLoss);
    t.wowDepth = value(kTapeWowDepth);
    t.wowRate = value(kTapeWowRate);
    t.flutterDepth = value(kTapeFlutterDepth);
    t.flutterRate = value(kTapeFlutterRate);
    t.headBump = value(kTapeHeadBump);
    t.speed = value(kTapeSpeed);
    t.hiss = value(kTapeHiss);
    t.bias = value(kTapeBias);
    t.formulation = value(kTapeFormulation);
    // Applied before the tempo test below, since isIdle reads tape.bypass and the state of the
    // other effects and should see this update's settings.
    tape.applySettings(t);

    // Taken after the delay time, so a tempo change reaches it a block late.
    if (! isIdle() && ! delayBypassed && delaySync && std::isfinite(hostTempo) && hostTempo >= kMinTempo
        && hostTempo <= kMaxTempo)
        tempo = hostTempo;
}

// True when process would skip all four stages and leave both samples untouched. The terms mirror
// the guards there, so a change to one side must be made to the other. A bypassed reverb with a
// positive tail counter still counts as busy, which also lets a synced delay go on taking the host
// tempo.
bool MasterEffectsChain::isIdle() const
{
    return delay.isSilent() && reverb.isBypassed() && reverb.getTailCounter() <= 0 && nonlinear.isBypassed()
        && tape.bypass;
}

void MasterEffectsChain::process(float& left, float& right)
{
    // Each stage reads what the one before it wrote to left and right, so the order of these
    // blocks is part of the sound. The pair is returned into locals first and copied out
    // afterwards.
    if (! nonlinear.isBypassed())
    {
        const auto [l, r] = nonlinear.process(left, right);
        left = l;
        right = r;
    }

    // The guard asks the delay itself rather than delayBypassed, so setting the bypass flag does
    // not by itself cut this stage off.
    if (! delay.isSilent())
    {
        // The delay works at kNominalLevel times the chain's level. Dividing by the same constant
        // afterwards restores the scale, so the two have to change together.
        const auto [l, r] = delay.process(BBDDelay::kNominalLevel * left, BBDDelay::kNominalLevel * right);
        left = l / BBDDelay::kNominalLevel;
        right = r / BBDDelay::kNominalLevel;
    }

    // Bypass alone does not stop the reverb: with a tail counter of 1 it still runs, and at 0 it
    // is skipped. Cutting it at the bypass switch would chop off the tail.
    if (! (reverb.isBypassed() && reverb.getTailCounter() < 1))
    {
        const auto [l, r] = reverb.process(left, right);
        left = l;
        right = r;
    }

    // Last in line, so the tape also processes the delay repeats and the reverb tail. It has no
    // tail test: once bypass is set, the signal passes by at the next sample.
    if (! tape.bypass)
    {
        const auto [l, r] = tape.process(left, right);
        left = l;
        right = r;
    }
}

} // namespace osmerin::dsp
