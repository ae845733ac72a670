/*
 * Renders one synthesizer voice and adds it to a stereo buffer. noteOn, noteOff and forceStop set
 * the note's state, and the update methods copy parameter atomics into the sound stages and set
 * smoother targets. renderBlock then works in planned stretches: for each host sample a control
 * path steps smoothers, pitch, slots and modulation, and four sub-samples pass through sum,
 * folders, drive, filters, noise and amplifier before they are decimated to the host rate. prepare
 * has to come before the first note, since it derives the coefficients and ramp lengths from the
 * sample rate.
 */
#include "engine/OsmerinVoice.h"
#include "dsp/Antiderivative.h"
#include "engine/VoiceLanes.h"

#include "dsp/Random.h"

#include "oscillators/WavetableData.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace
{
constexpr float kPi = 3.14159265f;

// A relaxed load gives no order between two parameters, so a push can see one new and one old
// value. The pointer must not be null; callers test the optional ones first.
inline float raw(const std::atomic<float>* p) noexcept
{
    return p->load(std::memory_order_relaxed);
}

// A NaN compares false and so reads as off.
inline bool flag(float v) noexcept
{
    return v >= 0.5f;
}

// Truncation toward zero; values an int cannot hold (NaN included) give 0.
inline int toInt(float v) noexcept
{
    // The bound stays below 2^31 = 2147483648, because converting a float outside the range of int
    // is undefined behaviour.
    return std::abs(v) < 2.0e9f ? static_cast<int>(v) : 0;
}

// a below the range, else min(v, b): a NaN lands on b.
inline float clampParam(float v, float a, float b) noexcept
{
    return v < a ? a : std::min(v, b);
}

using osmerin::random::signedUnit;
using osmerin::random::xorshift32;


// Running ramp position t = (length - remaining) / length, or -1 when idle.
inline float rampPosition(int length, int& remaining) noexcept
{
    // The position is taken before the count drops, so a ramp of length 4 gives 0, 0.25, 0.5, 0.75
    // and then -1. It does not reach 1, and callers supply the resting value themselves.
    if (remaining <= 0)
        return -1.0f;
    const float t = static_cast<float>(length - remaining) / static_cast<float>(length);
    --remaining;
    return t;
}

// The offsets stay below 1000, the distance between two voices in prepare, so no two LFOs of
// different voices share a seed: voice 0 ends at 959 and voice 1 starts at 1001.
constexpr std::uint32_t kLfoSeeds[8] { 1, 137, 275, 411, 549, 685, 823, 959 };

} // namespace

OsmerinVoice::OsmerinVoice()
{
    // NaN is unequal to everything, itself included, so the first updateParams sees a change and
    // writes the warmth and the pitch envelope of each slot it updates.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto& e : lastPitchEnvelope)
        e.fill(nan);
    lastWarmth.fill(nan);
    smoothers[kSumLevelSmoother] = { 0.35f, 0.35f, 1.0f };
    smoothers[kSumWidthSmoother] = { 1.0f, 1.0f, 1.0f };
    smoothers[kDriveSmoother] = { 1.0f, 1.0f, 1.0f };
    // A null argument makes the voice build its own cache, so curveCache is set from here on and
    // the render path need not test it.
    setCurveCache(nullptr);
}

// Retired, planned and held curves go back to the cache they were acquired from before the pointer
// changes, since the voice keeps no other way to reach the old one. A null argument selects the
// voice's own cache.
void OsmerinVoice::setCurveCache(BezierCurveCache* cache)
{
    if (curveCache != nullptr)
    {
        releaseRetiredCurves();
        for (auto& planned : plannedCurves)
            if (planned != nullptr)
            {
                curveCache->release(planned);
                planned = nullptr;
            }
        plannedLength = 0;
        if (curves != nullptr)
            curveCache->release(curves);
    }
    if (curves != nullptr)
    {
        curves = nullptr;
        // The next sample rebuilds from the new pool.
        lastDriveConfigured = -1.0f;
        lastDriveCurve = -1.0f;
    }

    if (cache != nullptr)
    {
        curveCache = cache;
        // The voice's own cache may be the one that took the curves back above, so it is destroyed
        // only now.
        ownCurves.reset();
        return;
    }
    // Held, planned and retired entries: one plus two sub-blocks' worth.
    if (ownCurves == nullptr)
        ownCurves = std::make_unique<BezierCurveCache>(2 * kMaxPlannedSamples + 2);
    curveCache = ownCurves.get();
}

namespace
{
// Five cascaded sections in transposed direct form II; section i keeps its two delays in s[i] and
// s[i + 5]. The new states are gathered in n0 to n9 and stored last, because the equations still
// read the old ones: n0 needs the s[5] that n5 replaces.
inline float decimate(OsmerinVoice::DecimatorStage& st, float x) noexcept
{
    using namespace osmerin::voicelanes;
    float* s = st.s;
    const float gx = kDecimatorG * x;
    const float y1 = gx + s[0];
    const float y2 = y1 + s[1];
    const float y3 = y2 + s[2];
    const float y4 = y3 + s[3];
    const float y5 = y4 + s[4];

    const float n0 = s[5] + kDecimatorC1 * y1 + kDecimatorC1x * x;
    const float n5 = gx;
    const float n1 = s[6] + y1 + kDecimatorC2 * y2;
    const float n6 = kDecimatorD2 * y2;
    const float n2 = s[7] + kDecimatorB3 * y2 + kDecimatorC3 * y3;
    const float n7 = y2 - kDecimatorD3 * y3;
    const float n3 = s[8] + kDecimatorB4 * y3 + kDecimatorC4 * y4;
    const float n8 = y3 - kDecimatorD4 * y4;
    const float n4 = s[9] + kDecimatorB5 * y4 + kDecimatorC5 * y5;
    const float n9 = y4 - kDecimatorD5 * y5;

    s[0] = n0;
    s[1] = n1;
    s[2] = n2;
    s[3] = n3;
    s[4] = n4;
    s[5] = n5;
    s[6] = n6;
    s[7] = n7;
    s[8] = n8;
    s[9] = n9;
    return y5;
}
} // namespace

// Steps one stage of one channel on the voice's own state. The render path goes through
// laneKernels instead and works on a copy of that state between takeLaneState and returnLaneState.
float OsmerinVoice::stepDecimator(DecimatorStage& stage, float x) noexcept
{
    return decimate(stage, x);
}

void OsmerinVoice::resetNoise() noexcept
{
    // The seed depends on the voice index alone, so a reset voice repeats its noise, while voices
    // differ. The | 1 keeps it odd and so never 0, a state that a xorshift generator cannot leave.
    // Voice 1 gets 31337 + 12345 = 43682, made 43683.
    noiseState = (static_cast<std::uint32_t>(voiceIndex) * 31337u + 12345u) | 1u;
    noiseRate = static_cast<float>(sampleRate);
    std::fill(std::begin(pinkState), std::end(pinkState), 0.0f);
}

// These buffers hold the slots' outputs of the previous host sample, which runSlots hands to a
// slot that runs before its source. Left uncleared, they would let the last note modulate the
// first sample of a new one.
void OsmerinVoice::clearCrossModulation() noexcept
{
    for (auto& row : fmSourceBuffer)
        std::fill(std::begin(row), std::end(row), 0.0f);
    std::fill(std::begin(pwmSourceValue), std::end(pwmSourceValue), 0.0f);
    std::fill(std::begin(ringSourceValue), std::end(ringSourceValue), 0.0f);
}

// voiceIndex must be set before this call: the slots, the LFO seeds, the noise and the note seed
// all take it from here. The call also replaces what depends on the sample rate, so a change of
// rate needs it again.
void OsmerinVoice::prepare(double hostSampleRate)
{
    sampleRate = hostSampleRate;
    ampEnvelope.prepare(hostSampleRate);
    ampEnvelope.smoothAttack = true;

    generateBuiltInWavetables(hostSampleRate);

    // The acquire load keeps the reads of builtInTables behind the flag. While the flag is false
    // the oscillators keep the table pointer they have, and updateParams assigns one later.
    const bool tables = tablesReady.load(std::memory_order_acquire);
    for (int s = 0; s < kNumSlots; ++s)
    {
        auto& slot = slots[static_cast<size_t>(s)];
        slot.voiceIndex = voiceIndex;
        slot.slotIndex = s;
        // The bend a slot holds is only replaced by one more than 0.001
        // semitones away; the voice's next sample hands it the current one.
        slot.pitchBend = 0.0f;
        slot.prepare(hostSampleRate);
        if (tables)
            for (auto& osc : slot.wavetableOscillators)
                osc.table = &builtInTables[0];
    }

    for (auto& folder : folders)
        folder.prepare(hostSampleRate);

    // The filters run once per sub-sample, so they are prepared for four times the host rate, 192
    // kHz at a host rate of 48 kHz.
    const float oversampledRate = static_cast<float>(4.0 * hostSampleRate);
    for (auto& filter : filters)
        filter.prepare(oversampledRate);

    for (auto& stage : decimatorStages)
        for (auto& channel : stage)
            channel = {};
    for (auto& env : modEnvelopes)
        env.prepare(hostSampleRate);
    for (auto& amp : amplifiers)
        amp.prepare(hostSampleRate);

    // LFO 1 of voice 2 gets the seed 2 * 1000 + 137 = 2137. The product is formed unsigned, so a
    // large index wraps instead of overflowing an int.
    for (int k = 0; k < kNumLfos; ++k)
        lfos[static_cast<size_t>(k)].prepare(static_cast<float>(hostSampleRate),
                                             static_cast<int>(static_cast<std::uint32_t>(voiceIndex) * 1000u + kLfoSeeds[k]));

    resetNoise();
    noteSeed = static_cast<std::uint32_t>(voiceIndex) * 17389u + 54321u;

    const float rate = static_cast<float>(hostSampleRate);
    // The three lengths count host samples: 20, 22 and 12 ms, or about 960, 1056 and 576 samples
    // at 48 kHz.
    ampFadeLength = static_cast<int>(0.02 * hostSampleRate);
    cutoffOnsetLength = std::max(1, static_cast<int>(22.0f * 0.001f * rate));
    gainOnsetLength = std::max(1, static_cast<int>(12.0f * 0.001f * rate));
    // The cutoff ramp starts at 0.28 of the set cutoff. It is kept as a logarithm so that
    // stepCutoffOnset can move in equal ratios.
    cutoffOnsetLog = std::log(0.28f);
    // The held offset falls to 1/e in 7 ms, which is 336 samples at 48 kHz.
    offsetHoldDecay = std::exp(-1.0f / (0.007f * rate));

    // One time constant of 5 ms for all smoothers: at 48 kHz each closes about 63 % of its gap in
    // 240 samples, with a coefficient near 0.0042.
    const float coefficient = 1.0f - std::exp(-1.0f / (0.005f * rate));
    for (auto& sm : smoothers)
        sm.coefficient = coefficient;
    smoothers[kSumLevelSmoother].current = smoothers[kSumLevelSmoother].target = 0.35f;
    smoothers[kSumWidthSmoother].current = smoothers[kSumWidthSmoother].target = 1.0f;
    smoothers[kDriveSmoother].current = smoothers[kDriveSmoother].target = 1.0f;
    clearCrossModulation();

    // Nothing the voice last configured may outlive a preparation: the slots'
    // preparation wrote placeholder warmth curves, the pitch envelope's steps
    // depend on the rate, and a drive curve is rebuilt only for a change
    // above 0.0001.  The first update and sample after it write every
    // setting, as after construction.
    for (auto& e : lastPitchEnvelope)
        e.fill(std::numeric_limits<float>::quiet_NaN());
    lastWarmth.fill(std::numeric_limits<float>::quiet_NaN());
    lastDriveConfigured = -1.0f;
    lastDriveCurve = -1.0f;
    configuredInterFilterType = InterFilterSatType::Off;
}

void OsmerinVoice::primeFilters() noexcept
{
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < kFilterPrimeSamples; ++i)
    {
        filters[0].processSample(l, r);
        filters[1].processSample(l, r);
    }
}

// There are three cases. A fresh start clears the sound stages and snaps the smoothers, a
// retrigger of a sounding voice hides its restart behind a crossfade from the last output, and a
// call with retrigger false changes note and velocity but returns before the envelopes, LFOs and
// onset ramps are touched.
void OsmerinVoice::noteOn(int newNote, float newVelocity, int glideFromNote, bool retrigger)
{
    const bool wasActive = active;
    // Kept before the glide code overwrites currentNote; the short pitch ramp at the end starts
    // from it.
    const float oldNote = currentNote;

    note = newNote;
    velocity = newVelocity;
    active = true;
    // Drops any fade still running, so a voice that is reused while it fades out plays on at full
    // gain.
    fading = false;
    programFade = false;
    stopRequested = false;
    fadeGain = 1.0f;
    tailFadeArmed = false;
    tailFadeRemaining = 0;
    released = false;

    targetNote = static_cast<float>(newNote);
    // A negative glideFromNote means there is no note to glide from. The time has to be positive
    // because both kinds of glide divide by it.
    const bool glide = glideMode != 0 && glideFromNote >= 0 && glideTime > 0.0f;
    if (glide)
    {
        currentNote = static_cast<float>(glideFromNote);
        glideActive = true;
        if (glideCurve != 0)
        {
            // A constant rate in semitones per host sample: 12 semitones in 0.5 s at 48 kHz make
            // 12 / 24000 = 0.0005.
            const float interval = static_cast<float>(newNote - glideFromNote);
            if (std::abs(interval) > 0.001f)
                glideRate = interval / (glideTime * static_cast<float>(sampleRate));
            else
                glideActive = false;
        }
        else
        {
            // 4.605 is ln 100, so the exponential glide has covered 99 % of the interval after
            // glideTime seconds.
            glideCoefficient =
                1.0f - std::exp(-1.0f / (static_cast<float>(sampleRate) * glideTime / 4.605f));
        }
    }
    else
    {
        currentNote = static_cast<float>(newNote);
        glideActive = false;
    }

    // The tolerance is in cents while the slots count in semitones, so 5 cents become 0.05.
    const float cents = tolerances.pitchCents / 100.0f;
    for (auto& slot : slots)
    {
        slot.note = currentNote + cents;
        slot.updateFrequency();
        if (! retrigger)
            continue;
        if (wasActive && std::abs(slot.pitchAmount) > 0.001f)
        {
            slot.pitchEnvStage = 1;
            slot.pitchEnvValue = 0.0f;
        }
        // The generator steps once per slot, so the slots of one note, and repeats of the same
        // note, are reset with different seeds.
        noteSeed = noteSeed * 1664525u + 1013904223u;
        slot.noteOnReset(noteSeed + static_cast<std::uint32_t>(newNote), unisonPhase);
    }

    // A legato change ends here with only its pitch moved. If the voice was idle, the
    // cross-modulation values of its last note still have to go.
    if (! retrigger)
    {
        if (! wasActive)
            clearCrossModulation();
        return;
    }

    if (wasActive)
    {
        // Clearing the decimators and seeding the slots anew would make the output jump.
        // blockDcAndRamp therefore starts from this held value and blends into the new signal over
        // kRetriggerFadeLength samples.
        retriggerHold[0] = previousOutput[0];
        retriggerHold[1] = previousOutput[1];
        retriggerFadeLength = kRetriggerFadeLength;
        retriggerFadeRemaining = retriggerFadeLength;
        for (auto& stage : decimatorStages)
            for (auto& channel : stage)
                channel = {};
        primeFilters();
        for (auto& slot : slots)
            slot.warmSeedOnset();
    }
    else
    {
        // The DC blocker's last output moves into an offset that blockDcAndRamp adds to the signal
        // and lets decay, so the level the old note stopped at dies away instead of vanishing. It
        // is added on, because an earlier offset may still be decaying.
        for (int c = 0; c < 2; ++c)
            offsetHold[c] += amplifiers[static_cast<size_t>(c)].dcBlockerY1;
        // A pitch ramp left from the last note would make stepPitch overwrite the slots' new
        // pitch.
        pitchFadeRemaining = 0;
        for (auto& slot : slots)
            slot.warmSeedOnset();
        for (auto& folder : folders)
            folder.clearClipHistory();
        for (auto& sat : oscSumSaturators)
            sat.reset();
        for (auto& sat : driveSaturators)
            sat.reset();
        for (auto& sat : interFilterSaturators)
            sat.reset();
        // The key-tracking factor starts at the new note's value; the
        // parameter push before this call still saw the previous note.
        for (auto& filter : filters)
        {
            filter.setKeyTrack(filter.keyTrack, newNote);
            filter.snapKeyTrack();
        }
        for (auto& amp : amplifiers)
            amp.resetControl();
        std::fill(std::begin(ringLastInput), std::end(ringLastInput), 0.0f);
        primeFilters();
        // With nothing sounding there is no value to blend from, so a retrigger ramp left over
        // from the last note rises from 0.
        retriggerHold[0] = retriggerHold[1] = 0.0f;
        previousOutput[0] = previousOutput[1] = 0.0f;
        for (auto& stage : decimatorStages)
            for (auto& channel : stage)
                channel = {};
        // A fresh note begins on the current settings instead of sliding there from the values the
        // last note ended on.
        for (auto& sm : smoothers)
            sm.current = sm.target;
    }

    ampEnvelope.noteOn();
    // The three ramps restart for a fresh start and for a retrigger alike; rampPosition counts
    // each down by one per host sample.
    ampFadeRemaining = ampFadeLength;
    gainOnsetRemaining = gainOnsetLength;
    cutoffOnsetRemaining = cutoffOnsetLength;
    for (auto& folder : folders)
        folder.triggerStrike();

    // A retrigger of a sounding voice restarts the same envelopes and LFOs
    // as a fresh start, so a repeated note re-opens its modulation too.
    for (auto& env : modEnvelopes)
        env.noteOn();
    for (auto& lfo : lfos)
        lfo.retrigger();

    if (! wasActive)
    {
        clearCrossModulation();
    }
    else if (! glide && std::abs(currentNote - oldNote) > 0.01f)
    {
        // When a sounding voice changes note without a glide, the slots go back to the old pitch,
        // and stepPitch carries them to the new one over kPitchFadeLength samples. A step of up to
        // 0.01 semitones is taken at once.
        for (auto& slot : slots)
        {
            slot.note = oldNote + cents;
            slot.updateFrequency();
        }
        pitchFadeFrom = oldNote;
        pitchFadeTo = currentNote;
        pitchFadeRemaining = kPitchFadeLength;
    }
}

void OsmerinVoice::noteOff()
{
    // This only arms the tail fade; armTailFade starts it once the envelope drops below
    // tailFadeThreshold. The released flag stops a later updateParams from switching the cycling
    // back on.
    tailFadeArmed = true;
    released = true;
    // In function-generator mode the amplitude envelope would cycle back into
    // its attack; after a note-off it finishes its release and rests.
    ampEnvelope.cycle = false;
    if (ampEnvelope.getStage() != OsmerinEnvelope::Stage::Idle)
        ampEnvelope.noteOff();
    for (auto& env : modEnvelopes)
        if (env.getStage() != OsmerinEnvelope::Stage::Idle)
            env.noteOff();
}

// Ends the voice at once, with no fade: with active false, renderBlock returns before it touches
// the buffer. The smoothers keep their values here, since the next fresh noteOn snaps them to
// their targets.
void OsmerinVoice::forceStop()
{
    active = false;
    programFade = false;
    stopRequested = false;
    note = -1;
    velocity = 0.0f;
    level = 0.0f;

    ampEnvelope.reset();
    for (auto& env : modEnvelopes)
        env.reset();
    for (auto& slot : slots)
        slot.reset();
    for (auto& folder : folders)
        folder.reset();
    for (auto& filter : filters)
        filter.reset();
    for (auto& amp : amplifiers)
        amp.reset();
    clearCrossModulation();
    for (auto& sat : oscSumSaturators)
        sat.reset();
    for (auto& sat : driveSaturators)
        sat.reset();
    for (auto& sat : interFilterSaturators)
        sat.reset();
    std::fill(std::begin(ringLastInput), std::end(ringLastInput), 0.0f);
    for (auto& stage : decimatorStages)
        for (auto& channel : stage)
            channel = {};

    resetNoise();
    glideActive = false;
    currentNote = targetNote = 60.0f;
    unisonPhase = 0.0f;

    tailFadeRemaining = 0;
    tailFadeArmed = false;
    released = false;
    gainOnsetRemaining = 0;
    cutoffOnsetRemaining = 0;
    retriggerFadeRemaining = 0;
    retriggerHold[0] = retriggerHold[1] = 0.0f;
    previousOutput[0] = previousOutput[1] = 0.0f;
}

void OsmerinVoice::beginFadeOut()
{
    // A running fade is not restarted, so finishHostSample can ask for one on each sample after
    // the envelope has ended.
    if (fading)
        return;
    fading = true;
    fadeGain = 1.0f;
    // 6.908 is ln 1000, so the gain reaches 0.001, where applyVoiceFade ends the voice, after
    // fadeMs. A fade of 10 ms at 48 kHz takes about 480 samples.
    fadeCoefficient = std::exp(-1.0f / ((fadeMs / 1000.0f / 6.908f) * static_cast<float>(sampleRate)));
}

void OsmerinVoice::setVoiceSum(float sumLevel, float sumWidth)
{
    voiceSumLevel = sumLevel;
    voiceSumWidth = sumWidth;
    smoothers[kSumLevelSmoother].target = sumLevel;
    smoothers[kSumWidthSmoother].target = sumWidth;
}

void OsmerinVoice::setAnalogDrive(float drive)
{
    analogDrive = drive;
    // planDriveCurves computes its curves from this target. It must therefore stay put until a
    // plan is used up, or the planned curves would no longer match the drive that
    // followAnalogDrive reaches.
    smoothers[kDriveSmoother].target = drive;
}

// ---------------------------------------------------------------------------
// Parameter updates

void OsmerinVoice::updateParams(const std::array<OscSlotParams, 3>& slotParams, std::atomic<float>* attack,
                                std::atomic<float>* decay, std::atomic<float>* sustain,
                                std::atomic<float>* release, std::atomic<float>* mode,
                                std::atomic<float>* curve)
{
    // The attack pointer stands for the whole group: when it is set, decay, sustain and release
    // are read without a test of their own. The attack is held at 0.008 or above after its
    // tolerance is applied.
    if (attack != nullptr)
        ampEnvelope.setADSR(std::max(0.008f, raw(attack) * tolerances.attackScale),
                            raw(decay) * tolerances.decayScale, raw(sustain),
                            raw(release) * tolerances.releaseScale);
    // Without the test of released, the first push after a note-off would undo the cycle = false
    // that noteOff wrote.
    if (mode != nullptr)
        ampEnvelope.cycle = flag(raw(mode)) && ! released;
    if (curve != nullptr)
        ampEnvelope.setCurve(raw(curve));

    const bool tables = tablesReady.load(std::memory_order_acquire);
    for (int s = 0; s < kNumSlots; ++s)
    {
        const auto& p = slotParams[static_cast<size_t>(s)];
        // A null mode means the slot has no parameters and is left alone. Otherwise only pwmSrc
        // and pwmDepth may be null; the other pointers are read untested.
        if (p.mode == nullptr)
            continue;
        auto& slot = slots[static_cast<size_t>(s)];
        auto& sm = smoothers;
        // Each slot owns six smoothers in the order stepSlotSmoothers expects: level, pan, stereo
        // width, FM depth, PWM depth and morph. A new one has to be added in both places.
        const int base = kSlotSmoothers + 6 * s;

        // The frequency is recomputed once, after the last of its inputs
        // (coarse, fine, key tracking, static drift): only that result counts.
        slot.mode = toInt(raw(p.mode));
        slot.coarse = raw(p.coarse);
        slot.fine = raw(p.fine);
        const float levelValue = raw(p.level);
        slot.level = levelValue;
        // The slot takes the new value at once, the smoother only its target. While the smoother
        // moves, stepSlotSmoothers writes its value over the slot's before the slots run, so the
        // jump is not heard.
        sm[static_cast<size_t>(base)].target = levelValue;
        slot.enabled = flag(raw(p.on));

        const auto shape = static_cast<SubShape>(toInt(raw(p.shape)));
        for (auto& osc : slot.vaOscillators)
        {
            osc.shape = shape;
            osc.segmentsDirty = true;
        }
        const float pw = clampParam(raw(p.pw), 0.01f, 0.99f);
        for (auto& osc : slot.vaOscillators)
            osc.pulseWidth = pw;

        const float center = clampParam(raw(p.center), 1.0f, 32.0f);
        const float width = clampParam(raw(p.width), 0.0f, 32.0f);
        const float tilt = clampParam(raw(p.tilt), -1.0f, 1.0f);
        for (auto& osc : slot.additiveOscillators)
        {
            // Only a changed value marks the amplitudes dirty, so a push with the same settings
            // does not cause them to be computed again.
            if (osc.center != center)
            {
                osc.center = center;
                osc.amplitudesDirty = true;
            }
            if (osc.width != width)
            {
                osc.width = width;
                osc.amplitudesDirty = true;
            }
            if (osc.tilt != tilt)
            {
                osc.tilt = tilt;
                osc.amplitudesDirty = true;
            }
        }

        // Values 0 to 7 pick a built-in table and 8 to 31 a user slot, so 10 is user slot 2. Any
        // other value, or a table that is not there yet, leaves table null, and the oscillators
        // keep the one they have.
        const int t = toInt(raw(p.table));
        const Wavetable* table = nullptr;
        if (t >= 0 && t <= 7)
            table = tables ? &builtInTables[static_cast<size_t>(t)] : nullptr;
        else if (t >= 8 && t <= 31)
            table = userTableSlots[static_cast<size_t>(t - 8)].load(std::memory_order_acquire);
        const float position = clampParam(raw(p.position), 0.0f, 1.0f);
        const bool cubic = flag(raw(p.interp));
        for (auto& osc : slot.wavetableOscillators)
        {
            if (table != nullptr)
                osc.table = table;
            osc.position = position;
            osc.cubic = cubic;
        }

        const float warmthValue = clampParam(raw(p.warmth), 0.0f, 1.0f);
        if (! (warmthValue == lastWarmth[static_cast<size_t>(s)]))
        {
            slot.setWarmth(warmthValue);
            lastWarmth[static_cast<size_t>(s)] = warmthValue;
        }
        const float driftValue = raw(p.drift);
        // The slot's running drift does not fall below 0.05, even for a parameter of 0, while
        // setStaticDrift further down gets the raw value.
        slot.drift = clampParam(driftValue, 0.05f, 1.0f);
        slot.tone = clampParam(raw(p.tone), -1.0f, 1.0f);
        const float stretch = clampParam(raw(p.stretch), -1.0f, 1.0f);
        for (auto& osc : slot.additiveOscillators)
            if (osc.stretch != stretch)
            {
                osc.stretch = stretch;
                osc.amplitudesDirty = true;
            }

        slot.fmSource = toInt(raw(p.fmSrc));
        const float fmDepthValue = raw(p.fmDepth);
        slot.fmDepth = clampParam(fmDepthValue, 0.0f, 10.0f);
        sm[static_cast<size_t>(base + 3)].target = fmDepthValue;
        slot.syncSource = toInt(raw(p.syncSrc));
        slot.ringSource = toInt(raw(p.ringSrc));
        if (p.pwmSrc != nullptr)
            slot.pwmSource = toInt(raw(p.pwmSrc));
        if (p.pwmDepth != nullptr)
        {
            const float pwmDepthValue = raw(p.pwmDepth);
            slot.pwmDepth = clampParam(pwmDepthValue, 0.0f, 0.5f);
            sm[static_cast<size_t>(base + 4)].target = pwmDepthValue;
        }

        slot.keyTrack = clampParam(raw(p.keyTrack), 0.0f, 2.0f);
        slot.subEnabled = flag(raw(p.subOn));
        slot.subLevel = clampParam(raw(p.subLevel), 0.0f, 1.0f);
        // Only the value 1 selects two octaves down; everything else gives one.
        slot.subOctave = toInt(raw(p.subOct)) == 1 ? -2 : -1;
        slot.subShape = std::clamp(toInt(raw(p.subShape)), 0, 2);
        const std::array<float, 3> pitchEnvelope { raw(p.pitchAmt), raw(p.pitchAtk), raw(p.pitchDec) };
        // The three values are compared as a group, so a change of one writes all three.
        if (pitchEnvelope != lastPitchEnvelope[static_cast<size_t>(s)])
        {
            slot.setPitchEnvelope(pitchEnvelope[0], pitchEnvelope[1], pitchEnvelope[2]);
            lastPitchEnvelope[static_cast<size_t>(s)] = pitchEnvelope;
        }

        const float noiseColour = clampParam(raw(p.noiseClr), -1.0f, 1.0f);
        for (auto& osc : slot.vaOscillators)
            osc.noiseColor = noiseColour;
        slot.velocitySensitivity = clampParam(raw(p.velSens), 0.0f, 1.0f);

        const float driveAmount = std::max(1.0f, raw(p.driveAmt));
        const int driveType = toInt(raw(p.driveType));
        for (auto& stage : slot.driveStages)
        {
            stage.amount = driveAmount;
            stage.type = driveType;
        }

        const float morphValue = raw(p.shpMorph);
        const float morph = clampParam(morphValue, 0.0f, 1.0f);
        slot.shapeMorph = morph;
        for (auto& osc : slot.vaOscillators)
            osc.morphAmount = morph;
        sm[static_cast<size_t>(base + 5)].target = morphValue;
        const int morphMode = toInt(raw(p.morphMode));
        slot.morphMode = morphMode;
        for (auto& osc : slot.vaOscillators)
            osc.morphMode = morphMode;

        // The tables depend on the count and the detune alone; recomputing
        // them for unchanged values would give the same tables.
        const int count = std::clamp(toInt(raw(p.uniCount)), 1, 8);
        const bool countChanged = count != slot.unisonCount;
        slot.unisonCount = count;
        // Voices that are not in phase add in power, so the gain falls with the square root of the
        // count: four voices get 0.5 each.
        slot.unisonGain = 1.0f / std::sqrt(static_cast<float>(count));
        const float detune = clampParam(raw(p.uniDetune), 0.0f, 100.0f);
        // countChanged was taken before the count was stored; comparing here against
        // slot.unisonCount would find no difference.
        if (countChanged || detune != slot.unisonDetune)
        {
            slot.unisonDetune = detune;
            slot.updateUnisonTables();
        }
        slot.unisonBlend = clampParam(raw(p.uniBlend), 0.0f, 1.0f);

        const float panValue = raw(p.pan);
        slot.pan = clampParam(panValue, -1.0f, 1.0f);
        sm[static_cast<size_t>(base + 1)].target = panValue;
        const float widthValue = raw(p.stereoW);
        slot.stereoWidth = clampParam(widthValue, 0.0f, 1.0f);
        sm[static_cast<size_t>(base + 2)].target = widthValue;
        slot.modeMorph = clampParam(raw(p.modeMrph), 0.0f, 1.0f);

        slot.setStaticDrift(driftValue);
        slot.updateFrequency();
    }
}

void OsmerinVoice::updateWaveFolderParams(const WaveFolderParams* folderParams)
{
    // Folder stage x owns the pair 2x (left) and 2x + 1 (right), and both get the same settings. A
    // null topology skips the stage; drive, fold, symmetry, strike and bypass are then taken as
    // present, and the rest are tested one by one.
    for (int x = 0; x < 2; ++x)
    {
        const auto& p = folderParams[x];
        if (p.topology == nullptr)
            continue;
        // Five smoothers per stage: drive, fold, symmetry, bend and shape. The multiples, fold
        // level and harmonics have none, so they change in one step at a push.
        const int base = kFolderSmoothers + 5 * x;
        const auto topology = static_cast<WaveFolder::Topology>(toInt(raw(p.topology)));
        const float driveValue = raw(p.drive);
        const float foldValue = raw(p.fold);
        const float symmetryValue = raw(p.symmetry);
        const bool strike = flag(raw(p.strike));
        const bool bypass = flag(raw(p.bypass));
        smoothers[static_cast<size_t>(base)].target = driveValue;
        smoothers[static_cast<size_t>(base + 1)].target = foldValue;
        smoothers[static_cast<size_t>(base + 2)].target = symmetryValue;

        for (int c = 0; c < 2; ++c)
        {
            auto& folder = folders[static_cast<size_t>(2 * x + c)];
            folder.topology = topology;
            folder.drive = clampParam(driveValue, 0.0f, 1.0f);
            folder.fold = clampParam(foldValue, 0.0f, 1.0f);
            folder.symmetry = clampParam(symmetryValue, -1.0f, 1.0f);
            folder.strike = strike;
            folder.bypass = bypass;
        }
        if (p.outputLPF != nullptr)
        {
            const bool on = flag(raw(p.outputLPF));
            folders[static_cast<size_t>(2 * x)].outputLPF = folders[static_cast<size_t>(2 * x + 1)].outputLPF = on;
        }
        if (p.subVariant != nullptr)
        {
            const int v = toInt(raw(p.subVariant));
            folders[static_cast<size_t>(2 * x)].subVariant = folders[static_cast<size_t>(2 * x + 1)].subVariant = v;
        }
        if (p.bend != nullptr)
        {
            const float v = raw(p.bend);
            smoothers[static_cast<size_t>(base + 3)].target = v;
            folders[static_cast<size_t>(2 * x)].bend = folders[static_cast<size_t>(2 * x + 1)].bend =
                clampParam(v, -1.0f, 1.0f);
        }
        if (p.shape != nullptr)
        {
            const float v = raw(p.shape);
            smoothers[static_cast<size_t>(base + 4)].target = v;
            folders[static_cast<size_t>(2 * x)].shape = folders[static_cast<size_t>(2 * x + 1)].shape =
                clampParam(v, 0.0f, 1.0f);
        }
        if (p.multiples != nullptr)
        {
            const float v = clampParam(raw(p.multiples), 1.0f, 9.0f);
            folders[static_cast<size_t>(2 * x)].multiples = folders[static_cast<size_t>(2 * x + 1)].multiples = v;
        }
        if (p.foldLevel != nullptr)
        {
            const float v = clampParam(raw(p.foldLevel), 0.1f, 1.0f);
            folders[static_cast<size_t>(2 * x)].foldLevel = folders[static_cast<size_t>(2 * x + 1)].foldLevel = v;
        }
        if (p.harmonics != nullptr)
        {
            const float v = clampParam(raw(p.harmonics), 0.0f, 1.0f);
            folders[static_cast<size_t>(2 * x)].harmonics = folders[static_cast<size_t>(2 * x + 1)].harmonics = v;
        }
    }
}

void OsmerinVoice::updateFilterParams(const FilterParams* filterParams)
{
    for (int f = 0; f < 2; ++f)
    {
        const auto& p = filterParams[f];
        if (p.mode == nullptr)
            continue;
        auto& filter = filters[static_cast<size_t>(f)];
        // Four smoothers per filter, in the order of stepFilterSmoothers: cutoff, resonance, drive
        // and bias.
        const int base = kFilterSmoothers + 4 * f;

        filter.mode = static_cast<OsmerinFilter::Mode>(toInt(raw(p.mode)));
        filter.slope = toInt(raw(p.slope));
        const float cutoff = raw(p.cutoff);
        filter.setCutoff(cutoff);
        smoothers[static_cast<size_t>(base)].target = cutoff;
        const float resonance = raw(p.resonance);
        filter.setResonance(resonance);
        smoothers[static_cast<size_t>(base + 1)].target = resonance;
        filter.bypass = flag(raw(p.bypass));
        if (p.drive != nullptr)
        {
            const float v = raw(p.drive);
            filter.drive = clampParam(v, 0.0f, 1.0f);
            smoothers[static_cast<size_t>(base + 2)].target = v;
        }
        if (p.character != nullptr)
            filter.setCharacter(toInt(raw(p.character)));
        if (p.cutoffFM != nullptr)
            filter.cutoffFM = clampParam(raw(p.cutoffFM), -1.0f, 1.0f);
        if (p.preFilter != nullptr)
            filter.preFilter = flag(raw(p.preFilter));
        if (p.bias != nullptr)
        {
            const float v = raw(p.bias);
            filter.bias = clampParam(v, -1.0f, 1.0f);
            smoothers[static_cast<size_t>(base + 3)].target = v;
        }
        // Without a key-track parameter the filter's own amount is handed back to it, so the call
        // still passes on the current note.
        const float amount = p.keyTrack != nullptr ? raw(p.keyTrack) : filter.keyTrack;
        filter.setKeyTrack(amount, note);
        filter.cutoffScale = tolerances.cutoffScale;
    }
}

void OsmerinVoice::updateEnvParams(const EnvParams* envelopes)
{
    for (int k = 0; k < 3; ++k)
    {
        const auto& p = envelopes[k];
        if (p.attack == nullptr)
            continue;
        auto& env = modEnvelopes[static_cast<size_t>(k)];
        // The attack pointer again answers for decay, sustain and release. The tolerance scales
        // stretch the times only, not the sustain level.
        env.setADSR(raw(p.attack) * tolerances.attackScale, raw(p.decay) * tolerances.decayScale, raw(p.sustain),
                    raw(p.release) * tolerances.releaseScale);
        // Unlike the amplitude envelope's, this flag follows the parameter after a note-off too.
        if (p.mode != nullptr)
            env.cycle = flag(raw(p.mode));
        if (p.curve != nullptr)
            env.setCurve(raw(p.curve));
    }
}

void OsmerinVoice::updateLFOParams(const LFOParams* lfoParams, double bpm)
{
    // Each setting is optional by itself. The tempo goes to all LFOs whatever their mode; setBpm
    // ignores values that are not finite or lie outside 20 to 400 and keeps the last good one.
    for (int i = 0; i < kNumLfos; ++i)
    {
        const auto& p = lfoParams[i];
        auto& lfo = lfos[static_cast<size_t>(i)];
        if (p.rate != nullptr)
            lfo.setRate(clampParam(raw(p.rate), 0.01f, 50.0f));
        if (p.phase != nullptr)
            lfo.setPhaseOffset(clampParam(raw(p.phase), 0.0f, 1.0f));
        if (p.shape != nullptr)
            lfo.setShape(toInt(raw(p.shape)));
        if (p.mode != nullptr)
            lfo.setMode(toInt(raw(p.mode)));
        if (p.retrig != nullptr)
            lfo.setRetrig(flag(raw(p.retrig)));
        if (p.depth != nullptr)
            lfo.setDepth(clampParam(raw(p.depth), -1.0f, 1.0f));
        if (p.division != nullptr)
            lfo.setDivision(std::clamp(toInt(raw(p.division)), 0, 15));
        lfo.setBpm(bpm);
    }
}

// ---------------------------------------------------------------------------
// Rendering

float OsmerinVoice::stepSmoother(int index, bool& moving) noexcept
{
    auto& sm = smoothers[static_cast<size_t>(index)];
    // An arrived smoother would add 0; most of them rest most of the time.
    if (sm.current == sm.target)
    {
        moving = false;
        return sm.current;
    }
    // With current 0, target 1 and coefficient 0.25 the step gives 0.25. A step below the float
    // resolution of current changes nothing, so a large value such as a cutoff can stop just short
    // of its target and still count as moving.
    const float d = sm.target - sm.current;
    sm.current += d * sm.coefficient;
    // Judged by the gap before the step. When it is false the callers leave their setting alone,
    // and that setting already holds the pushed value.
    moving = std::abs(d) > 1.0e-7f;
    return sm.current;
}

// Curves replaced during rendering are only put on this list; the cache gets them back at the next
// plan or when the cache itself is changed. This has to run before the list is filled again.
void OsmerinVoice::releaseRetiredCurves() noexcept
{
    for (int r = 0; r < retiredCount; ++r)
        curveCache->release(retiredCurves[r]);
    retiredCount = 0;
}

// Finds in advance the samples on which followAnalogDrive needs a new curve and acquires those
// curves, so that rendering itself only swaps pointers. Entry i belongs to the i-th sample, and
// null means no change. An earlier plan must be used up first, because its entries are overwritten
// here.
void OsmerinVoice::planDriveCurves(int numSamples) noexcept
{
    releaseRetiredCurves();
    numSamples = std::clamp(numSamples, 0, kMaxPlannedSamples);
    // The same steps and thresholds as followAnalogDrive, on copies.
    ParamSmoother drive = smoothers[static_cast<size_t>(kDriveSmoother)];
    float configured = lastDriveConfigured;
    float curve = lastDriveCurve;
    for (int i = 0; i < numSamples; ++i)
    {
        if (drive.current != drive.target)
            drive.current += (drive.target - drive.current) * drive.coefficient;
        const float d = drive.current;
        const float x = d - 1.0f;
        // At a drive of 3, x is 2 and q is 0.25. q grows by x / 8 per unit of drive, so above a
        // drive of 9 it passes its threshold before the drive does.
        const float q = (0.25f * x) * (0.25f * x);
        plannedCurves[i] = nullptr;
        if (std::abs(d - configured) > 0.0001f || std::abs(q - curve) > 0.0001f)
        {
            // A full pool (it is sized so that it never is) keeps the curves
            // the voice has and tries again on the next sample.
            plannedCurves[i] = curveCache->acquire(d);
            if (plannedCurves[i] != nullptr)
            {
                // Later samples are compared with the curve planned last, not with the one now
                // sounding, so a slow change takes a new curve only after each 0.0001 it has
                // moved.
                configured = d;
                curve = q;
            }
        }
    }
    plannedLength = numSamples;
    plannedOffset = 0;
}

// Takes over ownership of next. The old set is retired rather than released, which keeps the cache
// out of the sample loop, and both pairs of saturators change to the same set on the same sample.
void OsmerinVoice::switchDriveCurves(const DriveCurves* next) noexcept
{
    if (curves != nullptr)
        retiredCurves[retiredCount++] = curves;
    curves = next;
    oscSumSaturators[0].setCurve(&next->oscSum);
    oscSumSaturators[1].setCurve(&next->oscSum);
    driveSaturators[0].setCurve(&next->driveCurve);
    driveSaturators[1].setCurve(&next->driveCurve);
}

void OsmerinVoice::planSlots() noexcept
{
    // A disabled slot that nothing modulates leaves its output and its own
    // state as the first sample of the block set them: its further calls
    // would change nothing, and its cross-modulation values settle at 0
    // (the ring carrier one sample after the others).
    for (int s = 0; s < kNumSlots; ++s)
    {
        const auto& slot = slots[static_cast<size_t>(s)];
        // Sources count from 1, with 0 for none, so a value of 2 means slot 1. FM and PWM may come
        // from any other slot, but sync only from an earlier one, and a slot that names itself is
        // ignored.
        const int fm = slot.fmSource - 1;
        const int pwm = slot.pwmSource - 1;
        const int sync = slot.syncSource - 1;
        const bool modulated = (fm >= 0 && fm < kNumSlots && fm != s) || (pwm >= 0 && pwm < kNumSlots && pwm != s)
                               || (s > 0 && sync >= 0 && sync < s);
        slotResting[s] = ! slot.enabled && ! modulated;
    }
}

void OsmerinVoice::runSlots(int sample) noexcept
{
    // Bit s is set when slot s gives a known zero on this sample. beginBatchedOversample reads the
    // mask for its short path and clears it.
    silentSlots = 0;
    // A slot's warmth waits in its batch until a later slot needs this
    // sample's output of an earlier one, or the slots end, so that the
    // warmth of independent slots shares lanes.
    OscillatorSlot* pending[kNumSlots];
    int pendingSlots[kNumSlots];
    int pendingCount = 0;
    auto finishPending = [&] {
        if (pendingCount == 0)
            return;
        OscillatorSlot::warmTogether(pending, pendingCount);
        for (int j = 0; j < pendingCount; ++j)
            slotOutputs[pendingSlots[j]] = pending[j]->finishSampleOversampled();
        pendingCount = 0;
    };

    for (int s = 0; s < kNumSlots; ++s)
    {
        auto& slot = slots[static_cast<size_t>(s)];
        if (slotResting[s] && sample > 0)
        {
            slotOutputs[s] = {};
            silentSlots |= 1u << s;
            continue;
        }

        const int fm = slot.fmSource - 1;
        const int pwm = slot.pwmSource - 1;
        const int sync = slot.syncSource - 1;
        // If slot 1 is modulated by slot 0, slot 0 is finished here on its own, and slots 1 and 2
        // can then still share a batch. With no such route all three wait for the end.
        if ((fm >= 0 && fm < s) || (pwm >= 0 && pwm < s) || (s > 0 && sync >= 0 && sync < s))
            finishPending();

        // An earlier source has already run and gives the four sub-samples of this host sample. A
        // later one has not, so its four from the previous host sample are used, a delay of one
        // host sample.
        if (fm >= 0 && fm < kNumSlots && fm != s)
            slot.applyFM4x(fm < s ? slots[static_cast<size_t>(fm)].outputHistory + 1 : fmSourceBuffer[fm]);

        if (pwm >= 0 && pwm < kNumSlots && pwm != s)
        {
            const float v = pwm < s ? slots[static_cast<size_t>(pwm)].outputHistory[0] : pwmSourceValue[pwm];
            slot.applyPWM(v * slot.pwmDepth);
        }

        if (s > 0 && sync >= 0 && sync < s)
            slot.applySync(slots[static_cast<size_t>(sync)]);

        // A true result means the slot still needs its warmth, so it joins the batch; otherwise it
        // can be finished at once.
        if (slot.beginSampleOversampled())
        {
            pending[pendingCount] = &slot;
            pendingSlots[pendingCount++] = s;
        }
        else
            slotOutputs[s] = slot.finishSampleOversampled();
    }
    finishPending();
    for (int j = 0; j < kNumSlots; ++j)
    {
        // A resting slot needs this on samples 0 and 1. The ring value copies the PWM value of the
        // sample before, so it only settles on the second pass.
        if (slotResting[j] && sample > 1)
            continue;
        const auto& history = slots[static_cast<size_t>(j)].outputHistory;
        // A later slot's ring carrier is its first sub-sample of the previous
        // host sample, so keep that before it is overwritten.
        ringSourceValue[j] = pwmSourceValue[j];
        for (int i = 0; i < 4; ++i)
            fmSourceBuffer[j][i] = history[i + 1];
        pwmSourceValue[j] = history[1];
    }
}

void OsmerinVoice::planModulation() noexcept
{
    // Depths and routes change only between blocks.
    std::array<bool, osmerin::modmatrix::kNumSources> silent {};
    // runModulation uses the same numbering: source 0 is silent, 1 is the amplitude level, 2 to 4
    // are the modulation envelopes and 5 onwards the LFOs.
    silent[0] = true;
    runningLfoCount = 0;
    for (int i = 0; i < kNumLfos; ++i)
    {
        // An LFO whose depth is 0.001 or less is not read at all. Its source stays 0, routes from
        // it are dropped, and advanceRestingLfos moves its phase after the block.
        lfoRunning[i] = std::abs(lfos[static_cast<size_t>(i)].depth) > 0.001f;
        if (lfoRunning[i])
        {
            runningLfos[runningLfoCount++] = i;
            continue;
        }
        lfoOutputs[i] = 0.0f;
        modSources[static_cast<size_t>(5 + i)] = 0.0f;
        silent[static_cast<size_t>(5 + i)] = true;
    }
    osmerin::modmatrix::keepAudibleRoutes(*blockRoutes, silent, audibleRoutes);

    // A target that no route reaches receives 0 on every sample.
    folderModulated[0] = folderModulated[1] = false;
    for (int r = 0; r < audibleRoutes.count; ++r)
    {
        // Groups below 2 belong to the filters, 2 and 3 to the two folder stages, so group 3 marks
        // stage 1.
        const int group = audibleRoutes.entries[static_cast<size_t>(r)].group;
        if (group >= 2)
            folderModulated[group - 2] = true;
    }
    // Cleared once per block, because runModulation writes nothing when no route is audible and
    // skips a folder stage without one. An amount from an earlier block would otherwise stay in
    // force.
    for (auto& filter : filters)
        filter.cutoffMod = filter.resonanceMod = 0.0f;
    for (auto& folder : folders)
        folder.driveMod = folder.foldMod = folder.symmetryMod = folder.bendMod = folder.shapeMod =
            folder.multiplesMod = folder.foldLevelMod = folder.harmonicsMod = 0.0f;
}

void OsmerinVoice::runModulation() noexcept
{
    // The amplitude envelope steps after this call in runControlPath, so the matrix sees its level
    // of the previous host sample.
    modSources[1] = lastAmpLevel;
    // The envelopes step even when no route is audible, so that their stages keep time with the
    // note.
    for (int k = 0; k < 3; ++k)
        modSources[static_cast<size_t>(2 + k)] = modEnvelopes[static_cast<size_t>(k)].getNextSample();
    for (int n = 0; n < runningLfoCount; ++n)
    {
        const int i = runningLfos[n];
        auto& lfo = lfos[static_cast<size_t>(i)];
        lfoOutputs[i] = lfo.getNextSample();
        modSources[static_cast<size_t>(5 + i)] = lfoOutputs[i] * lfo.depth;
    }
    if (audibleRoutes.count == 0)
        return;

    osmerin::modmatrix::evaluate(modSources, audibleRoutes, modSums);

    for (int f = 0; f < 2; ++f)
    {
        filters[static_cast<size_t>(f)].cutoffMod = modSums.filter[static_cast<size_t>(f)][0];
        filters[static_cast<size_t>(f)].resonanceMod = modSums.filter[static_cast<size_t>(f)][1];
    }
    for (int x = 0; x < 2; ++x)
    {
        if (! folderModulated[x])
            continue;
        const auto& m = modSums.folder[static_cast<size_t>(x)];
        for (int c = 0; c < 2; ++c)
        {
            auto& folder = folders[static_cast<size_t>(2 * x + c)];
            folder.driveMod = m[0];
            folder.foldMod = m[1];
            folder.symmetryMod = m[2];
            folder.bendMod = m[3];
            folder.shapeMod = m[4];
            folder.multiplesMod = m[5];
            folder.foldLevelMod = m[6];
            folder.harmonicsMod = m[7];
        }
    }
}

void OsmerinVoice::advanceRestingLfos(int samples) noexcept
{
    // An LFO whose depth does not count contributes nothing, and nothing reads
    // its phase within a block, so its steps can wait for the block's end;
    // the free-running ones step side by side.
    constexpr int kLanes = osmerin::voicelanes::kRestingLfoLanes;
    static_assert(kNumLfos <= kLanes);
    alignas(32) float phases[kLanes] {};
    alignas(32) float increments[kLanes] {};
    int cycling[kNumLfos];
    int count = 0;
    for (int i = 0; i < kNumLfos; ++i)
    {
        if (lfoRunning[i])
            continue;
        auto& lfo = lfos[static_cast<size_t>(i)];
        // Synced, one-shot and finished LFOs do more than add and wrap, so they take their steps
        // through advancePhase.
        if (! lfo.cyclesFreely())
        {
            lfo.advancePhase(samples);
            continue;
        }
        phases[count] = lfo.phase;
        increments[count] = lfo.phaseIncrement();
        cycling[count++] = i;
    }
    if (count == 0 || samples < 1)
        return;
    // All lanes take the same number of steps; only the first count of them belong to an LFO and
    // are copied back.
    laneKernels.advanceCyclePhases(phases, increments, samples);
    for (int n = 0; n < count; ++n)
        lfos[static_cast<size_t>(cycling[n])].phase = phases[n];
}

// ---------------------------------------------------------------------------
// The oversampled chain. Each stage runs over the four sub-samples of the host
// sample before the next one starts: every stage keeps its own state, so the
// order of the sub-samples through each one is all that matters.

void OsmerinVoice::beginBatchedOversample()
{
    float gain[kNumSlots];
    for (int s = 0; s < kNumSlots; ++s)
    {
        const float w = slots[static_cast<size_t>(s)].velocitySensitivity;
        // The sensitivity blends between a gain of 1 and the velocity: 0.5 with a velocity of 0.6
        // gives 0.3 + 0.5 = 0.8.
        gain[s] = w * velocity + (1.0f - w);
    }

    // In (sub-sample, slot) order: one saturator per channel serves the three
    // slots in turn, so its history runs through slot 0, 1, 2 and on to the
    // next sub-sample.
    float l[kSubSamples * kNumSlots];
    float r[kSubSamples * kNumSlots];
    for (int k = 0; k < kSubSamples; ++k)
    {
        float* lk = l + kNumSlots * k;
        float* rk = r + kNumSlots * k;
        for (int s = 0; s < kNumSlots; ++s)
        {
            lk[s] = slotOutputs[s].left[k] * gain[s];
            rk[s] = slotOutputs[s].right[k] * gain[s];
        }
    }

    for (int s = 0; s < kNumSlots; ++s)
    {
        const int j = slots[static_cast<size_t>(s)].ringSource - 1;
        if (j < 0 || j >= kNumSlots || j == s)
            continue;
        float carrier[kSubSamples];
        // An earlier slot supplies its four sub-samples, a later one a single held value for all
        // four. The carrier is read from slotOutputs, so it carries neither the velocity gain nor
        // the source slot's own ring modulation.
        for (int k = 0; k < kSubSamples; ++k)
            carrier[k] = j < s ? slotOutputs[j].left[k] : ringSourceValue[j];
        float ring[kSubSamples];
        laneKernels.ringModulate(carrier, &ringLastInput[s], ring);
        // The next host sample's call continues from the last carrier value of this one.
        ringLastInput[s] = carrier[kSubSamples - 1];
        for (int k = 0; k < kSubSamples; ++k)
        {
            l[kNumSlots * k + s] *= ring[k];
            r[kNumSlots * k + s] *= ring[k];
        }
    }

    // One slot not known to be silent: bit tricks, as popcount is a library
    // call on the baseline instruction set.
    const unsigned sounding = ((1u << kNumSlots) - 1u) & ~silentSlots;
    silentSlots = 0;
    // If sumOneSoundingSlot declines, the full path below runs on the same l and r.
    if (sounding != 0 && (sounding & (sounding - 1u)) == 0
        && sumOneSoundingSlot(gain, l, r, std::countr_zero(sounding)))
        return;

    // Saturation comes before the sum, so each slot is shaped by its own level and not by that of
    // the mix.
    SharedCurveADAA::processPair(oscSumSaturators[0], oscSumSaturators[1], l, r, kSubSamples * kNumSlots);

    for (int k = 0; k < kSubSamples; ++k)
    {
        float sumL = 0.0f, sumR = 0.0f;
        for (int s = 0; s < kNumSlots; ++s)
        {
            sumL += l[kNumSlots * k + s];
            sumR += r[kNumSlots * k + s];
        }
        chainInput[0][k] = sumL;
        chainInput[1][k] = sumR;
    }
}

bool OsmerinVoice::sumOneSoundingSlot(const float (&gain)[kNumSlots], const float* l, const float* r,
                                      int sounding) noexcept
{
    // The silent slots' inputs to the saturator are +0: their resting zeros
    // times a finite gain of at least 0, with no ring carrier that could
    // turn them to -0.
    for (int s = 0; s < kNumSlots; ++s)
    {
        if (s == sounding)
            continue;
        const int j = slots[static_cast<size_t>(s)].ringSource - 1;
        // A ring source on a silent slot, or a gain that is negative, infinite or NaN, could make
        // its input something other than +0. The comparisons are negated as a whole because a NaN
        // fails them both.
        if ((j >= 0 && j < kNumSlots && j != s) || ! (gain[s] >= 0.0f && gain[s] <= std::numeric_limits<float>::max()))
            return false;
    }
    float xl[kSubSamples], xr[kSubSamples];
    for (int k = 0; k < kSubSamples; ++k)
    {
        xl[k] = l[kNumSlots * k + sounding];
        xr[k] = r[kNumSlots * k + sounding];
    }
    static_assert(kSubSamples == 4);
    return SharedCurveADAA::sumOneSoundingPair(oscSumSaturators[0], oscSumSaturators[1], xl, xr, kNumSlots, sounding,
                                               chainInput[0], chainInput[1]);
}

void OsmerinVoice::foldSubSamples() noexcept
{
    // The first stage feeds the second, both working in place on chainInput.
    WaveFolder::processPair(folders[0], folders[1], chainInput[0], chainInput[1]);
    WaveFolder::processPair(folders[2], folders[3], chainInput[0], chainInput[1]);
}

void OsmerinVoice::trackFoldLevel(float (&left)[kSubSamples], float (&right)[kSubSamples]) const noexcept
{
    // With no fold, or before the envelope has risen, the signal passes unchanged.
    if (! (foldWet > 0.0f && lastAmpLevel > 0.0f))
        return;
    // Pulls the level towards the envelope by the share of foldWet: a wet of 0.5 at an envelope of
    // 0.4 gives 1 + 0.5 * (0.4 - 1) = 0.7. foldWet is this sample's value, lastAmpLevel that of
    // the sample before.
    const float track = 1.0f + foldWet * (lastAmpLevel - 1.0f);
    for (int k = 0; k < kSubSamples; ++k)
    {
        left[k] *= track;
        right[k] *= track;
    }
}

void OsmerinVoice::driveSubSamples(float (&left)[kSubSamples], float (&right)[kSubSamples]) noexcept
{
    SharedCurveADAA::processPair(driveSaturators[0], driveSaturators[1], left, right, kSubSamples);
}

void OsmerinVoice::filterSubSamples(float (&left)[kSubSamples], float (&right)[kSubSamples]) noexcept
{
    // Each filter passes a bypass through unchanged.
    filters[0].processSubSamples(left, right);
    // The saturators were configured for this type by followAnalogDrive earlier in the same
    // control path; with type 0 the first filter feeds the second directly.
    if (interFilterSatType != 0)
        InterFilterADAA::processPair(interFilterSaturators[0], interFilterSaturators[1], left, right);
    filters[1].processSubSamples(left, right);
}

void OsmerinVoice::addNoiseFloor(float (&left)[kSubSamples], float (&right)[kSubSamples]) noexcept
{
    laneKernels.addNoiseFloor(laneState, noiseLevel, left, right);
}

void OsmerinVoice::amplifySubSamples(HostStep* steps, int count) noexcept
{
    // renderPlanned passes a count of 1 or 2. Each step brings its own envelope, fade and blend,
    // while the tolerance gain is common to both.
    if (count == 2)
    {
        HybridVCA::amplifyPairSubSamplesTwice(amplifiers[0], amplifiers[1], steps[0].left, steps[0].right,
                                              steps[1].left, steps[1].right,
                                              { steps[0].envelope, steps[1].envelope },
                                              { steps[0].ampFade, steps[1].ampFade },
                                              { { steps[0].vcaBlend, toleranceGain }, { steps[1].vcaBlend, toleranceGain } });
        return;
    }
    HybridVCA::amplifyPairSubSamples(amplifiers[0], amplifiers[1], steps[0].left, steps[0].right, steps[0].envelope,
                                     steps[0].ampFade, { steps[0].vcaBlend, toleranceGain });
}

void OsmerinVoice::encodeWidth(const float (&left)[kSubSamples], const float (&right)[kSubSamples], float width) noexcept
{
    // A width of 0 gives mono and 1 keeps the stereo image. With left 1, right 0 and width 0.5,
    // mid is 0.5 and side 0.25, which makes 0.75 and 0.25 before the fixed gain.
    for (int k = 0; k < kSubSamples; ++k)
    {
        const float mid = (left[k] + right[k]) * 0.5f;
        const float side = (left[k] - right[k]) * 0.5f * width;
        subSampleLeft[k] = (mid + side) * 0.35355338f;
        subSampleRight[k] = (mid - side) * 0.35355338f;
    }
}

void OsmerinVoice::finishBatchedOversample(HostStep& step) noexcept
{
    // The chain moves into the step because the second control path of a pair refills chainInput
    // before the amplifier has read the first sample.
    std::copy(std::begin(chainInput[0]), std::end(chainInput[0]), step.left);
    std::copy(std::begin(chainInput[1]), std::end(chainInput[1]), step.right);
    trackFoldLevel(step.left, step.right);
    driveSubSamples(step.left, step.right);
    filterSubSamples(step.left, step.right);
    addNoiseFloor(step.left, step.right);
}

// ---------------------------------------------------------------------------
// The host-rate control path, one step per host sample.

void OsmerinVoice::followPitchBend() noexcept
{
    // This runs once per planned stretch, so a bend moves the pitch at the start of a stretch and
    // not inside it.
    for (auto& slot : slots)
        if (std::abs(pitchBend - slot.pitchBend) > 0.001f)
        {
            slot.pitchBend = pitchBend;
            slot.updateFrequency();
        }
}

bool OsmerinVoice::anySmootherMoving() const noexcept
{
    // Targets change only between sub-blocks: when every smoother rests now,
    // none moves in this one, and its steps would change nothing.
    for (const auto& sm : smoothers)
        if (sm.current != sm.target)
            return true;
    return false;
}

void OsmerinVoice::followAnalogDrive(int sample) noexcept
{
    bool moving = false;
    const float d = stepSmoother(kDriveSmoother, moving);
    // The plan ran the same steps on a copy of the smoother, so d is the drive this curve was
    // acquired for. A null entry keeps the present curves.
    if (const DriveCurves* next = plannedCurves[plannedOffset + sample])
    {
        const float x = d - 1.0f;
        lastDriveConfigured = d;
        lastDriveCurve = (0.25f * x) * (0.25f * x);
        // The curve now belongs to the voice as its current set. If the entry stayed, the clean-up
        // at the end of renderPlanned would retire the same curve a second time.
        plannedCurves[plannedOffset + sample] = nullptr;
        switchDriveCurves(next);
    }
    // Reconfiguring with the type already held rebuilds an identical table
    // and re-anchors to the same value, so only a change counts.
    const auto type = static_cast<InterFilterSatType>(interFilterSatType);
    // Type 0 leaves the held configuration in place, so going from one type to 0 and back does not
    // configure the saturators again.
    if (interFilterSatType != 0 && type != configuredInterFilterType)
    {
        interFilterSaturators[0].configure(type);
        interFilterSaturators[1].configure(type);
        configuredInterFilterType = type;
    }
}

void OsmerinVoice::stepWidthSmoother(bool smoothing, HostStep& step) noexcept
{
    bool moving = false;
    // The width travels in the step, since in a pair the second control path moves the smoother on
    // before the first output stage runs.
    if (! smoothing)
        step.width = smoothers[static_cast<size_t>(kSumWidthSmoother)].current;
    else
        step.width = stepSmoother(kSumWidthSmoother, moving);
}

void OsmerinVoice::stepSlotSmoothers() noexcept
{
    bool moving = false;
    for (int s = 0; s < kNumSlots; ++s)
    {
        auto& slot = slots[static_cast<size_t>(s)];
        const int base = kSlotSmoothers + 6 * s;
        float v = stepSmoother(base, moving);
        if (moving)
            slot.level = v;
        v = stepSmoother(base + 1, moving);
        // The smoother follows the raw parameter, so its value is limited again here to the range
        // updateParams uses.
        if (moving)
            slot.pan = std::clamp(v, -1.0f, 1.0f);
        v = stepSmoother(base + 2, moving);
        if (moving)
            slot.stereoWidth = std::clamp(v, 0.0f, 1.0f);
        v = stepSmoother(base + 3, moving);
        if (moving)
            slot.fmDepth = std::clamp(v, 0.0f, 10.0f);
        v = stepSmoother(base + 4, moving);
        if (moving)
            slot.pwmDepth = std::clamp(v, 0.0f, 0.5f);
        v = stepSmoother(base + 5, moving);
        if (moving)
        {
            const float morph = std::clamp(v, 0.0f, 1.0f);
            slot.shapeMorph = morph;
            for (auto& osc : slot.vaOscillators)
                osc.morphAmount = morph;
        }
    }
}

void OsmerinVoice::stepFilterSmoothers() noexcept
{
    bool moving = false;
    for (int f = 0; f < 2; ++f)
    {
        auto& filter = filters[static_cast<size_t>(f)];
        const int base = kFilterSmoothers + 4 * f;
        float v = stepSmoother(base, moving);
        if (moving)
            filter.setCutoff(v);
        v = stepSmoother(base + 1, moving);
        if (moving)
            filter.setResonance(v);
        v = stepSmoother(base + 2, moving);
        if (moving)
            filter.drive = std::clamp(v, 0.0f, 1.0f);
        v = stepSmoother(base + 3, moving);
        if (moving)
            filter.bias = std::clamp(v, -1.0f, 1.0f);
    }
}

void OsmerinVoice::stepCutoffOnset() noexcept
{
    float f = 1.0f;
    const float t = rampPosition(cutoffOnsetLength, cutoffOnsetRemaining);
    if (t >= 0.0f)
    {
        // At the start s is 0 and f is 0.28, halfway f is the square root of 0.28, about 0.53, and
        // at the end it nears 1. Once the ramp is idle f is exactly 1.
        const float s = 0.5f - 0.5f * std::cos(kPi * t);
        f = std::exp((1.0f - s) * cutoffOnsetLog);
    }
    filters[0].onsetScale = f;
    filters[1].onsetScale = f;
}

void OsmerinVoice::stepFolderSmoothers() noexcept
{
    bool moving = false;
    for (int x = 0; x < 2; ++x)
    {
        const int base = kFolderSmoothers + 5 * x;
        // Both channels of a stage take their values from one smoother, which keeps the pair
        // alike.
        auto& fl = folders[static_cast<size_t>(2 * x)];
        auto& fr = folders[static_cast<size_t>(2 * x + 1)];
        float v = stepSmoother(base, moving);
        if (moving)
            fl.drive = fr.drive = std::clamp(v, 0.0f, 1.0f);
        v = stepSmoother(base + 1, moving);
        if (moving)
            fl.fold = fr.fold = std::clamp(v, 0.0f, 1.0f);
        v = stepSmoother(base + 2, moving);
        if (moving)
            fl.symmetry = fr.symmetry = std::clamp(v, -1.0f, 1.0f);
        v = stepSmoother(base + 3, moving);
        if (moving)
            fl.bend = fr.bend = std::clamp(v, -1.0f, 1.0f);
        v = stepSmoother(base + 4, moving);
        if (moving)
            fl.shape = fr.shape = std::clamp(v, 0.0f, 1.0f);
    }
}

void OsmerinVoice::stepPitch() noexcept
{
    if (pitchFadeRemaining <= 0 && ! glideActive)
        return;
    const float cents = tolerances.pitchCents / 100.0f;
    if (pitchFadeRemaining > 0)
    {
        // The factor 1 / 128 belongs to kPitchFadeLength; changing one without the other would
        // bend the ramp away from its end points.
        const float t = static_cast<float>(kPitchFadeLength - pitchFadeRemaining) * (1.0f / 128.0f);
        const float p = pitchFadeFrom + (pitchFadeTo - pitchFadeFrom) * t;
        // The ramp's last step lands on the new note; t alone stops at 127/128.
        const float sounding = --pitchFadeRemaining > 0 ? p : pitchFadeTo;
        for (auto& slot : slots)
        {
            slot.note = cents + sounding;
            slot.updateFrequency();
        }
    }

    // When a glide runs during the short ramp, both write the slots' note; the glide comes last,
    // so its pitch is the one heard.
    if (! glideActive)
        return;
    bool arrived;
    if (glideCurve != 0)
    {
        currentNote += glideRate;
        arrived = std::abs(targetNote - currentNote) < 0.001f;
        // With curve 1, passing the target also ends the glide, because a step larger than the
        // 0.001 window could jump right across it.
        if (glideCurve == 1)
            arrived = arrived || (glideRate > 0.0f && currentNote >= targetNote)
                      || (glideRate < 0.0f && currentNote <= targetNote);
    }
    else
    {
        currentNote += (targetNote - currentNote) * glideCoefficient;
        arrived = std::abs(targetNote - currentNote) < 0.001f;
    }
    if (arrived)
    {
        // The exponential glide only nears its target, and a constant rate gathers rounding
        // errors, so the note is set exactly at the end.
        currentNote = targetNote;
        glideActive = false;
    }
    for (auto& slot : slots)
    {
        slot.note = cents + currentNote;
        slot.updateFrequency();
    }
}

// Three raised-cosine ramps: rise goes from 0 to 1, ampFade from 1 to 0 and onset from 0.4 to 1,
// so halfway they stand at 0.5, 0.5 and 0.7. An idle ramp leaves the values 1, 0 and 1.
void OsmerinVoice::stepOutputRamps(HostStep& step) noexcept
{
    float t = rampPosition(retriggerFadeLength, retriggerFadeRemaining);
    step.rise = t >= 0.0f ? 0.5f - 0.5f * std::cos(kPi * t) : 1.0f;
    t = rampPosition(ampFadeLength, ampFadeRemaining);
    step.ampFade = t >= 0.0f ? 0.5f + 0.5f * std::cos(kPi * t) : 0.0f;
    t = rampPosition(gainOnsetLength, gainOnsetRemaining);
    step.onset = t >= 0.0f ? 0.4f + 0.6f * (0.5f - 0.5f * std::cos(kPi * t)) : 1.0f;
}

void OsmerinVoice::armTailFade(float envelope) noexcept
{
    // Disarming makes the fade start once per note-off; without it each later sample would set the
    // count back to full length.
    if (tailFadeArmed && tailFadeThreshold > envelope)
    {
        tailFadeRemaining = kTailFadeLength;
        tailFadeArmed = false;
    }
}

void OsmerinVoice::setSubSampleControls(float e, HostStep& step) noexcept
{
    step.envelope = e;
    // The noise follows the envelope, so it dies away with the note.
    noiseLevel = noiseFloorGain * e;
    float wet = 0.0f;
    // Only folders 0 and 2 are read, since each stands for its pair. The wet amount is the larger
    // fold of the stages that are not bypassed.
    if (! folders[0].bypass)
        wet = std::max(wet, folders[0].fold);
    if (! folders[2].bypass)
        wet = std::max(wet, folders[2].fold);
    foldWet = wet;
    // The blend is 0 up to an envelope of 0.5 and then rises as a square: 0.75 gives u = 0.5 and a
    // blend of 0.25, and 1 gives 1.
    const float u = std::clamp((std::max(e, 0.0f) - 0.5f) / 0.5f, 0.0f, 1.0f);
    step.vcaBlend = u * u;
}

// ---------------------------------------------------------------------------
// The output stage at the host rate.

void OsmerinVoice::decimateSubSamples(float (&z)[2], float rise) noexcept
{
    // During a retrigger ramp the new signal grows from 0 at the decimators' input, so their
    // cleared states do not meet a sudden step.
    if (rise < 1.0f)
        for (int k = 0; k < kSubSamples; ++k)
        {
            subSampleLeft[k] *= rise;
            subSampleRight[k] *= rise;
        }

    laneKernels.decimate(laneState, subSampleLeft, subSampleRight, z);
}

void OsmerinVoice::applyTailFade(float (&z)[2]) noexcept
{
    // The count has three states: above 0 the fade runs, 0 means none, and below 0 it is over and
    // the output stays at zero until noteOn or forceStop resets it. The cosine spans half a turn
    // only with a kTailFadeLength of 1024, so that factor has to follow the constant.
    if (tailFadeRemaining > 0)
    {
        const float g = (1.0f + std::cos(kPi * static_cast<float>(kTailFadeLength - tailFadeRemaining)
                                         * (1.0f / 1024.0f)))
                        * 0.5f;
        z[0] *= g;
        z[1] *= g;
        if (--tailFadeRemaining == 0)
            tailFadeRemaining = -1;
    }
    else if (tailFadeRemaining < 0)
    {
        z[0] = 0.0f;
        z[1] = 0.0f;
    }
}

void OsmerinVoice::blockDcAndRamp(float (&z)[2], float onset, float rise) noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        auto& cell = amplifiers[static_cast<size_t>(c)];
        const float x = z[c];
        // A first-order high-pass: for a constant input the difference is 0 and the output is only
        // the last one times the pole. Its memory sits in the amplifiers, where noteOn picks up
        // the last value.
        const float y = cell.dcBlockerGain * (x - cell.dcBlockerX1) + cell.dcBlockerPole * cell.dcBlockerY1;
        cell.dcBlockerX1 = x;
        cell.dcBlockerY1 = y;
        // The held offset joins after the program gain and shrinks by offsetHoldDecay on each
        // sample.
        float out = programGain * y + offsetHold[c];
        offsetHold[c] *= offsetHoldDecay;
        out *= onset;
        // Blends from the held output to the new signal: a rise of 0.25 gives a quarter of the new
        // and three quarters of the held value.
        if (rise < 1.0f)
            out = rise * out + (1.0f - rise) * retriggerHold[c];
        // noteOn uses this as the value a retrigger starts from.
        previousOutput[c] = out;
        z[c] = out;
    }
}

bool OsmerinVoice::applyVoiceFade(float (&z)[2]) noexcept
{
    if (! fading)
        return true;
    // The gain from before this step is applied, so the first sample of a fade still passes at 1.
    const float g = fadeGain;
    fadeGain = g * fadeCoefficient;
    // Returning false tells the caller that the voice has ended, and this last sample is then not
    // added to the output. stopRequested records whether the fade was marked as programFade;
    // noteOn and forceStop clear both flags.
    if (fadeGain < 0.001f)
    {
        active = false;
        note = -1;
        fading = false;
        stopRequested = programFade;
        return false;
    }
    z[0] *= g;
    z[1] *= g;
    return true;
}

void OsmerinVoice::renderBlock(float* left, float* right, int numSamples)
{
    // Tested here as well, so that an idle voice does not compile its routes.
    if (! active || numSamples < 1)
        return;
    renderBlock(left, right, numSamples, osmerin::modmatrix::compile(modRoutes));
}

void OsmerinVoice::renderBlock(float* left, float* right, int numSamples,
                               const osmerin::modmatrix::CompiledRoutes& routes)
{
    if (! active || numSamples < 1)
        return;
    // The routes are only borrowed: the pointer is cleared before the return, and the caller must
    // keep them alive until then.
    blockRoutes = &routes;
    for (int done = 0; done < numSamples && active;)
    {
        // A plan already made is used up first; otherwise one is made here. With 40 samples left
        // of a plan, a block of 100 renders 40 and then plans for the other 60, or for
        // kMaxPlannedSamples if that is less.
        const int n = std::min(numSamples - done, plannedLength > 0 ? plannedLength - plannedOffset : kMaxPlannedSamples);
        if (plannedLength == 0)
            planDriveCurves(n);
        renderPlanned(left + done, right + done, n);
        done += n;
    }
    blockRoutes = nullptr;
}

void OsmerinVoice::takeLaneState() noexcept
{
    // The working copy puts the two channels of each state side by side, for the SIMD lanes. From
    // here until returnLaneState the voice's own decimator and noise states are out of date, so
    // nothing in between may clear or read them.
    laneKernels = osmerin::voicelanes::chosenKernels();
    for (int stage = 0; stage < 2; ++stage)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < osmerin::voicelanes::kDecimatorStates; ++k)
                laneState.decimator[stage][k][c] = decimatorStages[stage][c].s[k];
    for (int k = 0; k < 6; ++k)
        laneState.pink[k] = pinkState[k];
    laneState.pinkHeld = pinkState[6];
    laneState.noise = noiseState;
}

void OsmerinVoice::returnLaneState() noexcept
{
    // The exact reverse of takeLaneState. A state added to one must be added to the other, or it
    // would restart from an old value with each stretch.
    for (int stage = 0; stage < 2; ++stage)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < osmerin::voicelanes::kDecimatorStates; ++k)
                decimatorStages[stage][c].s[k] = laneState.decimator[stage][k][c];
    for (int k = 0; k < 6; ++k)
        pinkState[k] = laneState.pink[k];
    pinkState[6] = laneState.pinkHeld;
    noiseState = laneState.noise;
}

void OsmerinVoice::runControlPath(int sample, bool smoothing, HostStep& step) noexcept
{
    // The control path, once per host sample.
    followAnalogDrive(sample);
    stepWidthSmoother(smoothing, step);
    if (smoothing)
        stepSlotSmoothers();
    if (smoothing)
        stepFilterSmoothers();
    stepCutoffOnset();
    if (smoothing)
        stepFolderSmoothers();
    stepPitch();
    stepOutputRamps(step);
    // The slots run after the smoothers and the pitch, so they use this sample's levels, depths
    // and notes.
    runSlots(sample);
    runModulation();
    // The envelope steps before the audio chain, which needs the noise level and the fold amount
    // that this call derives from it and from the folders.
    setSubSampleControls(ampEnvelope.getNextSample(), step);

    // The four sub-samples at four times the rate, up to the amplifier.
    beginBatchedOversample();
    foldSubSamples();
    finishBatchedOversample(step);
    // Kept in the step, because in a pair the envelope has already moved on when the first output
    // stage asks for it.
    step.envelopeEnded = ampEnvelope.getStage() == OsmerinEnvelope::Stage::Idle;
}

bool OsmerinVoice::finishHostSample(const HostStep& step, float (&z)[2]) noexcept
{
    encodeWidth(step.left, step.right, step.width);

    // Back to the host rate.
    decimateSubSamples(z, step.rise);
    // Arming comes before applying, so the fade begins on the very sample whose envelope crossed
    // the threshold.
    armTailFade(step.envelope);
    applyTailFade(z);
    blockDcAndRamp(z, step.onset, step.rise);
    if (! applyVoiceFade(z))
        return false;

    // Level for stealing; an ended envelope fades the voice out.
    level = velocity * step.envelope;
    lastAmpLevel = step.envelope;
    // The fade of this sample is already done, so a fade begun here first acts on the next one.
    if (step.envelopeEnded)
        beginFadeOut();
    return true;
}

void OsmerinVoice::renderPlanned(float* left, float* right, int numSamples) noexcept
{
    followPitchBend();
    // Decided once for the whole stretch; when all smoothers rest, their steps are skipped on each
    // of its samples.
    const bool smoothing = anySmootherMoving();
    takeLaneState();
    planSlots();
    planModulation();
    int rendered = 0;
    HostStep steps[2];
    for (int i = 0; i < numSamples;)
    {
        // Two host samples share one pass of the amplifier, so that its
        // chains of logarithms and divisions overlap.  Only a fading voice
        // can end on the first, so it takes its samples one at a time.  The
        // second control path runs before the first output stage: each
        // output stage reads what its own control path left in its step, and
        // the next control path sees the level of the one before.
        const int count = ! fading && i + 1 < numSamples ? 2 : 1;
        runControlPath(i, smoothing, steps[0]);
        if (count == 2)
        {
            lastAmpLevel = steps[0].envelope;
            runControlPath(i + 1, smoothing, steps[1]);
        }
        amplifySubSamples(steps, count);
        bool ended = false;
        for (int j = 0; j < count && ! ended; ++j)
        {
            // The sample on which the voice ends counts as well: its control path has run, so the
            // resting LFOs stay level with the running ones.
            rendered = i + j + 1;
            float z[2];
            ended = ! finishHostSample(steps[j], z);
            if (! ended)
            {
                left[i + j] += z[0];
                right[i + j] += z[1];
            }
        }
        if (ended)
            break;
        i += count;
    }
    advanceRestingLfos(rendered);
    returnLaneState();

    // Counts the full stretch even if the voice ended inside it; in that case the rest of the plan
    // is dropped below.
    plannedOffset += numSamples;
    // A plan longer than this stretch stays in place for the next call to go on with.
    if (active && plannedOffset < plannedLength)
        return;
    // A voice that ended early leaves curves it took but never used.
    for (int k = 0; k < plannedLength; ++k)
        if (plannedCurves[k] != nullptr)
        {
            retiredCurves[retiredCount++] = plannedCurves[k];
            plannedCurves[k] = nullptr;
        }
    plannedLength = 0;
    plannedOffset = 0;
}
