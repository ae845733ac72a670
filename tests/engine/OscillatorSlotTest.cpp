/*
 * Checks a synthesizer oscillator slot that turns one host sample into four sub-samples of stereo
 * output. Up to eight unison voices run an analog-style, additive or wavetable oscillator, pass
 * through tone, warmth and drive, and are panned and summed before a sub oscillator joins. Most
 * tests copy the slot's oscillators after the note start, run the copies beside it and compare
 * sums. The namespace former holds a scalar reference of the whole path, and the last tests
 * require equal bits from both on the SIMD targets that Highway reports. Helpers set public fields
 * directly, so derived tables and dirty flags must be refreshed with them.
 */
#include "engine/OscillatorSlot.h"
#include "dsp/Antiderivative.h"
#include "dsp/Random.h"

#include "support/AllocationCounter.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
constexpr double kHostRate = 44100.0;
// The oscillators run at the sub-sample rate: 4 * 44100 = 176400 Hz. Phase increments and measured
// frequencies are relative to this rate, not to the host rate.
constexpr double kRate4x = 4.0 * kHostRate;
constexpr double kPi = std::numbers::pi;

// The voice and slot indices go in before prepare, because the seeds that tests read after it
// depend on them. The wavetable oscillators get their table pointer last; it refers to the shared
// built-in tables, which is why those are generated first.
std::unique_ptr<OscillatorSlot> makeSlot(int voice = 0, int slot = 0)
{
    generateBuiltInWavetables(kHostRate);
    auto s = std::make_unique<OscillatorSlot>();
    s->voiceIndex = voice;
    s->slotIndex = slot;
    s->prepare(kHostRate);
    for (auto& wt : s->wavetableOscillators)
        wt.table = &builtInTables[0];
    return s;
}

// The shape is a plain field, so the dirty flag is raised by hand together with it. Callers do
// this before starting a note, because the onset and the oscillator copies are taken from this
// state.
void setShape(OscillatorSlot& s, SubShape shape)
{
    for (auto& va : s.vaOscillators)
    {
        va.shape = shape;
        va.segmentsDirty = true;
    }
}

// The detune ratios, the detune in cents and the unison gain are derived values. Writing the count
// or the detune alone would leave the old ones in use, so the update belongs to the change.
void setUnison(OscillatorSlot& s, int count, float detune)
{
    s.unisonCount = count;
    s.unisonDetune = detune;
    s.updateUnisonTables();
}

// The order matters: the frequency comes first, then the reset places the phases, and the seeding
// last, because it evaluates the oscillators at those phases to fill the drive histories. Seeding
// before the reset would store an onset that the note does not start with.
void startNote(OscillatorSlot& s, float note, std::uint32_t seed = 1)
{
    s.note = note;
    s.updateFrequency();
    s.noteOnReset(seed, 0.0f);
    s.warmSeedOnset();
}

struct Rendered
{
    std::vector<float> left;
    std::vector<float> right;
};

// The slot's four sub-samples per host sample, in time order.
Rendered render(OscillatorSlot& s, int hostSamples)
{
    Rendered r;
    r.left.reserve(static_cast<size_t>(hostSamples) * 4);
    r.right.reserve(static_cast<size_t>(hostSamples) * 4);
    for (int n = 0; n < hostSamples; ++n)
    {
        const auto out = s.processSampleOversampled();
        for (int i = 0; i < 4; ++i)
        {
            r.left.push_back(out.left[i]);
            r.right.push_back(out.right[i]);
        }
    }
    return r;
}

std::vector<float> mono(const Rendered& r)
{
    std::vector<float> m(r.left.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = 0.5f * (r.left[i] + r.right[i]);
    return m;
}

// Note 69 is 440 Hz and twelve semitones double it, so note 81 gives 880 Hz. Fractional notes work
// the same way.
double noteHz(double note)
{
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}

// Frequencies of the strongest separated peaks of a spectrum, parabolically
// interpolated, in ascending order.
std::vector<double> spectralPeaks(const std::vector<float>& x, size_t n, int count, double rate)
{
    // Takes the last n samples, so x must hold at least n; the beginning of a longer recording,
    // with its onset, falls away.
    const auto mag = osmerin::test::magnitudeSpectrum(x, x.size() - n, n);
    std::vector<std::pair<double, size_t>> maxima;
    // Starting at 2 leaves the lowest bins out and keeps both neighbours in range. The strict test
    // on the left and the loose one on the right count two equal neighbouring bins as one peak.
    for (size_t i = 2; i + 2 < mag.size(); ++i)
        if (mag[i] > mag[i - 1] && mag[i] >= mag[i + 1])
            maxima.push_back({ mag[i], i });
    std::sort(maxima.begin(), maxima.end(), [](auto a, auto b) { return a.first > b.first; });
    std::vector<double> peaks;
    for (int k = 0; k < count && k < static_cast<int>(maxima.size()); ++k)
    {
        const size_t i = maxima[static_cast<size_t>(k)].second;
        const double a = std::log(mag[i - 1]), b = std::log(mag[i]), c = std::log(mag[i + 1]);
        // Fits a parabola through three log magnitudes and returns its vertex relative to the
        // middle bin. With a = 1, b = 3, c = 2 the result is 0.5 * -1 / -3 = 0.167, a shift toward
        // the larger neighbour.
        const double delta = 0.5 * (a - c) / (a - 2.0 * b + c);
        peaks.push_back((static_cast<double>(i) + delta) * rate / static_cast<double>(n));
    }
    // The peaks were picked by strength, so they are sorted again by frequency to line up with
    // voices of rising detune.
    std::sort(peaks.begin(), peaks.end());
    return peaks;
}

// Normalised similarity of a stretch with the same stretch lag samples later: 1 for an exact
// repeat, near 0 for unrelated signals. The vector must reach begin + length + lag, and both
// stretches need some energy, as the result is divided by the root of their product.
double correlation(const std::vector<float>& x, size_t begin, size_t length, size_t lag)
{
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (size_t i = begin; i < begin + length; ++i)
    {
        xy += static_cast<double>(x[i]) * x[i + lag];
        xx += static_cast<double>(x[i]) * x[i];
        yy += static_cast<double>(x[i + lag]) * x[i + lag];
    }
    return xy / std::sqrt(xx * yy);
}

// The slot's processing as it was before its shaping stages ran in SIMD
// lanes, kept whole as the reference that the faster form must equal bit for
// bit.  It reads and writes only the slot's public state.
namespace former
{
using Slot = OscillatorSlot;
using DriveNorms = Slot::DriveNorms;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
// This is 2^-31. A 32-bit state times it lies between 0 and 2, so subtracting 1 centres the noise
// on zero.
constexpr float kUnsignedScale = 4.656612873077393e-10f;
// This is 4000 * pi, so dividing by the sample rate gives the argument pi * f / rate of a bilinear
// design with its corner at 4 kHz.
constexpr float kToneCorner = 12566.3711f;
constexpr float kDriftDepth = 10.0f;
// This is ln 2 / 1200, the slope of 2^(cents / 1200) at zero. The drift uses this straight line in
// place of a power; 10 cents give a factor of 1.0057762.
constexpr float kCentRatio = 0.00057762f;
constexpr float kWarmthLowpass = 0.325f;
// Input steps up to this size use the curve at the midpoint. A quotient of two nearly equal
// integrals would lose its digits to cancellation.
constexpr float kDriveStep = 0.00001f;
constexpr float kAsymDcPole = 0.995f;
using osmerin::lnCosh;

// The order of the comparisons decides what happens to NaN: both are false, so it returns hi. A
// NaN pan therefore ends up hard right and not as NaN in the gains. Rewriting this with std::clamp
// would let NaN through and change the reference.
float clampValue(float v, float lo, float hi)
{
    if (v < lo)
        return lo;
    if (v <= hi)
        return v;
    return hi;
}

// Brings a phase into 0 up to but not including 1: -0.25 becomes 0.75 and 2.75 becomes 0.75. NaN
// and infinity become 0. The last comparison is needed too, because a tiny negative value minus
// its floor can round to exactly 1.
double wrapUnit(double p)
{
    if (! std::isfinite(p))
        return 0.0;
    if (p >= 1.0 || p < 0.0)
        p -= std::floor(p);
    return p >= 0.0 && p < 1.0 ? p : 0.0;
}

// Designs a first-order shelf of 6 dB times the tone at the top of the spectrum and unit gain at
// DC. Tone 1 gives A = 10^0.3 = 1.995. The coefficients depend on the shelf's own sample rate,
// which must be set beforehand. The filter state is left as it is, so a redesign continues the
// running signal.
void setToneShelf(Slot::ToneShelf& shelf)
{
    const float t = shelf.tone;
    // A tone this near zero switches to bypass with the coefficients of an identity, and the input
    // then passes through unrounded.
    if (std::abs(t) < 0.00001f)
    {
        shelf.bypass = true;
        shelf.b0 = 1.0f;
        shelf.b1 = 0.0f;
        shelf.a1 = 0.0f;
        return;
    }
    shelf.bypass = false;
    const float g = 6.0f * t;
    const float A = std::pow(10.0f, std::abs(g) / 20.0f);
    const float w = std::tan(kToneCorner / shelf.sampleRate);
    if (t > 0.0f)
    {
        const float n = 1.0f / (1.0f + w);
        shelf.b0 = (A + w) * n;
        shelf.b1 = (w - A) * n;
        shelf.a1 = (w - 1.0f) * n;
    }
    else
    {
        // The cut swaps the roles of A in numerator and denominator, so that the gain at Nyquist
        // becomes 1 / A: b0 - b1 is 2n and 1 - a1 is 2An. The gain at DC stays 1 in both branches.
        const float n = 1.0f / (A + w);
        shelf.b0 = (w + 1.0f) * n;
        shelf.b1 = (w - 1.0f) * n;
        shelf.a1 = (w - A) * n;
    }
}

void refreshToneShelf(Slot::ToneShelf& shelf, float tone)
{
    if (std::abs(tone - shelf.tone) > 0.00001f)
    {
        shelf.tone = clampValue(tone, -1.0f, 1.0f);
        setToneShelf(shelf);
    }
}

// The single state carries what the next output needs from this input and output, so it must be
// updated after y is known. In bypass the state is not touched and keeps its last value until a
// tone brings the filter back.
float processToneShelf(Slot::ToneShelf& shelf, float x)
{
    if (shelf.bypass)
        return x;
    const float y = shelf.b0 * x + shelf.state;
    shelf.state = shelf.b1 * x - shelf.a1 * y;
    return y;
}

// Averages tanh(d * x) / tanh(d) over the step from the last input to this one. The integral of
// that curve is lnCosh(d * x) / (d * tanh(d)), so the normaliser has to equal 1 / (d * tanh(d))
// for quotient and midpoint to agree. Input and integral are stored as a pair, which saves one
// lnCosh per sample but ties the stored integral to the drive it was computed with.
float processWarmth(Slot::WarmthSaturator& sat, float x, float tanhDrive)
{
    const float d = sat.drive;
    const float antiderivative = lnCosh(d * x) * sat.normaliser;
    const float dx = x - sat.lastInput;
    const float middle = std::tanh(d * (x + sat.lastInput) * 0.5f) / tanhDrive;
    const float y = osmerin::regularisedQuotient(antiderivative - sat.lastAntiderivative, middle, dx);
    sat.lastInput = x;
    sat.lastAntiderivative = antiderivative;
    return y;
}

// Keeps the three tanh values until the amount changes. Comparing bits lets a NaN amount match
// itself, where a float comparison would fail on every call. The positive and negative entries
// belong to the two slopes of the asymmetric drive, 1.2 and 0.8 times the amount.
const DriveNorms& driveNorms(Slot::DriveStage& stage)
{
    if (std::bit_cast<std::uint32_t>(stage.normsAmount) != std::bit_cast<std::uint32_t>(stage.amount))
    {
        const float a = stage.amount;
        stage.norms = { std::tanh(a), std::tanh(1.2f * a), std::tanh(0.8f * a) };
        stage.normsAmount = a;
    }
    return stage.norms;
}

// Works in the scaled variable u = a * x, so the midpoint threshold applies to u: with an amount
// of 10, steps in x up to 1e-6 take the midpoint branch. The history keeps the unscaled input, and
// a changed amount therefore rescales the old sample together with the new one.
float driveSoft(float x, float a, float norm, float& history)
{
    const float u = a * x;
    const float u1 = a * history;
    float y;
    // At or below the threshold the denominator could be zero or nearly so, as with a held input;
    // the curve at the midpoint is what the quotient tends to.
    if (std::abs(u - u1) <= kDriveStep)
        y = std::tanh((u + u1) * 0.5f);
    else
        y = (lnCosh(u) - lnCosh(u1)) / (u - u1);
    history = x;
    return norm > 0.00001f ? y / norm : y;
}

float driveHard(float x, float a, float& history)
{
    const float h = history;
    // The integral of a * v clamped to +-1. The two pieces meet at v = 1 / a, where both give 1 /
    // (2a); without the constant in the outer piece a step across the knee would show a jump.
    auto antiderivative = [a](float v) {
        return std::abs(a * v) <= 1.0f ? a * v * v * 0.5f : std::abs(v) - 1.0f / (2.0f * a);
    };
    float y;
    if (std::abs(x - h) <= kDriveStep)
        y = clampValue(a * (x + h) * 0.5f, -1.0f, 1.0f);
    else
        y = (antiderivative(x) - antiderivative(h)) / (x - h);
    history = x;
    return y;
}

// The integral of asin(sin(theta)) over one turn, for theta from 0 to 2 pi. The pieces join at
// pi^2 / 8 at both pi / 2 and 3 pi / 2, and the value returns to 0 at the end of the turn. Because
// a full turn adds nothing, the caller may wrap each angle on its own and still subtract the two.
float foldAntiderivative(float theta)
{
    constexpr float halfPi = 0.5f * kPi;
    if (theta < halfPi)
        return 0.5f * theta * theta;
    if (theta < 3.0f * halfPi)
    {
        const float t = theta - halfPi;
        return kPi * kPi / 8.0f + halfPi * t - 0.5f * t * t;
    }
    const float t = theta - kTwoPi;
    return 0.5f * t * t;
}

// Folds with the curve (4 / pi) * asin(sin(b * x)), which has slope 2a at the origin and peaks at
// 2. At amount 2 an input of 0.01 gives 0.04, and 0.75 gives an angle of 3 pi / 4, folded back to
// pi / 4, so 1.
float driveFold(float x, float a, float& history)
{
    const float h = history;
    const float b = a * (kPi * 0.5f);
    float y;
    if (std::abs(x - h) <= kDriveStep)
    {
        y = (4.0f / kPi) * std::asin(std::sin(a * (kPi * 0.5f) * ((x + h) * 0.5f)));
    }
    else
    {
        auto angle = [b](float v) {
            // std::fmod keeps the sign of its argument, so negative angles are moved up one turn
            // before the integral, which expects a non-negative theta.
            float theta = std::fmod(b * v, kTwoPi);
            if (theta < 0.0f)
                theta += kTwoPi;
            return theta;
        };
        y = (4.0f / kPi) * (foldAntiderivative(angle(x)) - foldAntiderivative(angle(h))) / (b * (x - h));
    }
    history = x;
    return y;
}

// Uses one slope and norm for inputs from 0 up and another below. Both integrals are 0 at 0, so a
// step across zero needs no correction: the two halves simply subtract. The lopsided curve turns a
// symmetric signal into one with an offset, which the filter at the end takes out again.
float driveAsym(float x, float a, const DriveNorms& norms, Slot::DriveStage& stage)
{
    const float h = stage.lastAsym;
    auto slope = [a](float v) { return v >= 0.0f ? 1.2f * a : 0.8f * a; };
    auto norm = [&norms](float v) { return v >= 0.0f ? norms.positive : norms.negative; };
    float y;
    if (std::abs(x - h) <= kDriveStep)
    {
        const float m = (x + h) * 0.5f;
        y = std::tanh(slope(m) * m) / norm(m);
    }
    else
    {
        auto antiderivative = [&](float v) {
            const float k = slope(v);
            return lnCosh(k * v) / (k * norm(v));
        };
        y = (antiderivative(x) - antiderivative(h)) / (x - h);
    }
    stage.lastAsym = x;
    // A one-pole DC blocker: the change of y plus 0.995 of the previous output. The first drive
    // output passes whole when the state is 0, and a held input fades by 0.995 per sub-sample.
    // Both histories have to be stored after z is computed.
    const float z = kAsymDcPole * stage.dcState + (y - stage.dcLastInput);
    stage.dcLastInput = y;
    stage.dcState = z;
    return z;
}

// A stage counts as off at an amount up to 1.001 and for types outside 1 to 4. A NaN amount fails
// the comparison and also leaves the stage off. While it is off, its histories and cached norms do
// not move.
bool driveActive(const Slot::DriveStage& stage)
{
    return stage.type >= 1 && stage.type <= 4 && stage.amount > 1.001f;
}

// The selected curve updates its own history and leaves those of the other types alone. Switching
// the type back therefore continues from the input that this type saw last, not from the latest
// sample.
float applyDrive(Slot::DriveStage& stage, const DriveNorms& norms, float x)
{
    const float a = stage.amount;
    switch (stage.type)
    {
        case 1: return driveSoft(x, a, norms.soft, stage.lastSoft);
        case 2: return driveHard(x, a, stage.lastHard);
        case 3: return driveFold(x, a, stage.lastFold);
        case 4: return driveAsym(x, a, norms, stage);
        default: return x;
    }
}

// Runs one voice's four sub-samples in place through the tone shelf, the low-pass and saturator of
// the warmth, and the drive. A stage feeds its result to the next within the same sub-sample, and
// the histories make the loop order over time binding. The voices share no state here, which is
// what allows another implementation to process several of them side by side.
void shapeSubSamples(Slot& s, int k, float (&x)[Slot::kSubSamples])
{
    const auto idx = static_cast<size_t>(k);
    auto& shelf = s.toneShelves[idx];
    auto& lowpass = s.warmthLowpass[idx];
    auto& saturator = s.warmthSaturators[idx];
    auto& stage = s.driveStages[idx];
    const bool warm = s.warmth > 0.0f;
    const bool driven = driveActive(stage);
    // The cache is asked only for a driven stage. Filling it for an idle one would alter the
    // stored norms, which shapingDifference compares.
    const DriveNorms norms = driven ? driveNorms(stage) : DriveNorms {};
    for (float& v : x)
    {
        v = processToneShelf(shelf, v);
        if (warm)
        {
            lowpass += (v - lowpass) * kWarmthLowpass;
            // One NaN or infinite input would otherwise stay in the recursion for good. The reset
            // comes before the saturator reads the value, so its history receives 0 for that
            // sub-sample.
            if (! std::isfinite(lowpass))
                lowpass = 0.0f;
            v = processWarmth(saturator, lowpass, saturator.tanhDrive);
        }
        if (driven)
            v = applyDrive(stage, norms, v);
    }
}

// The sub oscillator's four sub-samples after its tone shelf and warmth.
void shapeSub(Slot& s, float (&x)[Slot::kSubSamples])
{
    // The low-pass array has one entry more than there are unison voices, and that last one
    // belongs to the sub oscillator. The sub passes through tone and warmth but has no drive
    // stage.
    auto& lowpass = s.warmthLowpass[Slot::kMaxUnison];
    for (float& v : x)
    {
        v = processToneShelf(s.subToneShelf, v);
        if (s.warmth > 0.0f)
        {
            lowpass += (v - lowpass) * kWarmthLowpass;
            if (! std::isfinite(lowpass))
                lowpass = 0.0f;
            v = processWarmth(s.subWarmthSaturator, lowpass, s.subWarmthSaturator.tanhDrive);
        }
    }
}

// Advances one random walk by a step per host sample: a 32-bit xorshift supplies noise between -1
// and 1, and the value moves a small fraction of the way toward it. The value stays within +-1 if
// it starts there and the coefficient is between 0 and 1, so the pitch strays by at most 10 cents
// at full drift.
float driftFactor(const Slot& s, Slot::DriftWalk& walk)
{
    std::uint32_t x = walk.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    walk.state = x;
    const float u = static_cast<float>(x) * kUnsignedScale - 1.0f;
    // The fused form rounds once. A separate multiplication and addition could differ in the last
    // bit, and the walk would carry that difference forward into every later frequency.
    walk.value = std::fma(walk.coefficient, u - walk.value, walk.value);
    return 1.0f + s.drift * walk.value * kDriftDepth * kCentRatio;
}

// Stores where inside the sub-sample the lead oscillator wrapped: overshoot divided by increment
// is the share of the sub-sample that lies after the wrap. An increment of 0.01 and an overshoot
// of 0.0025 give 0.25. Without a wrap or with a non-finite quotient the fraction is 0.
void recordSyncOutput(Slot& s, int i, const Oscillator& lead)
{
    s.syncWrapped[i] = lead.wrapped;
    double fraction = lead.wrapped && lead.phaseIncrement > 0.0 ? lead.wrapOvershoot / lead.phaseIncrement : 0.0;
    s.syncFraction[i] = std::isfinite(fraction) ? fraction : 0.0;
}

// Puts the phase where it would be had the oscillator restarted exactly at the master's wrap: the
// increment times the share of the sub-sample since then. It uses the increment left by the
// previous frequency setting, so it has to run before setFrequency.
void restartForSync(const Slot& s, BezierOscillator& va, int i)
{
    if (s.syncRestart[i])
        va.phase = wrapUnit(va.phaseIncrement * s.syncRestartFraction[i]);
}

// Fills four raw sub-samples for one voice along one of three paths: frames of the morph table, a
// blend of two neighbouring models, or a single model. Voice 0 alone reports wraps for other
// slots, so sync follows one oscillator and not the detuned crowd. FM is taken per sub-sample, PWM
// is one value for the four.
void renderUnisonVoice(Slot& s, int k, float f, bool spectral, float (&out)[Slot::kSubSamples])
{
    const auto idx = static_cast<size_t>(k);
    const float oscWarmth = clampValue(s.warmth, 0.0f, 1.0f);
    auto& va = s.vaOscillators[idx];
    const bool lead = k == 0;
    // The common steps before an analog-style sample. The sync restart comes first, for it needs
    // the old increment. When no modulation is ready, the oscillator's FM and PWM fields are not
    // written here at all.
    auto prepareVA = [&](int i) {
        restartForSync(s, va, i);
        va.setFrequency(f);
        va.warmth = oscWarmth;
        if (s.fmReady)
            va.fmAmount = s.fmBuffer[i];
        if (s.pwmReady)
            va.pwmOffset = s.pwmOffset;
    };

    // The analog-style oscillator still runs and its sample is dropped: it supplies the read
    // phase, keeps its state moving and reports the wraps. The table is read at the phase after
    // the advance. All voices use wavetable oscillator 0 as reader, whose own phase is not
    // involved.
    if (spectral)
    {
        const auto& reader = s.wavetableOscillators[0];
        const auto& frames = s.morphTable->frames;
        const int lastFrame = static_cast<int>(frames.size()) - 1;
        const float morph = std::min(s.shapeMorph, 1.0f);
        for (int i = 0; i < Slot::kSubSamples; ++i)
        {
            prepareVA(i);
            (void) va.processSample();
            if (lead)
                recordSyncOutput(s, i, va);
            const auto readPhase = static_cast<float>(va.phase);
            // A shape spans 16 frames. Saw at morph 0.5 reads position 8, and triangle, whose
            // value is 2, reads 16 * 2.25 = 36 at morph 0.25. The fraction left over by the floor
            // becomes the weight of the following frame.
            const float pos = 16.0f * (static_cast<float>(static_cast<int>(va.shape)) + morph);
            const float whole = std::floor(pos);
            // Both indices stop at the last frame, so a table with fewer frames than the position
            // asks for repeats its final one. Capping the morph at 1 beforehand also turns an
            // infinite value into a finite position.
            const int i0 = std::min(static_cast<int>(whole), lastFrame);
            const int i1 = std::min(i0 + 1, lastFrame);
            const float w = pos - whole;
            const auto mip = reader.levelFor(f, s.morphTable->frameSize,
                                             static_cast<int>(frames[static_cast<size_t>(i0)].mipLevels.size()));
            const float a = reader.readFrame(frames[static_cast<size_t>(i0)], s.morphTable->frameSize, readPhase, mip);
            const float b = reader.readFrame(frames[static_cast<size_t>(i1)], s.morphTable->frameSize, readPhase, mip);
            out[i] = a + (b - a) * w;
        }
        return;
    }

    if (s.modeMorph > 0.001f && (s.mode == 0 || s.mode == 1))
    {
        // Cosine and sine weights keep the sum of squares at 1 along the morph; at 0.5 both are
        // 0.7071. Only modes 0 and 1 have a following model to blend with, so the wavetable model
        // ignores the morph.
        const float angle = s.modeMorph * kPi / 2.0f;
        const float c = std::cos(angle);
        const float n = std::sin(angle);
        auto& add = s.additiveOscillators[idx];
        auto& wt = s.wavetableOscillators[idx];
        for (int i = 0; i < Slot::kSubSamples; ++i)
        {
            float a;
            float b;
            if (s.mode == 0)
            {
                // The restart is applied before the phase is copied, so that the additive
                // oscillator follows it too. prepareVA then repeats it with the same increment and
                // gets the same phase. Copying after processSample would put the additive model
                // one sub-sample ahead.
                restartForSync(s, va, i);
                add.phase = va.phase;
                prepareVA(i);
                a = va.processSample();
                if (lead)
                    recordSyncOutput(s, i, va);
                add.setFrequency(f);
                b = add.processSample();
            }
            else
            {
                // The wavetable takes the additive phase before that one advances, and both then
                // move by the same frequency. No sync restart is applied in this mode.
                wt.phase = add.phase;
                if (s.fmReady)
                    add.fmAmount = s.fmBuffer[i];
                add.setFrequency(f);
                a = add.processSample();
                if (lead)
                    recordSyncOutput(s, i, add);
                wt.setFrequency(f);
                b = wt.processSample();
            }
            out[i] = c * a + n * b;
        }
        return;
    }

    switch (s.mode)
    {
        case 0:
            for (int i = 0; i < Slot::kSubSamples; ++i)
            {
                prepareVA(i);
                out[i] = va.processSample();
                if (lead)
                    recordSyncOutput(s, i, va);
            }
            break;
        case 1:
        {
            auto& add = s.additiveOscillators[idx];
            for (int i = 0; i < Slot::kSubSamples; ++i)
            {
                if (s.fmReady)
                    add.fmAmount = s.fmBuffer[i];
                add.setFrequency(f);
                out[i] = add.processSample();
                if (lead)
                    recordSyncOutput(s, i, add);
            }
            break;
        }
        case 2:
        {
            auto& wt = s.wavetableOscillators[idx];
            for (int i = 0; i < Slot::kSubSamples; ++i)
            {
                if (s.fmReady)
                    wt.fmAmount = s.fmBuffer[i];
                wt.setFrequency(f);
                out[i] = wt.processSample();
                if (lead)
                    recordSyncOutput(s, i, wt);
            }
            break;
        }
        // A mode outside 0 to 2 leaves the voices silent while the rest of the slot runs; the sub
        // oscillator test uses this to hear the sub alone.
        default:
            for (float& v : out)
                v = 0.0f;
            break;
    }
}

// One host sample: pitch envelope, then per voice drift, oscillator, shaping and pan, then the
// unison gain, the sub oscillator, the mono history and finally the level. FM, PWM and sync
// restarts must have been set before the call; they apply to it and are cleared within it.
Slot::OversampledOutput processSampleOversampled(Slot& s)
{
    Slot::OversampledOutput out;
    // A disabled slot clears what other slots read from it, the history and the wrap flags, so
    // they receive silence and no sync. Pending modulation and restarts are dropped as well.
    // Phases, drift walks and the pitch envelope keep their values, and the slot resumes from
    // there once enabled.
    if (! s.enabled)
    {
        s.fmReady = false;
        s.pwmReady = false;
        for (float& v : s.outputHistory)
            v = 0.0f;
        for (int i = 0; i < Slot::kSubSamples; ++i)
        {
            s.syncWrapped[i] = false;
            s.syncFraction[i] = 0.0;
            s.syncRestart[i] = false;
            s.syncRestartFraction[i] = 0.0;
        }
        s.syncCarry = false;
        s.syncCarryFraction = 0.0;
        return out;
    }

    // Stage 1 climbs in equal steps to 1, stage 2 multiplies by a constant, stage 0 rests. A step
    // of 1 or more reaches the peak in the first host sample. The decay would only approach zero,
    // so it ends below 0.001 and the value is set to 0.
    if (s.pitchEnvStage == 1)
    {
        s.pitchEnvValue += s.pitchAttackStep;
        if (s.pitchEnvValue >= 1.0f)
        {
            s.pitchEnvValue = 1.0f;
            s.pitchEnvStage = 2;
        }
    }
    else if (s.pitchEnvStage == 2)
    {
        s.pitchEnvValue *= s.pitchDecayCoefficient;
        if (s.pitchEnvValue < 0.001f)
        {
            s.pitchEnvValue = 0.0f;
            s.pitchEnvStage = 0;
        }
    }
    // The envelope is in semitones: 12 gives a factor of 2. Offsets of up to 0.001 semitone skip
    // the power, and a non-finite factor falls back to 1 so that it cannot reach the oscillator
    // frequencies.
    const float envelope = s.pitchEnvStage != 0 ? s.pitchEnvValue * s.pitchAmount : 0.0f;
    float pitchFactor = std::abs(envelope) > 0.001f ? std::exp2(envelope / 12.0f) : 1.0f;
    if (! std::isfinite(pitchFactor))
        pitchFactor = 1.0f;

    const auto leadShape = s.vaOscillators[0].shape;
    // The table path needs the analog-style mode, morph mode 1, a morph above 0.001 and a table
    // with frames. Only saw, square and triangle qualify, judged by the shape of voice 0 for the
    // whole slot. A missing or empty table falls back to the plain oscillator.
    const bool spectral = s.mode == 0 && s.morphMode == 1 && s.shapeMorph > 0.001f && s.morphTable != nullptr
                          && ! s.morphTable->frames.empty()
                          && (leadShape == SubShape::saw || leadShape == SubShape::square || leadShape == SubShape::triangle);

    const float f0 = pitchFactor * s.frequency;
    float sumLeft[Slot::kSubSamples] {};
    float sumRight[Slot::kSubSamples] {};
    const int n = std::clamp(s.unisonCount, 1, Slot::kMaxUnison);
    const bool blendAll = n == 1 || s.unisonBlend >= 0.999f;
    // Requiring more than one voice also protects the spread below, which divides by n - 1.
    const bool spread = n > 1 && s.stereoWidth > 0.001f;

    for (int k = 0; k < n; ++k)
    {
        const auto idx = static_cast<size_t>(k);
        const float driftAmount = s.drift > 0.0f ? driftFactor(s, s.driftWalks[idx]) : 1.0f;
        const float f = f0 * driftAmount * s.unisonRatio[idx];

        float x[Slot::kSubSamples];
        renderUnisonVoice(s, k, f, spectral, x);
        // The shelf is designed for the current tone only for voices in use. A voice that joins
        // later still has its older design and catches up here, before its first sub-sample is
        // shaped.
        refreshToneShelf(s.toneShelves[idx], s.tone);
        shapeSubSamples(s, k, x);

        float weight = s.unisonBlend;
        // With an odd count the middle voice keeps full weight whatever the blend: of three voices
        // that is index 1. An even count has no middle, so at blend 0.5 four voices get 0.5 each.
        if (blendAll || (n % 2 == 1 && k == n / 2))
            weight = 1.0f;
        // Spreads the voices evenly from -1 to 1 times the width. Three voices at width 1 stand at
        // -1, 0 and 1; the pan is added afterwards and the sum is clamped, so outer voices can
        // bunch up at an edge.
        const float q = spread ? (2.0f * static_cast<float>(k) / static_cast<float>(n - 1) - 1.0f) * s.stereoWidth : 0.0f;
        const float p = clampValue(q + s.pan, -1.0f, 1.0f);
        // Sine and cosine are computed only when the position moved. The clamp has already
        // replaced NaN by 1, so the comparison cannot fail forever. Left and right squared add up
        // to 1; a centred voice gets 0.7071 on both sides.
        if (p != s.unisonLastPan[idx])
        {
            const float theta = (p + 1.0f) * kPi / 4.0f;
            s.unisonGainLeft[idx] = std::cos(theta);
            s.unisonGainRight[idx] = std::sin(theta);
            s.unisonLastPan[idx] = p;
        }
        for (int i = 0; i < Slot::kSubSamples; ++i)
        {
            const float v = weight * x[i];
            sumLeft[i] += s.unisonGainLeft[idx] * v;
            sumRight[i] += s.unisonGainRight[idx] * v;
        }
    }

    // The restarts are cleared only after the last voice has used them, since the unison voices
    // share them. Leaving them set would restart the phases again at the next host sample.
    for (bool& restart : s.syncRestart)
        restart = false;

    for (int i = 0; i < Slot::kSubSamples; ++i)
    {
        // The unison gain is applied before the sub oscillator is added, so the sub's loudness
        // does not depend on the number of voices.
        sumLeft[i] *= s.unisonGain;
        sumRight[i] *= s.unisonGain;
    }

    if (s.subEnabled)
    {
        static constexpr int subShapeMap[3] { 1, 3, 2 };
        // Derived from the slot's base frequency and not from f0, so the pitch envelope does not
        // move the sub. An octave setting of -2 divides by 4; any other value divides by 2. The
        // sub has its own drift walk.
        float subFrequency = s.frequency / (s.subOctave == -2 ? 4.0f : 2.0f);
        if (s.drift > 0.0f)
            subFrequency *= driftFactor(s, s.subDriftWalk);
        s.subOscillator.setFrequency(subFrequency);
        s.subOscillator.warmth = clampValue(s.warmth, 0.0f, 1.0f);
        // The setting 0, 1, 2 selects square, sine and triangle, and values outside are clamped
        // first so that the index stays in the map.
        s.subOscillator.shape = static_cast<SubShape>(subShapeMap[std::clamp(s.subShape, 0, 2)]);
        s.subOscillator.segmentsDirty = true;
        refreshToneShelf(s.subToneShelf, s.tone);
        auto& lowpass = s.warmthLowpass[Slot::kMaxUnison];
        for (int i = 0; i < Slot::kSubSamples; ++i)
        {
            float v = processToneShelf(s.subToneShelf, s.subOscillator.processSample());
            if (s.warmth > 0.0f)
            {
                lowpass += (v - lowpass) * kWarmthLowpass;
                if (! std::isfinite(lowpass))
                    lowpass = 0.0f;
                v = processWarmth(s.subWarmthSaturator, lowpass, s.subWarmthSaturator.tanhDrive);
            }
            v *= s.subLevel;
            // The same value goes to both sides after panning, which keeps the sub in the centre
            // whatever the pan and width are.
            sumLeft[i] += v;
            sumRight[i] += v;
        }
    }

    float mono[Slot::kSubSamples];
    for (int i = 0; i < Slot::kSubSamples; ++i)
        mono[i] = (sumLeft[i] + sumRight[i]) / 2.0f;
    // Five entries hold four values: entry 0 repeats the first sub-sample and entries 1 to 4 hold
    // the four in order. FM reads from entry 1 on, while PWM takes the single value of entry 0.
    s.outputHistory[0] = mono[0];
    for (int i = 0; i < Slot::kSubSamples; ++i)
        s.outputHistory[i + 1] = mono[i];

    s.fmReady = false;
    s.pwmReady = false;
    for (int i = 0; i < Slot::kSubSamples; ++i)
    {
        // The level is applied after the history has been stored, so a slot turned down to 0 is
        // inaudible but still modulates others at full strength.
        out.left[i] = sumLeft[i] * s.level;
        out.right[i] = sumRight[i] * s.level;
    }
    return out;
}

// Prepares four FM values from another slot's sub-samples: averaged tanh saturation, a DC blocker,
// then the depth. Without the blocker an offset in the modulator would detune the note. A null
// pointer returns before anything changes, including the ready flag; non-finite samples count as 0
// so that the recursive state stays finite.
void applyFM4x(Slot& s, const float* modulator)
{
    if (modulator == nullptr)
        return;
    for (int i = 0; i < Slot::kSubSamples; ++i)
    {
        const float x = std::isfinite(modulator[i]) ? modulator[i] : 0.0f;
        const float y = osmerin::tanhAntiderivativeStep(x, s.fmLastInput);
        s.fmLastInput = x;
        s.fmDcState = s.fmDcState * s.fmDcCoefficient + (y - s.fmDcLastInput);
        s.fmDcLastInput = y;
        s.fmBuffer[i] = s.fmDcState * s.fmDepth;
    }
    s.fmReady = true;
}
} // namespace former

// Equal bits, or both NaN (a NaN's payload depends on operand order).
bool sameFloat(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
}

// The first state of the shaping stages in which two slots differ, or "".
std::string shapingDifference(const OscillatorSlot& a, const OscillatorSlot& b)
{
    std::string where;
    // Once a difference is recorded the later checks are skipped, so the message names the
    // earliest one in the order of the checks below. An empty string means that no compared field
    // differed.
    auto check = [&where](const std::string& name, float x, float y) {
        if (where.empty() && ! sameFloat(x, y))
            where = name + ": " + std::to_string(x) + " against " + std::to_string(y);
    };
    auto shelf = [&](const std::string& p, const OscillatorSlot::ToneShelf& x, const OscillatorSlot::ToneShelf& y) {
        check(p + " tone", x.tone, y.tone);
        check(p + " bypass", x.bypass ? 1.0f : 0.0f, y.bypass ? 1.0f : 0.0f);
        check(p + " b0", x.b0, y.b0);
        check(p + " b1", x.b1, y.b1);
        check(p + " a1", x.a1, y.a1);
        check(p + " state", x.state, y.state);
    };
    auto saturator = [&](const std::string& p, const OscillatorSlot::WarmthSaturator& x, const OscillatorSlot::WarmthSaturator& y) {
        check(p + " drive", x.drive, y.drive);
        check(p + " normaliser", x.normaliser, y.normaliser);
        check(p + " tanh drive", x.tanhDrive, y.tanhDrive);
        check(p + " last input", x.lastInput, y.lastInput);
        check(p + " last antiderivative", x.lastAntiderivative, y.lastAntiderivative);
    };
    // Covers all eight voices, not just those in use, so a batch that touched the state of an idle
    // lane would be noticed.
    for (size_t k = 0; k < OscillatorSlot::kMaxUnison; ++k)
    {
        const std::string p = "voice " + std::to_string(k);
        shelf(p + " shelf", a.toneShelves[k], b.toneShelves[k]);
        saturator(p + " warmth", a.warmthSaturators[k], b.warmthSaturators[k]);
        check(p + " low-pass", a.warmthLowpass[k], b.warmthLowpass[k]);
        const auto& x = a.driveStages[k];
        const auto& y = b.driveStages[k];
        check(p + " drive type", static_cast<float>(x.type), static_cast<float>(y.type));
        check(p + " drive amount", x.amount, y.amount);
        check(p + " norms amount", x.normsAmount, y.normsAmount);
        check(p + " soft norm", x.norms.soft, y.norms.soft);
        check(p + " positive norm", x.norms.positive, y.norms.positive);
        check(p + " negative norm", x.norms.negative, y.norms.negative);
        check(p + " soft history", x.lastSoft, y.lastSoft);
        check(p + " hard history", x.lastHard, y.lastHard);
        check(p + " fold history", x.lastFold, y.lastFold);
        check(p + " asym history", x.lastAsym, y.lastAsym);
        check(p + " DC input", x.dcLastInput, y.dcLastInput);
        check(p + " DC state", x.dcState, y.dcState);
    }
    check("sub low-pass", a.warmthLowpass[OscillatorSlot::kMaxUnison], b.warmthLowpass[OscillatorSlot::kMaxUnison]);
    shelf("sub shelf", a.subToneShelf, b.subToneShelf);
    saturator("sub warmth", a.subWarmthSaturator, b.subWarmthSaturator);
    return where;
}

// The rest of the state that processing writes.
std::string slotDifference(const OscillatorSlot& a, const OscillatorSlot& b)
{
    // Shaping state is compared first, so an error there is named before the values that follow
    // from it.
    std::string where = shapingDifference(a, b);
    auto check = [&where](const std::string& name, float x, float y) {
        if (where.empty() && ! sameFloat(x, y))
            where = name + ": " + std::to_string(x) + " against " + std::to_string(y);
    };
    for (size_t k = 0; k < OscillatorSlot::kMaxUnison; ++k)
    {
        const std::string p = "voice " + std::to_string(k);
        check(p + " pan", a.unisonLastPan[k], b.unisonLastPan[k]);
        check(p + " left gain", a.unisonGainLeft[k], b.unisonGainLeft[k]);
        check(p + " right gain", a.unisonGainRight[k], b.unisonGainRight[k]);
        check(p + " drift state", static_cast<float>(a.driftWalks[k].state), static_cast<float>(b.driftWalks[k].state));
        check(p + " drift", a.driftWalks[k].value, b.driftWalks[k].value);
        check(p + " VA phase", static_cast<float>(a.vaOscillators[k].phase), static_cast<float>(b.vaOscillators[k].phase));
    }
    check("sub drift", a.subDriftWalk.value, b.subDriftWalk.value);
    check("sub phase", static_cast<float>(a.subOscillator.phase), static_cast<float>(b.subOscillator.phase));
    for (size_t i = 0; i < 5; ++i)
        check("history " + std::to_string(i), a.outputHistory[i], b.outputHistory[i]);
    for (size_t i = 0; i < OscillatorSlot::kSubSamples; ++i)
    {
        check("sync wrap " + std::to_string(i), a.syncWrapped[i] ? 1.0f : 0.0f, b.syncWrapped[i] ? 1.0f : 0.0f);
        check("sync fraction " + std::to_string(i), static_cast<float>(a.syncFraction[i]), static_cast<float>(b.syncFraction[i]));
    }
    check("pitch envelope", a.pitchEnvValue, b.pitchEnvValue);
    return where;
}

// The tests of this fixture restrict Highway to one target at a time. A failed ASSERT leaves the
// test body early, so the restriction is lifted in TearDown; otherwise the tests after it would
// keep running on the last target chosen.
class OscillatorSlotLanes : public ::testing::Test
{
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

} // namespace

TEST(OscillatorSlotFrequency, FollowsNoteKeyTrackCoarseFineBendAndDrift)
{
    struct Case
    {
        const char* name;
        float note, keyTrack, coarse, fine, bend, driftCents;
        double expectedSemitones;
    };
    const Case cases[] = {
        { "A4", 69, 1, 0, 0, 0, 0, 69 },
        { "A5", 81, 1, 0, 0, 0, 0, 81 },
        { "key track 0 pins note 60", 81, 0, 0, 0, 0, 0, 60 },
        { "key track 0 keeps offsets", 30, 0, 7, 50, -1, 20, 60 + 7 + 0.5 - 1 + 0.2 },
        { "key track 2 doubles the interval", 61, 2, 0, 0, 0, 0, 62 },
        { "key track 0.5 below the pivot", 48, 0.5f, 0, 0, 0, 0, 54 },
        { "coarse -24", 69, 1, -24, 0, 0, 0, 45 },
        { "fine +100 cents", 69, 1, 0, 100, 0, 0, 70 },
        { "bend -2", 69, 1, 0, 0, -2, 0, 67 },
        { "static drift +5 cents", 69, 1, 0, 0, 0, 5, 69.05 },
        { "fractional note while gliding", 64.5f, 1, 0, 0, 0, 0, 64.5 },
    };
    // The rows follow 60 + (note - 60) * keyTrack plus the offsets, with fine tuning and drift in
    // cents. Note 48 at key track 0.5 gives 60 - 6 = 54; at key track 0 the note drops out and 7 +
    // 0.5 - 1 + 0.2 remains above 60.
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        s->note = c.note;
        s->keyTrack = c.keyTrack;
        s->coarse = c.coarse;
        s->fine = c.fine;
        s->pitchBend = c.bend;
        s->staticDriftCents = c.driftCents;
        s->updateFrequency();
        const double expected = noteHz(c.expectedSemitones);
        EXPECT_NEAR(s->frequency, expected, expected * 2e-6) << c.name;
        // The frequency must reach all three models at once, since the mode can change while a
        // note is held.
        for (int k = 0; k < 8; ++k)
        {
            EXPECT_EQ(s->vaOscillators[static_cast<size_t>(k)].frequency, s->frequency) << c.name;
            EXPECT_EQ(s->additiveOscillators[static_cast<size_t>(k)].frequency, s->frequency) << c.name;
            EXPECT_EQ(s->wavetableOscillators[static_cast<size_t>(k)].frequency, s->frequency) << c.name;
            EXPECT_NEAR(s->vaOscillators[static_cast<size_t>(k)].phaseIncrement, s->frequency / kRate4x, 1e-12) << c.name;
        }
        EXPECT_EQ(s->subOscillator.frequency, 440.0f) << c.name << ": the sub is tuned only by processing";
    }
}

TEST(OscillatorSlotFrequency, StaticDriftIsFixedPerVoiceAndSlot)
{
    struct Case
    {
        int voice, slot;
        float drift;
        float expectedCents;
    };
    const Case cases[] = {
        { 0, 0, 1.0f, -5.0f }, { 1, 0, 1.0f, -3.7840271f }, { 0, 1, 1.0f, 1.9348145f },
        { 11, 2, 1.0f, 4.2312622f }, { 5, 1, 0.5f, 0.30952454f }, { 11, 2, 0.0f, 0.0f },
    };
    // A fresh slot is built per row, so the cents can depend on nothing but voice, slot and
    // amount. An amount of 0 gives exactly no offset.
    for (const auto& c : cases)
    {
        auto s = makeSlot(c.voice, c.slot);
        s->setStaticDrift(c.drift);
        EXPECT_NEAR(s->staticDriftCents, c.expectedCents, 1e-5f)
            << "voice " << c.voice << " slot " << c.slot << " drift " << c.drift;
    }
}

TEST(OscillatorSlotFrequency, PitchEnvelopeRaisesUnisonButNotSub)
{
    auto s = makeSlot();
    s->subEnabled = true;
    s->subOctave = -2;
    // Twelve semitones with no attack: the first processed sample already doubles 440 Hz. The sub
    // sits two octaves below the unshifted note at 110 Hz, which shows that it ignores the
    // envelope.
    s->setPitchEnvelope(12.0f, 0.0f, 0.1f);
    startNote(*s, 69.0f);
    EXPECT_EQ(s->pitchEnvStage, 1);

    s->processSampleOversampled();
    EXPECT_EQ(s->pitchEnvStage, 2) << "an attack of 0 reaches the peak at once";
    EXPECT_NEAR(s->vaOscillators[0].frequency, 880.0f, 1e-3f);
    EXPECT_NEAR(s->subOscillator.frequency, 110.0f, 1e-4f);

    render(*s, static_cast<int>(0.1 * kHostRate));
    EXPECT_NEAR(s->vaOscillators[0].frequency, 440.0 * std::pow(2.0, 0.12 / 12.0), 0.02) << "1 % of the peak after the decay time";
    // The decay falls to 1 % in 0.1 s, a factor of 100, so the remaining factor of 10 down to
    // 0.001 takes another 0.05 s. Two extra samples cover rounding.
    render(*s, static_cast<int>(0.05 * kHostRate) + 2);
    EXPECT_EQ(s->pitchEnvStage, 0) << "stops once below 0.001";
    EXPECT_FLOAT_EQ(s->vaOscillators[0].frequency, 440.0f);

    auto quiet = makeSlot();
    quiet->setPitchEnvelope(0.0005f, 0.0f, 0.1f);
    startNote(*quiet, 69.0f);
    EXPECT_EQ(quiet->pitchEnvStage, 0) << "0.0005 semitones does not start the envelope";
}

TEST(OscillatorSlotFrequency, DriftWalksStayWithinTenCentsAndDifferPerVoice)
{
    auto a = makeSlot(0, 1);
    auto b = makeSlot(1, 1);
    for (auto* s : { a.get(), b.get() })
    {
        s->drift = 1.0f;
        // A detune of 0 leaves the drift as the only reason for two voices to differ in frequency.
        setUnison(*s, 2, 0.0f);
        startNote(*s, 69.0f);
    }
    bool differ = false;
    for (int n = 0; n < 20000; ++n)
    {
        a->processSampleOversampled();
        b->processSampleOversampled();
        for (const auto* s : { a.get(), b.get() })
            for (int k = 0; k < 2; ++k)
                ASSERT_LE(std::abs(s->vaOscillators[static_cast<size_t>(k)].frequency / 440.0f - 1.0f), 0.0057763f);
        differ = differ || a->vaOscillators[0].frequency != b->vaOscillators[0].frequency;
    }
    EXPECT_TRUE(differ) << "the drift walks are seeded per voice";
    EXPECT_NE(a->vaOscillators[0].frequency, a->vaOscillators[1].frequency) << "and per unison voice";
}

TEST(OscillatorSlotStructure, SeedsDependOnSlotAndUnisonVoiceOnly)
{
    auto s = makeSlot(2, 1);
    auto other = makeSlot(7, 1);
    // The seed reads as voice * 1000000 + slot * 10000 + unison voice * 1000, and the sub takes
    // the place of index 9: voice 2, slot 1 gives 2010000 up to 2017000 and 2019000 for the sub.
    EXPECT_EQ(s->driftWalks[0].state, 2010000u);
    EXPECT_EQ(s->driftWalks[7].state, 2017000u);
    EXPECT_EQ(s->subDriftWalk.state, 2019000u);
    EXPECT_EQ(other->driftWalks[3].state, 7013000u);
    EXPECT_FLOAT_EQ(s->driftWalks[0].coefficient, 1.0f - std::exp(-std::numbers::pi_v<float> / 44100.0f));
    // The sub keeps its constructor's seeds, advanced only by its own preparation.
    BezierOscillator fresh;
    fresh.prepare(kRate4x);
    // Both slots have slot index 1 but different voices, and the oscillator seeds must be the same
    // for the two. The walks above are what sets voices apart.
    for (const auto* slot : { s.get(), other.get() })
    {
        EXPECT_EQ(slot->vaOscillators[3].jitterNoise.state, 10300u);
        EXPECT_EQ(slot->vaOscillators[3].jitterState, 18219u);
        EXPECT_EQ(slot->additiveOscillators[3].cycleJitterState, 10350u);
        EXPECT_EQ(slot->additiveOscillators[3].wobbleNoise.state, 13921u);
        EXPECT_EQ(slot->wavetableOscillators[3].driftState, 10375u);
        EXPECT_EQ(slot->subOscillator.jitterNoise.state, fresh.jitterNoise.state);
        EXPECT_EQ(slot->subOscillator.jitterState, fresh.jitterState);
        EXPECT_EQ(slot->morphTable, &builtInTables[8]);
        EXPECT_EQ(slot->vaOscillators[0].sampleRate, kRate4x);
        EXPECT_EQ(slot->additiveOscillators[7].sampleRate, kRate4x);
        EXPECT_EQ(slot->wavetableOscillators[7].sampleRate, kRate4x);
        EXPECT_EQ(slot->subOscillator.sampleRate, kRate4x);
        EXPECT_FLOAT_EQ(slot->fmDcCoefficient, 1.0f - 31.4159279f / 44100.0f);
    }
    // Each unison voice owns its own oscillator of every model.
    EXPECT_NE(&s->vaOscillators[0], &s->vaOscillators[7]);
    EXPECT_EQ(s->vaOscillators.size(), 8u);
    EXPECT_EQ(s->additiveOscillators.size(), 8u);
    EXPECT_EQ(s->wavetableOscillators.size(), 8u);
}

TEST(OscillatorSlotUnison, DetuneSpreadAndGainForEachCount)
{
    struct Case
    {
        int count;
        float detune;
        std::vector<float> cents;
    };
    const double inner = 100.0;
    const Case cases[] = {
        { 1, 50.0f, { 0.0f } },
        { 2, 10.0f, { -10.0f, 10.0f } },
        { 3, 10.0f, { -10.0f, 0.0f, 10.0f } },
        { 4, 30.0f, { -30.0f, -30.0f * std::pow(1.0f / 3.0f, 1.5f), 30.0f * std::pow(1.0f / 3.0f, 1.5f), 30.0f } },
        { 5, 10.0f, { -10.0f, -3.5355339f, 0.0f, 3.5355339f, 10.0f } },
        { 6, 0.0f, { 0, 0, 0, 0, 0, 0 } },
        { 7, 60.0f, { -60.0f, -60.0f * std::pow(2.0f / 3.0f, 1.5f), -60.0f * std::pow(1.0f / 3.0f, 1.5f), 0.0f,
                      60.0f * std::pow(1.0f / 3.0f, 1.5f), 60.0f * std::pow(2.0f / 3.0f, 1.5f), 60.0f } },
        { 8, 100.0f, { -100.0f, static_cast<float>(-inner * std::pow(5.0 / 7.0, 1.5)), static_cast<float>(-inner * std::pow(3.0 / 7.0, 1.5)),
                       static_cast<float>(-inner * std::pow(1.0 / 7.0, 1.5)), static_cast<float>(inner * std::pow(1.0 / 7.0, 1.5)),
                       static_cast<float>(inner * std::pow(3.0 / 7.0, 1.5)), static_cast<float>(inner * std::pow(5.0 / 7.0, 1.5)), 100.0f } },
    };
    // The expected cents follow the evenly spaced position p from -1 to 1, as sign(p) * |p|^1.5 *
    // detune. For five voices p = 0.5 gives 0.35355 * 10 = 3.5355. The exponent draws the inner
    // voices toward the centre while the outer ones keep the full detune.
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        setUnison(*s, c.count, c.detune);
        const std::string name = std::to_string(c.count) + " voices";
        EXPECT_NEAR(s->unisonGain, 1.0 / std::sqrt(c.count), 1e-7) << name;
        for (int k = 0; k < c.count; ++k)
        {
            const auto idx = static_cast<size_t>(k);
            EXPECT_NEAR(s->unisonDetuneCents[idx], c.cents[idx], 1e-4f) << name << ", voice " << k;
            EXPECT_NEAR(s->unisonRatio[idx], std::pow(2.0, c.cents[idx] / 1200.0), 1e-6) << name << ", voice " << k;
        }
    }
}

TEST(OscillatorSlotUnison, DetunedVoicesSoundAtTheirOwnPitches)
{
    struct Case
    {
        int count;
        float detune;
    };
    const Case cases[] = { { 2, 50.0f }, { 3, 100.0f }, { 5, 100.0f } };
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        // A sine has a single partial, so one spectral peak stands for one voice.
        setShape(*s, SubShape::sine);
        setUnison(*s, c.count, c.detune);
        startNote(*s, 69.0f);
        // 65536 host samples make 262144 sub-samples, exactly the transform length. A bin is 0.67
        // Hz wide, so the tolerance of 0.1 Hz relies on the interpolation between bins.
        const auto out = mono(render(*s, 1 << 16));
        const auto peaks = spectralPeaks(out, 1 << 18, c.count, kRate4x);
        ASSERT_EQ(static_cast<int>(peaks.size()), c.count);
        for (int k = 0; k < c.count; ++k)
        {
            const double expected = 440.0 * s->unisonRatio[static_cast<size_t>(k)];
            EXPECT_NEAR(peaks[static_cast<size_t>(k)], expected, 0.1)
                << c.count << " voices, detune " << c.detune << ", voice " << k;
        }
    }
}

TEST(OscillatorSlotUnison, PanAndWidthOfEachVoice)
{
    struct Case
    {
        const char* name;
        int count;
        float width, pan;
        std::vector<float> positions;
    };
    const Case cases[] = {
        { "single voice centred", 1, 0.8f, 0.0f, { 0.0f } },
        { "single voice hard right", 1, 1.0f, 1.0f, { 1.0f } },
        { "three voices full width", 3, 1.0f, 0.0f, { -1.0f, 0.0f, 1.0f } },
        { "two voices half width, shifted", 2, 0.5f, 0.25f, { -0.25f, 0.75f } },
        { "spread clamped at the edge", 2, 1.0f, 0.5f, { -0.5f, 1.0f } },
        { "width below 0.001 stacks on the pan", 4, 0.0005f, -0.3f, { -0.3f, -0.3f, -0.3f, -0.3f } },
        { "five voices", 5, 0.8f, 0.0f, { -0.8f, -0.4f, 0.0f, 0.4f, 0.8f } },
    };
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        setUnison(*s, c.count, 0.0f);
        s->stereoWidth = c.width;
        s->pan = c.pan;
        startNote(*s, 60.0f);
        // The gains are computed during processing and not when the fields are set, so one host
        // sample has to run before they can be read.
        s->processSampleOversampled();
        for (int k = 0; k < c.count; ++k)
        {
            const auto idx = static_cast<size_t>(k);
            // Position -1 maps to angle 0 and position 1 to pi / 2, so cosine and sine are the
            // left and right gains. Width 0.5 with pan 0.25 puts two voices at -0.25 and 0.75.
            const double theta = (c.positions[idx] + 1.0) * kPi / 4.0;
            EXPECT_NEAR(s->unisonGainLeft[idx], std::cos(theta), 1e-5) << c.name << ", voice " << k;
            EXPECT_NEAR(s->unisonGainRight[idx], std::sin(theta), 1e-5) << c.name << ", voice " << k;
        }
    }
}

// Every unison voice is a real oscillator: the slot's output is the sum of
// copies of its oscillators, run beside it, with the pan, blend and unison
// gains applied.
TEST(OscillatorSlotUnison, OutputIsTheWeightedSumOfItsOscillators)
{
    struct Case
    {
        const char* name;
        int model;
        int count;
        float blend;
        std::vector<float> weights;
    };
    const Case cases[] = {
        { "VA, one voice", 0, 1, 0.0f, { 1 } },
        { "additive, one voice", 1, 1, 1.0f, { 1 } },
        { "wavetable, one voice", 2, 1, 1.0f, { 1 } },
        { "three voices, blend 0: centre alone", 0, 3, 0.0f, { 0, 1, 0 } },
        { "four voices, blend 0.5: no centre voice", 2, 4, 0.5f, { 0.5f, 0.5f, 0.5f, 0.5f } },
        { "five additive voices, blend 0.3", 1, 5, 0.3f, { 0.3f, 0.3f, 1, 0.3f, 0.3f } },
        { "eight VA voices, blend 0.9995 counts as full", 0, 8, 0.9995f, { 1, 1, 1, 1, 1, 1, 1, 1 } },
        { "eight wavetable voices", 2, 8, 0.6f, { 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f, 0.6f } },
    };
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        s->mode = c.model;
        setUnison(*s, c.count, 35.0f);
        s->unisonBlend = c.blend;
        s->stereoWidth = 0.7f;
        s->level = 0.5f;
        startNote(*s, 57.0f);

        // Copied after the note start and before the first sample, so copies and slot begin with
        // identical phases, noise states and histories. Any later point would leave the copies
        // behind.
        std::vector<BezierOscillator> va(s->vaOscillators.begin(), s->vaOscillators.begin() + c.count);
        std::vector<AdditiveOscillator> add(s->additiveOscillators.begin(), s->additiveOscillators.begin() + c.count);
        std::vector<WavetableOscillator> wt(s->wavetableOscillators.begin(), s->wavetableOscillators.begin() + c.count);
        double worst = 0.0;
        for (int n = 0; n < 600; ++n)
        {
            const auto out = s->processSampleOversampled();
            for (int i = 0; i < 4; ++i)
            {
                double left = 0.0, right = 0.0;
                for (int k = 0; k < c.count; ++k)
                {
                    const auto idx = static_cast<size_t>(k);
                    const float f = s->frequency * s->unisonRatio[idx];
                    float v = 0.0f;
                    if (c.model == 0)
                    {
                        va[idx].setFrequency(f);
                        // The copies get the warmth that the slot passes to its oscillators.
                        // Drift, tone and drive stay at their defaults here, so the weighted sum
                        // has no further stages to imitate.
                        va[idx].warmth = 0.0f;
                        v = va[idx].processSample();
                    }
                    else if (c.model == 1)
                    {
                        add[idx].setFrequency(f);
                        v = add[idx].processSample();
                    }
                    else
                    {
                        wt[idx].setFrequency(f);
                        v = wt[idx].processSample();
                    }
                    left += s->unisonGainLeft[idx] * c.weights[idx] * v;
                    right += s->unisonGainRight[idx] * c.weights[idx] * v;
                }
                // The level of 0.5 times the unison gain of 1 / sqrt(count). The pan gains are
                // read from the slot and not recomputed, because another test covers them.
                const double g = 0.5 / std::sqrt(c.count);
                worst = std::max({ worst, std::abs(out.left[i] - g * left), std::abs(out.right[i] - g * right) });
            }
        }
        EXPECT_LT(worst, 1e-6) << c.name;
    }
}

TEST(OscillatorSlotPitch, EveryModelPlaysAtTheNotePitch)
{
    struct Case
    {
        const char* name;
        int model;
        SubShape shape;
        int table;
        float position;
        float note;
    };
    const Case cases[] = {
        { "VA saw A1", 0, SubShape::saw, 0, 0.0f, 33.0f },
        { "VA saw A4", 0, SubShape::saw, 0, 0.0f, 69.0f },
        { "VA square C6", 0, SubShape::square, 0, 0.0f, 84.0f },
        { "VA triangle E3", 0, SubShape::triangle, 0, 0.0f, 52.0f },
        { "VA sine C8", 0, SubShape::sine, 0, 0.0f, 108.0f },
        { "additive A1", 1, SubShape::saw, 0, 0.0f, 33.0f },
        { "additive A4", 1, SubShape::saw, 0, 0.0f, 69.0f },
        { "additive C7", 1, SubShape::saw, 0, 0.0f, 96.0f },
        // Position drift blends in a little of the next frame, whose edges
        // add zero crossings to a saw; the near-sine frames count cleanly.
        { "wavetable Basic Analog sine A1", 2, SubShape::saw, 0, 1.0f, 33.0f },
        { "wavetable Basic Analog sine A4", 2, SubShape::saw, 0, 1.0f, 69.0f },
        { "wavetable Harmonics Sweep C7", 2, SubShape::saw, 1, 0.0f, 96.0f },
        { "wavetable Harmonics Sweep E2", 2, SubShape::saw, 1, 0.0f, 40.0f },
    };
    for (const auto& c : cases)
    {
        auto s = makeSlot(3, 2);
        s->mode = c.model;
        setShape(*s, c.shape);
        // Width is a property of the additive oscillator and changes its partial amplitudes, so
        // the dirty flag goes with it.
        for (auto& add : s->additiveOscillators)
        {
            add.width = 0.0f;
            add.amplitudesDirty = true;
        }
        for (auto& wt : s->wavetableOscillators)
        {
            wt.table = &builtInTables[static_cast<size_t>(c.table)];
            wt.position = c.position;
        }
        startNote(*s, c.note);
        const auto out = render(*s, 44100);
        const double measured = osmerin::test::zeroCrossingFrequency(out.left, kRate4x, 4096);
        const double expected = noteHz(c.note);
        // The relative tolerance of 0.0005 is a little less than one cent, wide enough for
        // counting crossings but narrow enough to catch a wrong rate or octave.
        EXPECT_NEAR(measured, expected, expected * 5e-4) << c.name;
        EXPECT_TRUE(osmerin::test::allFinite(out.left)) << c.name;
        EXPECT_GT(osmerin::test::rms(out.left), 0.1) << c.name;
    }
}

TEST(OscillatorSlotNoteStart, StartPhasesFollowVoiceSlotAndUnisonIndex)
{
    struct Case
    {
        int voice, slot, unison;
        float offset;
        double expected;
    };
    const Case cases[] = {
        { 0, 0, 0, 0.0f, 0.6180339887498949 },
        { 0, 0, 1, 0.0f, 0.2360679774997898 },
        { 1, 2, 3, 0.0f, 0.27050983124842354 },
        { 11, 2, 7, 0.0f, 0.6443452237427465 },
        { 3, 1, 0, 0.0f, 0.7426457862480031 },
        { 0, 0, 0, 0.5f, 0.6180339887498949 + 0.5 - 1.0 },
        { 3, 1, 0, 0.25f, 0.7426457862480031 + 0.25 },
        { 3, 1, 0, 0.3f, 0.7426457862480031 + 0.3 - 1.0 },
        { 1, 2, 3, 0.25f, 0.27050983124842354 + 0.25 },
    };
    // The expected phases are the fractional part of n * 0.6180339887498949 with n = 1 + 5 * voice
    // + 3 * slot + unison. Voice 3, slot 1, unison 0 gives n = 19 and 0.7426; voice 1, slot 2,
    // unison 3 gives n = 15 and 0.2705. The offset is added and the sum wrapped.
    for (const auto& c : cases)
    {
        for (bool reset : { true, false })
        {
            auto s = makeSlot(c.voice, c.slot);
            setUnison(*s, 8, 0.0f);
            s->phaseReset = reset;
            // An odd stretch of processing moves the state away from its initial values, so the
            // phases checked below must have been written by the note start.
            render(*s, 37);
            const auto partialsBefore = s->additiveOscillators[static_cast<size_t>(c.unison)].partialPhase;
            s->noteOnReset(99u, c.offset);
            const auto idx = static_cast<size_t>(c.unison);
            const std::string name = "voice " + std::to_string(c.voice) + " slot " + std::to_string(c.slot) + " unison "
                                     + std::to_string(c.unison) + " offset " + std::to_string(c.offset)
                                     + (reset ? "" : " without reset");
            EXPECT_NEAR(s->vaOscillators[idx].phase, c.expected, 1e-7) << name;
            EXPECT_NEAR(s->additiveOscillators[idx].phase, c.expected, 1e-7) << name;
            EXPECT_NEAR(s->wavetableOscillators[idx].phase, c.expected, 1e-7) << name;
            const auto& partials = s->additiveOscillators[idx].partialPhase;
            for (int i = 0; i < 32; ++i)
            {
                // With reset, partial i + 1 starts at a fixed phase from the golden ratio series;
                // without it, the running phase is the base. The offset is multiplied by the
                // partial's number in both cases, because a shift of the fundamental by one cycle
                // share moves the n-th partial by n times as much.
                double base = reset ? std::fmod((i + 1) * 0.6180339887498949, 1.0) : partialsBefore[static_cast<size_t>(i)];
                double expected = base + (i + 1) * static_cast<double>(c.offset);
                expected -= std::floor(expected);
                EXPECT_NEAR(partials[static_cast<size_t>(i)], expected, 2e-6) << name << ", partial " << i;
            }
        }
    }
}

TEST(OscillatorSlotNoteStart, PhaseResetDecidesWhetherRunningStateCarriesOver)
{
    for (bool reset : { true, false })
    {
        auto s = makeSlot();
        startNote(*s, 60.0f);
        render(*s, 500);
        const float dcMemory = s->vaOscillators[0].dcLastOutput;
        // The remembered value must not be zero, or a cleared and a kept history could not be told
        // apart below.
        ASSERT_NE(dcMemory, 0.0f);
        s->phaseReset = reset;
        s->noteOnReset(5u, 0.0f);
        if (reset)
            EXPECT_EQ(s->vaOscillators[0].dcLastOutput, 0.0f) << "a reset clears the DC blocker";
        else
            EXPECT_EQ(s->vaOscillators[0].dcLastOutput, dcMemory) << "without reset it carries over";
    }
}

TEST(OscillatorSlotNoteStart, SubPhaseComesFromTheSeedAlone)
{
    struct Case
    {
        std::uint32_t seed;
        double expected;
    };
    const Case cases[] = { { 0u, 0.20778568647801876 }, { 12345u, 0.3439625846222043 }, { 4000000000u, 0.9247730793431401 } };
    for (const auto& c : cases)
        for (int voice : { 0, 9 })
        {
            auto s = makeSlot(voice, voice % 3);
            // Moves the sub's phase away from its start, so that a phase depending on what played
            // before would show up against the fixed values.
            render(*s, 11);
            s->noteOnReset(c.seed, 0.0f);
            EXPECT_NEAR(s->subOscillator.phase, c.expected, 1e-12) << "seed " << c.seed << ", voice " << voice;
        }
}

TEST(OscillatorSlotNoteStart, WarmSeedLoadsTheOnsetIntoEveryDriveHistory)
{
    for (int model : { 0, 1, 2 })
        for (bool sub : { false, true })
            for (bool on : { true, false })
            {
                auto s = makeSlot(4, 1);
                s->mode = model;
                s->enabled = on;
                s->subEnabled = sub;
                s->subLevel = 0.4f;
                setUnison(*s, 3, 20.0f);
                s->note = 64.0f;
                s->updateFrequency();
                s->noteOnReset(77u, 0.0f);
                // Leftovers of an earlier note are planted in the DC state and the shelf, so the
                // zeros checked at the end prove that the seeding clears them.
                for (auto& stage : s->driveStages)
                    stage.dcState = 0.3f;
                s->toneShelves[0].state = 0.2f;
                float expected = 0.0f;
                if (model == 0)
                    expected = BezierOscillator(s->vaOscillators[0]).peekSample();
                if (model == 2)
                    expected = s->wavetableOscillators[0].peekSample();
                if (sub)
                    expected += BezierOscillator(s->subOscillator).peekSample() * 0.4f;
                // Peeking was done on copies of the analog-style oscillators, so the slot's own
                // ones are still at the note start when the seeding evaluates them.
                s->warmSeedOnset();
                if (model == 1)
                    expected = AdditiveOscillator::softClip(s->additiveOscillators[0].lastClipInput) + (sub ? expected : 0.0f);
                const std::string name = "model " + std::to_string(model) + (sub ? " with sub" : "") + (on ? "" : ", slot off");
                EXPECT_NE(expected, 0.0f) << name;
                // All three voices receive the onset of voice 0, not their own. With histories at
                // 0 the first drive step would run from silence to the onset and sound as a click.
                for (int k = 0; k < 3; ++k)
                {
                    const auto& stage = s->driveStages[static_cast<size_t>(k)];
                    EXPECT_FLOAT_EQ(stage.lastSoft, expected) << name;
                    EXPECT_FLOAT_EQ(stage.lastHard, expected) << name;
                    EXPECT_FLOAT_EQ(stage.lastFold, expected) << name;
                    EXPECT_FLOAT_EQ(stage.lastAsym, expected) << name;
                    EXPECT_EQ(stage.dcState, 0.0f) << name;
                    const auto& add = s->additiveOscillators[static_cast<size_t>(k)];
                    EXPECT_EQ(add.amplitude, add.targetAmplitude) << name << ": no ramp from silence";
                }
                EXPECT_EQ(s->toneShelves[0].state, 0.0f) << name;
            }
}

TEST(OscillatorSlotShaping, ToneShelfGainsAtDcAndNyquist)
{
    struct Case
    {
        float tone;
        double nyquistDb;
    };
    const Case cases[] = { { 1.0f, 6.0 }, { -1.0f, -6.0 }, { 0.5f, 3.0 }, { -0.25f, -1.5 }, { 0.00002f, 0.00012 } };
    for (const auto& c : cases)
    {
        OscillatorSlot::ToneShelf shelf;
        shelf.sampleRate = static_cast<float>(kRate4x);
        shelf.tone = c.tone;
        OscillatorSlot::setToneShelf(shelf);
        EXPECT_FALSE(shelf.bypass) << "tone " << c.tone;
        // The transfer function at z = 1 is (b0 + b1) / (1 + a1), and at z = -1 it is (b0 - b1) /
        // (1 - a1). The expected decibels at Nyquist are 6 times the tone.
        const double dc = (shelf.b0 + shelf.b1) / (1.0 + shelf.a1);
        const double nyquist = (shelf.b0 - shelf.b1) / (1.0 - shelf.a1);
        EXPECT_NEAR(dc, 1.0, 1e-5) << "tone " << c.tone;
        EXPECT_NEAR(20.0 * std::log10(nyquist), c.nyquistDb, 1e-3) << "tone " << c.tone;
    }

    OscillatorSlot::ToneShelf neutral;
    // Just under the bypass threshold of 0.00001, while the last row above, 0.00002, is still a
    // real filter.
    neutral.tone = 0.000009f;
    OscillatorSlot::setToneShelf(neutral);
    EXPECT_TRUE(neutral.bypass);
    for (float x : { 0.3f, -0.7f, 1.0f })
        EXPECT_EQ(OscillatorSlot::processToneShelf(neutral, x), x) << "a neutral tone passes the input exactly";
}

TEST(OscillatorSlotShaping, DriveTypesFollowTheirCurves)
{
    struct Case
    {
        const char* name;
        int type;
        float amount, input;
        double expected;
    };
    const double a = 3.0;
    const Case cases[] = {
        { "soft", 1, 3.0f, 0.2f, std::tanh(a * 0.2) / std::tanh(a) },
        { "soft unit input", 1, 3.0f, 1.0f, 1.0 },
        { "hard inside", 2, 3.0f, 0.2f, 0.6 },
        { "hard clipped", 2, 3.0f, -0.5f, -1.0 },
        { "fold small input", 3, 2.0f, 0.01f, 4.0 * 0.01 },
        { "fold over the peak", 3, 2.0f, 0.75f, (4.0 / kPi) * std::asin(std::sin(2.0 * kPi / 2.0 * 0.75)) },
        { "off passes", 0, 3.0f, 0.4f, 0.4 },
    };
    for (const auto& c : cases)
    {
        OscillatorSlot::DriveStage stage;
        stage.type = c.type;
        stage.amount = c.amount;
        float y = 0.0f;
        // A held input: after the first step the quotient sits on the curve.
        for (int n = 0; n < 3; ++n)
            y = OscillatorSlot::processDrive(stage, c.input);
        // The fold rows at amount 2: slope 4 gives 0.04 for 0.01, and 0.75 lands past the peak and
        // folds back to 1. With the type off the input comes back unchanged.
        EXPECT_NEAR(y, c.expected, 2e-4) << c.name;
    }

    // Asym: positive and negative halves with their own slopes, then DC-blocked.
    OscillatorSlot::DriveStage asym;
    asym.type = 4;
    asym.amount = 2.0f;
    const double first = OscillatorSlot::processDrive(asym, 0.05f);
    // Amount 2 makes the slopes 2.4 and 1.6. The histories start at 0, so the first output is the
    // plain quotient over the step from 0 to 0.05, with nothing yet for the DC blocker to remove.
    EXPECT_NEAR(first, std::log(std::cosh(2.4 * 0.05)) / (2.4 * std::tanh(2.4)) / 0.05, 1e-5) << "asym positive step";
    const double negative = OscillatorSlot::processDrive(asym, -0.05f);
    const double down = (std::log(std::cosh(1.6 * 0.05)) / (1.6 * std::tanh(1.6)) - std::log(std::cosh(2.4 * 0.05)) / (2.4 * std::tanh(2.4))) / -0.1;
    // Here the blocker has a past: 0.995 of its last output plus the change of its input. The
    // curve value itself comes from one integral with the lower slope minus one with the upper.
    EXPECT_NEAR(negative, 0.995 * first + (down - first), 1e-5) << "asym step across zero, each half with its slope";
    double last = first;
    // 0.995^4000 is about 2e-9, so what remains of the step has long faded below the tolerance.
    for (int n = 0; n < 4000; ++n)
        last = OscillatorSlot::processDrive(asym, 0.5f);
    EXPECT_NEAR(last, 0.0, 1e-4) << "asym: the DC blocker removes a held input";
}

TEST(OscillatorSlotShaping, EachDriveTypeKeepsItsOwnHistory)
{
    OscillatorSlot::DriveStage stage;
    stage.amount = 4.0f;
    stage.type = 1;
    for (float x : { 0.1f, 0.3f, 0.5f })
        OscillatorSlot::processDrive(stage, x);
    EXPECT_EQ(stage.lastSoft, 0.5f);
    EXPECT_EQ(stage.lastHard, 0.0f);
    stage.type = 2;
    // Hard from its own history 0 to 0.1: the quotient of a·x²/2, 4·0.05.
    EXPECT_NEAR(OscillatorSlot::processDrive(stage, 0.1f), 0.2, 1e-5);
    EXPECT_EQ(stage.lastSoft, 0.5f);
    stage.type = 1;
    // Soft resumes from 0.5, not from the hard stage's 0.1.
    const double expected = (std::log(std::cosh(2.4)) - std::log(std::cosh(2.0))) / 0.4 / std::tanh(4.0);
    // At amount 4 the scaled inputs are 2.4 and 2.0, hence the division by 0.4. Starting from the
    // hard stage's 0.1 would give a clearly different mean.
    EXPECT_NEAR(OscillatorSlot::processDrive(stage, 0.6f), expected, 1e-5);
}

TEST(OscillatorSlotShaping, ProcessingRunsToneThenWarmthThenDrive)
{
    auto s = makeSlot();
    s->tone = 0.8f;
    s->setWarmth(0.7f);
    for (auto& stage : s->driveStages)
    {
        stage.type = 3;
        stage.amount = 2.5f;
    }
    startNote(*s, 62.0f);
    // The shelf is designed during processing, so one sample runs before the stages are copied;
    // copies made earlier would have no tone.
    s->processSampleOversampled();

    BezierOscillator osc = s->vaOscillators[0];
    auto shelf = s->toneShelves[0];
    auto warmth = s->warmthSaturators[0];
    auto stage = s->driveStages[0];
    float lowpass = s->warmthLowpass[0];
    // A second set of copies runs the same stages in the reverse order. The test needs both
    // results: a small error for the right order proves little unless a wrong order gives a large
    // one.
    auto shelfB = shelf;
    auto warmthB = warmth;
    auto stageB = stage;
    float lowpassB = lowpass;
    double worst = 0.0, reordered = 0.0;
    for (int n = 0; n < 400; ++n)
    {
        const auto out = s->processSampleOversampled();
        for (int i = 0; i < 4; ++i)
        {
            osc.setFrequency(s->frequency);
            osc.warmth = 0.7f;
            const float v = osc.processSample();
            float x = OscillatorSlot::processToneShelf(shelf, v);
            lowpass += (x - lowpass) * 0.325f;
            x = OscillatorSlot::processWarmth(warmth, lowpass);
            x = OscillatorSlot::processDrive(stage, x);
            worst = std::max(worst, static_cast<double>(std::abs(out.left[i] - s->unisonGainLeft[0] * x)));

            float y = OscillatorSlot::processDrive(stageB, v);
            lowpassB += (y - lowpassB) * 0.325f;
            y = OscillatorSlot::processWarmth(warmthB, lowpassB);
            y = OscillatorSlot::processToneShelf(shelfB, y);
            reordered = std::max(reordered, static_cast<double>(std::abs(out.left[i] - s->unisonGainLeft[0] * y)));
        }
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(reordered, 1e-2) << "the order is audible, so the comparison above means something";
}

TEST(OscillatorSlotShaping, WarmthKeepsUnitPeaksAndRoundsThem)
{
    OscillatorSlot slot;
    slot.setWarmth(1.0f);
    auto sat = slot.warmthSaturators[0];
    EXPECT_FLOAT_EQ(sat.drive, 2.75f);
    float y = 0.0f;
    // The first call averages over the step from 0; repeated calls with the same input settle on
    // the curve itself.
    for (int n = 0; n < 3; ++n)
        y = OscillatorSlot::processWarmth(sat, 1.0f);
    EXPECT_NEAR(y, 1.0, 1e-4) << "unit input stays at unit output";
    for (int n = 0; n < 3; ++n)
        y = OscillatorSlot::processWarmth(sat, 0.5f);
    // tanh(1.375) / tanh(2.75) is about 0.887, well above the input of 0.5, while an input of 1
    // still gives 1.
    EXPECT_NEAR(y, std::tanh(2.75 * 0.5) / std::tanh(2.75), 1e-3) << "half input is lifted toward the peak";
}

TEST(OscillatorSlotSub, OctaveShapeAndLevel)
{
    struct Case
    {
        int octave;
        int shape;
        SubShape expectedShape;
        double expectedHz;
        double expectedRms;
    };
    const Case cases[] = {
        { -1, 0, SubShape::square, 220.0, 0.6 },
        { -2, 1, SubShape::sine, 110.0, 0.6 / std::sqrt(2.0) },
        { -1, 2, SubShape::triangle, 220.0, 0.6 / std::sqrt(3.0) },
    };
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        s->mode = 3; // no model: the sub alone
        s->subEnabled = true;
        s->subOctave = c.octave;
        s->subShape = c.shape;
        s->subLevel = 0.6f;
        // Hard left would silence the right side of a panned signal, so equal sides prove that the
        // sub bypasses the pan.
        s->pan = -1.0f;
        startNote(*s, 69.0f);
        const auto out = render(*s, 22050);
        EXPECT_EQ(s->subOscillator.shape, c.expectedShape) << "octave " << c.octave;
        EXPECT_EQ(out.left, out.right) << "the sub reaches both sides whatever the pan";
        EXPECT_NEAR(osmerin::test::zeroCrossingFrequency(out.left, kRate4x, 8192), c.expectedHz, c.expectedHz * 5e-4)
            << "octave " << c.octave << " shape " << c.shape;
        // For a level of 0.6 a square has an RMS of 0.6, a sine 0.6 / sqrt(2) and a triangle 0.6 /
        // sqrt(3), so the value tells the shapes apart as well as the level.
        EXPECT_NEAR(osmerin::test::rms(out.left, 8192), c.expectedRms, c.expectedRms * 0.05)
            << "octave " << c.octave << " shape " << c.shape;
    }
}

TEST(OscillatorSlotMorph, ModeMorphCrossfadesPhaseLockedModels)
{
    struct Case
    {
        const char* name;
        int mode;
        float morph;
    };
    const Case cases[] = {
        { "VA to additive at 0.5", 0, 0.5f },
        { "VA to additive at 0.2", 0, 0.2f },
        { "additive to wavetable at 0.75", 1, 0.75f },
        { "wavetable ignores the morph", 2, 0.5f },
        { "0.001 is no morph", 0, 0.001f },
    };
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        s->mode = c.mode;
        s->modeMorph = c.morph;
        setUnison(*s, 2, 12.0f);
        startNote(*s, 55.0f);
        std::vector<BezierOscillator> va(s->vaOscillators.begin(), s->vaOscillators.begin() + 2);
        std::vector<AdditiveOscillator> add(s->additiveOscillators.begin(), s->additiveOscillators.begin() + 2);
        std::vector<WavetableOscillator> wt(s->wavetableOscillators.begin(), s->wavetableOscillators.begin() + 2);
        // Repeats the conditions of the slot: a morph above 0.001 and a model that has a
        // successor. Otherwise the weights are 1 and 0 and the second model must not be heard.
        const bool blend = c.morph > 0.001f && c.mode < 2;
        const double cw = blend ? std::cos(c.morph * kPi / 2.0) : 1.0;
        const double nw = blend ? std::sin(c.morph * kPi / 2.0) : 0.0;
        double worst = 0.0;
        for (int n = 0; n < 300; ++n)
        {
            const auto out = s->processSampleOversampled();
            for (int i = 0; i < 4; ++i)
            {
                double left = 0.0;
                for (size_t k = 0; k < 2; ++k)
                {
                    const float f = s->frequency * s->unisonRatio[k];
                    double a = 0.0, b = 0.0;
                    if (c.mode == 0)
                    {
                        // The phase is copied before the leading oscillator advances. The same
                        // order in the slot keeps the two models locked; the other way round they
                        // would sit one sub-sample apart.
                        if (blend)
                            add[k].phase = va[k].phase;
                        va[k].setFrequency(f);
                        a = va[k].processSample();
                        if (blend)
                        {
                            add[k].setFrequency(f);
                            b = add[k].processSample();
                        }
                    }
                    else if (c.mode == 1)
                    {
                        wt[k].phase = add[k].phase;
                        add[k].setFrequency(f);
                        a = add[k].processSample();
                        wt[k].setFrequency(f);
                        b = wt[k].processSample();
                    }
                    else
                    {
                        wt[k].setFrequency(f);
                        a = wt[k].processSample();
                    }
                    left += s->unisonGainLeft[k] * (cw * a + nw * b);
                }
                worst = std::max(worst, std::abs(out.left[i] - left / std::sqrt(2.0)));
            }
        }
        EXPECT_LT(worst, 2e-6) << c.name;
        if (c.mode == 0 && blend)
            EXPECT_EQ(s->additiveOscillators[1].frequency, s->vaOscillators[1].frequency) << c.name;
    }
    EXPECT_FLOAT_EQ(static_cast<float>(std::cos(0.5 * kPi / 2.0)), 0.70710677f);
}

TEST(OscillatorSlotMorph, SpectralMorphReadsShapeMorphFrames)
{
    // Every frame of this table holds its own index, so a read names the
    // frames and weights that the position chose.
    Wavetable marked;
    marked.frames.resize(64);
    for (int f = 0; f < 64; ++f)
    {
        auto& levels = marked.frames[static_cast<size_t>(f)].mipLevels;
        // The same constant fills the whole frame at every mip level, so neither the read phase
        // nor the choice of level affects the value read.
        levels.assign(WavetableFrame::kNumMipLevels, std::vector<float>(Wavetable::kFrameSize, static_cast<float>(f)));
    }
    struct Case
    {
        const char* name;
        SubShape shape;
        float morph;
        int morphMode;
        double expected; // < 0: the plain VA oscillator plays
    };
    const Case cases[] = {
        { "saw at 0.5: frame 8 alone", SubShape::saw, 0.5f, 1, 8.0 },
        { "saw at 0.53125: frames 8 and 9 by half", SubShape::saw, 0.53125f, 1, 8.5 },
        { "square at 1: frame 32 alone", SubShape::square, 1.0f, 1, 32.0 },
        { "triangle at 0.25", SubShape::triangle, 0.25f, 1, 36.0 },
        { "sine: no spectral morph", SubShape::sine, 0.5f, 1, -1.0 },
        { "noise: no spectral morph", SubShape::noise, 0.5f, 1, -1.0 },
        { "morph 0.001 is off", SubShape::saw, 0.001f, 1, -1.0 },
    };
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        setShape(*s, c.shape);
        s->morphMode = c.morphMode;
        s->shapeMorph = c.morph;
        for (auto& va : s->vaOscillators)
        {
            // The slot and its oscillators hold the morph settings separately. Writing both lets
            // the reference copy play the same plain shape as the slot in the rows that expect no
            // table read.
            va.morphMode = c.morphMode;
            va.morphAmount = c.morph;
        }
        s->morphTable = &marked;
        startNote(*s, 60.0f);
        BezierOscillator reference = s->vaOscillators[0];
        const double before = s->vaOscillators[0].phase;
        const auto out = s->processSampleOversampled();
        for (int i = 0; i < 4; ++i)
        {
            reference.setFrequency(s->frequency);
            const double plain = reference.processSample();
            const double expected = c.expected >= 0.0 ? c.expected : plain;
            EXPECT_NEAR(out.left[i], s->unisonGainLeft[0] * expected, 1e-5) << c.name << ", sub-sample " << i;
        }
        EXPECT_NE(s->vaOscillators[0].phase, before) << c.name << ": the VA oscillator still runs";
    }

    auto early = std::make_unique<OscillatorSlot>();
    // The pointer is cleared again after prepare, since prepare points it at a built-in table.
    early->morphMode = 1;
    early->shapeMorph = 0.5f;
    early->morphTable = nullptr;
    early->prepare(kHostRate);
    early->morphTable = nullptr;
    EXPECT_TRUE(osmerin::test::allFinite(render(*early, 64).left)) << "without the table the VA plays normally";
}

TEST(OscillatorSlotCrossModulation, FmIsSaturatedAndFreeOfDc)
{
    auto s = makeSlot();
    s->fmDepth = 2.0f;
    const float held[4] = { 0.8f, 0.8f, 0.8f, 0.8f };
    s->applyFM4x(held);
    EXPECT_TRUE(s->fmReady);
    // The first step runs from 0 to 0.8, so its mean is ln cosh(0.8) / 0.8, about 0.363, doubled
    // by the depth to 0.727.
    EXPECT_NEAR(s->fmBuffer[0], 2.0 * std::log(std::cosh(0.8)) / 0.8, 1e-4) << "the step from 0 to 0.8 is averaged";
    EXPECT_LT(s->fmBuffer[3], s->fmBuffer[1]) << "and then decays";
    for (int n = 0; n < 3000; ++n)
        s->applyFM4x(held);
    EXPECT_LT(std::abs(s->fmBuffer[3]), 2e-3f) << "a held modulator leaves no FM";

    // A modulator with an offset: its DC is removed, its swing is kept.
    auto t = makeSlot();
    t->fmDepth = 1.0f;
    double sum = 0.0, peak = 0.0;
    for (int n = 0; n < 20000; ++n)
    {
        float m[4];
        // 441 Hz at 176400 Hz is 400 sub-samples per cycle. The 40000 values summed after the
        // first half are 100 whole cycles, so the sine cancels and the sum shows just the
        // remaining offset.
        for (int i = 0; i < 4; ++i)
            m[i] = 0.5f + 0.3f * static_cast<float>(std::sin(2.0 * kPi * 441.0 * (4 * n + i) / kRate4x));
        t->applyFM4x(m);
        if (n >= 10000)
            for (float v : t->fmBuffer)
            {
                sum += v;
                peak = std::max(peak, static_cast<double>(std::abs(v)));
            }
    }
    EXPECT_LT(std::abs(sum / 40000.0), 1e-3);
    EXPECT_GT(peak, 0.2);
}

TEST(OscillatorSlotCrossModulation, FmAndPwmReachTheOscillatorsForOneHostSample)
{
    struct Case
    {
        const char* name;
        int model;
        SubShape shape;
        bool fm, pwm;
    };
    const Case cases[] = {
        { "VA saw FM", 0, SubShape::saw, true, false },
        { "VA square PWM", 0, SubShape::square, false, true },
        { "VA square FM and PWM", 0, SubShape::square, true, true },
        { "additive FM", 1, SubShape::saw, true, false },
        { "wavetable FM", 2, SubShape::saw, true, false },
    };
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        s->mode = c.model;
        setShape(*s, c.shape);
        setUnison(*s, 3, 20.0f);
        s->fmDepth = 3.0f;
        startNote(*s, 60.0f);
        render(*s, 50);
        std::vector<BezierOscillator> va(s->vaOscillators.begin(), s->vaOscillators.begin() + 3);
        std::vector<AdditiveOscillator> add(s->additiveOscillators.begin(), s->additiveOscillators.begin() + 3);
        std::vector<WavetableOscillator> wt(s->wavetableOscillators.begin(), s->wavetableOscillators.begin() + 3);
        double worst = 0.0;
        for (int n = 0; n < 200; ++n)
        {
            // Modulation is supplied for alternate host samples. In the samples between, the
            // copies get zero, so a slot that kept using old values would drift away from them.
            const bool modulated = n % 2 == 0; // every other host sample only
            float fm[4] {};
            if (modulated && c.fm)
            {
                const float m[4] = { 0.3f * std::sin(0.1f * n), 0.3f * std::sin(0.1f * n + 0.025f),
                                     0.3f * std::sin(0.1f * n + 0.05f), 0.3f * std::sin(0.1f * n + 0.075f) };
                s->applyFM4x(m);
                std::copy(std::begin(s->fmBuffer), std::end(s->fmBuffer), fm);
            }
            const float pwm = 0.3f * std::sin(0.05f * n);
            if (modulated && c.pwm)
                s->applyPWM(pwm);
            const auto out = s->processSampleOversampled();
            EXPECT_FALSE(s->fmReady) << c.name;
            for (int i = 0; i < 4; ++i)
            {
                double left = 0.0;
                for (size_t k = 0; k < 3; ++k)
                {
                    const float f = s->frequency * s->unisonRatio[k];
                    float v;
                    if (c.model == 0)
                    {
                        va[k].fmAmount = fm[i];
                        va[k].pwmOffset = modulated && c.pwm ? pwm : 0.0f;
                        va[k].setFrequency(f);
                        va[k].warmth = 0.0f;
                        v = va[k].processSample();
                    }
                    else if (c.model == 1)
                    {
                        add[k].fmAmount = fm[i];
                        add[k].setFrequency(f);
                        v = add[k].processSample();
                    }
                    else
                    {
                        wt[k].fmAmount = fm[i];
                        wt[k].setFrequency(f);
                        v = wt[k].processSample();
                    }
                    left += s->unisonGainLeft[k] * v;
                }
                // The unison gain for three voices. Only the left side is compared, with the pan
                // gains taken from the slot.
                worst = std::max(worst, std::abs(out.left[i] - left / std::sqrt(3.0)));
            }
        }
        EXPECT_LT(worst, 2e-6) << c.name;
    }
}

TEST(OscillatorSlotCrossModulation, OutputHistoryIsTheMonoOutputBeforeTheLevel)
{
    for (float level : { 0.5f, 0.0f })
    {
        auto s = makeSlot();
        setUnison(*s, 2, 10.0f);
        s->subEnabled = true;
        s->level = level;
        startNote(*s, 48.0f);
        // The twin differs in nothing but the level, so its output scaled by the level must match,
        // and its mono sum must equal the stored history without any scaling.
        auto reference = makeSlot();
        setUnison(*reference, 2, 10.0f);
        reference->subEnabled = true;
        startNote(*reference, 48.0f);
        for (int n = 0; n < 64; ++n)
        {
            const auto out = s->processSampleOversampled();
            const auto full = reference->processSampleOversampled();
            float m[4];
            for (int i = 0; i < 4; ++i)
            {
                m[i] = 0.5f * (full.left[i] + full.right[i]);
                ASSERT_FLOAT_EQ(out.left[i], full.left[i] * level) << "level " << level;
            }
            ASSERT_FLOAT_EQ(s->outputHistory[0], m[0]) << "level " << level;
            for (int i = 0; i < 4; ++i)
                ASSERT_FLOAT_EQ(s->outputHistory[i + 1], m[i]) << "level " << level << ", sub-sample " << i;
        }
        EXPECT_NE(s->outputHistory[2], 0.0f) << "a slot at level " << level << " still modulates others";
    }
}

TEST(OscillatorSlotCrossModulation, HardSyncRestartsAtEveryMasterWrap)
{
    // A master whose cycle is no whole number of sub-samples wraps at every
    // sub-sample position in turn; each wrap must restart the synced slot.
    auto master = makeSlot(0, 0);
    // Both slots share voice and slot index, so they start with equal phases and the sync is the
    // one thing that separates them.
    auto synced = makeSlot(0, 1);
    auto free = makeSlot(0, 1);
    master->note = 62.3f;
    master->updateFrequency();
    master->noteOnReset(1u, 0.0f);
    for (auto* s : { synced.get(), free.get() })
    {
        setUnison(*s, 2, 5.0f);
        startNote(*s, 76.0f);
    }
    // The length of the master's cycle in sub-samples, about 590.4. Being no whole number, it
    // moves the wraps through all four positions.
    const double period = 1.0 / master->vaOscillators[0].phaseIncrement;

    std::vector<float> withSync, withoutSync;
    int wraps = 0;
    int positionsSeen[4] {};
    for (int n = 0; n < 8000; ++n)
    {
        master->processSampleOversampled();
        int wrapAt = -1;
        // A wrap at position 3 has no later sub-sample left in this host sample, so it is counted
        // apart and not checked against the phase below.
        for (int i = 0; i < 3; ++i)
            if (master->syncWrapped[i])
                wrapAt = i;
        if (master->syncWrapped[3])
            ++positionsSeen[3];
        // The master is processed first, so its flags are fresh, and the sync is applied before
        // the synced slot runs. Any other order would delay the restart by a host sample.
        synced->applySync(*master);
        const auto a = synced->processSampleOversampled();
        const auto b = free->processSampleOversampled();
        if (wrapAt >= 0)
        {
            ++wraps;
            ++positionsSeen[wrapAt];
            // Restarted before sub-sample wrapAt + 1, then advanced through the rest.
            for (size_t k = 0; k < 2; ++k)
            {
                const auto& osc = synced->vaOscillators[k];
                // A wrap at sub-sample 1 with fraction 0.25 restarts the slot before sub-sample 2
                // at a quarter increment, and two more increments follow, so the phase ends at
                // 2.25 increments.
                const double expected = osc.phaseIncrement * (master->syncFraction[wrapAt] + (3 - wrapAt));
                ASSERT_NEAR(osc.phase, expected - std::floor(expected), 1e-9) << "host sample " << n;
            }
        }
        withSync.insert(withSync.end(), a.left, a.left + 4);
        withoutSync.insert(withoutSync.end(), b.left, b.left + 4);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_GT(positionsSeen[i], 5) << "wraps at sub-sample " << i;
    // 8000 host samples hold 32000 sub-samples, about 54 master cycles; position 3 has to be added
    // since the loop above counts it separately.
    EXPECT_NEAR(wraps + positionsSeen[3], 32000.0 / period, 1.5);
    const auto lag = static_cast<size_t>(std::lround(period));
    EXPECT_GT(correlation(withSync, 4000, 20000, lag), 0.95) << "the synced slot repeats with the master's period";
    EXPECT_LT(correlation(withoutSync, 4000, 20000, lag), 0.5) << "the free slot does not";

    // Only the VA model follows sync, and a disabled master syncs nothing.
    auto additive = makeSlot(0, 2);
    additive->mode = 1;
    startNote(*additive, 70.0f);
    additive->processSampleOversampled();
    // Sets a wrap by hand at sub-sample 1, which maps to a restart at sub-sample 2 with the same
    // fraction. The flag stays set through the three calls, so only the mode and the enabled state
    // decide the result.
    master->syncWrapped[1] = true;
    master->syncFraction[1] = 0.25;
    additive->applySync(*master);
    EXPECT_FALSE(additive->syncRestart[2]) << "an additive slot ignores sync";
    additive->mode = 0;
    master->enabled = false;
    additive->applySync(*master);
    EXPECT_FALSE(additive->syncRestart[2]) << "a disabled master's stale wrap flags sync nothing";
    master->enabled = true;
    additive->applySync(*master);
    EXPECT_TRUE(additive->syncRestart[2]);
    EXPECT_EQ(additive->syncRestartFraction[2], 0.25);
}

TEST(OscillatorSlotLifecycle, DisabledSlotOutputsZerosAndAdvancesNothing)
{
    auto s = makeSlot(2, 1);
    s->drift = 1.0f;
    s->subEnabled = true;
    setUnison(*s, 4, 30.0f);
    s->setPitchEnvelope(7.0f, 0.01f, 0.2f);
    startNote(*s, 60.0f);
    render(*s, 100);
    s->enabled = false;
    const float m[4] = { 0.5f, 0.5f, 0.5f, 0.5f };
    // Modulation handed to a disabled slot must not wait for it to be enabled again; processing
    // drops the ready flag.
    s->applyFM4x(m);
    const double phase = s->vaOscillators[2].phase;
    const double subPhase = s->subOscillator.phase;
    const auto walk = s->driftWalks[1].state;
    const float env = s->pitchEnvValue;
    for (int n = 0; n < 50; ++n)
    {
        const auto out = s->processSampleOversampled();
        for (int i = 0; i < 4; ++i)
        {
            ASSERT_EQ(out.left[i], 0.0f);
            ASSERT_EQ(out.right[i], 0.0f);
        }
        for (float h : s->outputHistory)
            ASSERT_EQ(h, 0.0f) << "a slot modulated by it receives silence";
    }
    EXPECT_FALSE(s->fmReady);
    EXPECT_EQ(s->vaOscillators[2].phase, phase);
    EXPECT_EQ(s->subOscillator.phase, subPhase);
    EXPECT_EQ(s->driftWalks[1].state, walk);
    EXPECT_EQ(s->pitchEnvValue, env);
}

TEST(OscillatorSlotLifecycle, IdenticalInputGivesBitIdenticalOutputWithoutAllocating)
{
    auto run = [](std::vector<float>& sink, bool countAllocations) {
        auto s = makeSlot(5, 2);
        s->drift = 0.6f;
        s->tone = -0.4f;
        s->setWarmth(0.5f);
        s->subEnabled = true;
        s->modeMorph = 0.3f;
        setUnison(*s, 8, 40.0f);
        for (auto& stage : s->driveStages)
        {
            stage.type = 4;
            stage.amount = 3.0f;
        }
        startNote(*s, 50.0f, 4242u);
        // The counting starts after the slot is built and the note started. The sink grows its own
        // memory, so the counting run does not record the output.
        osmerin::test::AllocationScope scope;
        for (int n = 0; n < 3000; ++n)
        {
            if (n % 3 == 0)
            {
                const float m[4] = { 0.1f, -0.2f, 0.3f, 0.0f };
                s->applyFM4x(m);
                s->applyPWM(0.1f);
            }
            const auto out = s->processSampleOversampled();
            if (! countAllocations)
                sink.insert(sink.end(), out.left, out.left + 4);
        }
        if (countAllocations)
            EXPECT_EQ(scope.allocations(), 0u) << "processing allocates nothing";
    };
    std::vector<float> a, b, unused;
    run(a, false);
    run(b, false);
    run(unused, true);
    ASSERT_EQ(a.size(), b.size());
    // Compares bytes over 12000 floats per run, so a dependence on addresses or on leftover memory
    // would show in the first bit that differs.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
    EXPECT_TRUE(osmerin::test::allFinite(a));
}

TEST(OscillatorSlotLifecycle, NonFiniteInputsNeverReachAnIndex)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float note, phaseOffset, shapeMorph, pan;
        int mode;
    };
    const Case cases[] = {
        { "NaN note, VA", nan, 0.0f, 0.0f, 0.0f, 0 },
        { "infinite note, wavetable", inf, 0.0f, 0.0f, 0.0f, 2 },
        { "NaN note, additive", nan, 0.0f, 0.0f, 0.0f, 1 },
        { "NaN offset", 60.0f, nan, 0.0f, 0.0f, 1 },
        { "huge offset", 60.0f, 1e30f, 0.0f, 0.0f, 1 },
        { "infinite morph, spectral", 60.0f, 0.0f, inf, nan, 0 },
    };
    for (const auto& c : cases)
    {
        auto s = makeSlot();
        s->mode = c.mode;
        s->morphMode = 1;
        s->shapeMorph = c.shapeMorph;
        s->pan = c.pan;
        s->subEnabled = true;
        s->setWarmth(0.5f);
        s->note = c.note;
        s->updateFrequency();
        s->noteOnReset(3u, c.phaseOffset);
        s->warmSeedOnset();
        render(*s, 200);
        // The partial phases are used to look up values, so they have to stay in 0 up to 1 even
        // after a NaN or a huge offset. Writing the condition positively makes NaN fail it.
        for (const auto& add : s->additiveOscillators)
            for (float p : add.partialPhase)
                ASSERT_TRUE(p >= 0.0f && p < 1.0f) << c.name;
        s->pan = 0.0f;
        s->shapeMorph = 0.5f;
        // The slot is not rebuilt: a normal note must clear whatever the bad values left in
        // filters, phases and histories.
        startNote(*s, 60.0f);
        const auto out = render(*s, 2000);
        EXPECT_TRUE(osmerin::test::allFinite(out.left)) << c.name << ": the next note plays";
    }
}

// The shaping stages against the former ones over every drive type and a
// range of amounts, while warmth, tone, unison count, the sub oscillator and
// the amplitude (1e-4 to 20) change, with held stretches and steps next to
// the drive threshold, and NaN and infinite samples: outputs and every state,
// of the voices in use and of those left aside, bit for bit on every target.
TEST_F(OscillatorSlotLanes, ShapingStagesEqualTheFormerStagesBitForBit)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float warmths[] = { 0.0f, 0.3f, 1.0f, 0.05f, 0.7f };
    const float tones[] = { 0.0f, 0.6f, -1.0f, 0.600004f, 0.60003f, 1.0f, -0.3f };
    const int counts[] = { 1, 3, 8, 2, 5, 7, 4, 6 };
    const float amplitudes[] = { 1e-4f, 0.02f, 0.5f, 1.0f, 3.0f, 20.0f };
    const float amounts[] = { 1.0f, 1.0015f, 2.5f, 4.0f, 7.3f, 10.0f };
    constexpr int kHostSamples = 240;
    constexpr int kSegment = 12;

    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        // Types 0 and 5 leave the drive off, and so does an amount of 1. Together with the voice
        // on another type this mixes driven and idle voices in one group.
        for (int type = 0; type <= 5; ++type)
            for (const float amount : amounts)
            {
                auto a = makeSlot();
                auto b = makeSlot();
                for (auto* s : { a.get(), b.get() })
                    for (size_t k = 0; k < OscillatorSlot::kMaxUnison; ++k)
                    {
                        // One voice runs another type, so the types also mix.
                        s->driveStages[k].type = k == 2 ? (type + 1) % 5 : type;
                        s->driveStages[k].lastSoft = s->driveStages[k].lastAsym = 0.1f * static_cast<float>(k);
                    }
                const std::string run = std::string(hwy::TargetName(target)) + ", type " + std::to_string(type)
                                        + ", amount " + std::to_string(amount);
                float previous = 0.0f;
                for (int h = 0; h < kHostSamples; ++h)
                {
                    // Settings change every 12 host samples with cycle lengths of 5, 6, 7 and 8,
                    // so their combinations shift against each other over the 20 segments.
                    const int segment = h / kSegment;
                    const int n = counts[segment % 8];
                    const bool sub = segment % 3 == 1;
                    const float amplitude = amplitudes[segment % 6];
                    // Raises the amount for one segment in four, which makes the cached norms
                    // stale; for amount 1 it also switches the drive on.
                    const float stageAmount = segment % 4 == 3 ? 1.5f * amount : amount;
                    for (auto* s : { a.get(), b.get() })
                    {
                        s->setWarmth(warmths[segment % 5]);
                        for (auto& stage : s->driveStages)
                            stage.amount = stageAmount;
                        // Shaping does not design the shelf itself, so both slots get the same
                        // design here. Just the voices in use are refreshed, as in full
                        // processing.
                        for (int k = 0; k < n; ++k)
                            former::refreshToneShelf(s->toneShelves[static_cast<size_t>(k)], tones[segment % 7]);
                        former::refreshToneShelf(s->subToneShelf, tones[segment % 7]);
                    }

                    float x[OscillatorSlot::kMaxUnison][OscillatorSlot::kSubSamples] {};
                    float subX[OscillatorSlot::kSubSamples] {};
                    for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                    {
                        const float t = static_cast<float>(4 * h + i);
                        for (int k = 0; k < n; ++k)
                            x[k][i] = amplitude * std::sin(0.013f * static_cast<float>(k + 1) * t + static_cast<float>(k));
                        subX[i] = amplitude * std::sin(0.004f * t);
                        if (h % 7 == 3)
                            x[0][i] = previous; // held: the midpoint branches
                        // The scaled steps begin at 0.99e-5 and then grow past 1e-5, so the four
                        // sub-samples of one vector fall on both sides of the soft curve's
                        // midpoint threshold.
                        if (h % 7 == 5)
                            x[0][i] = previous + static_cast<float>(i + 1) * (0.99e-5f + 0.01e-5f * static_cast<float>(i)) / stageAmount;
                    }
                    // Taken before the non-finite samples are put in, so later held stretches
                    // start from a finite value.
                    previous = x[0][3];
                    if (h == 100)
                    {
                        x[n - 1][1] = kNaN;
                        subX[2] = kInf;
                    }
                    if (h == 101)
                        x[0][2] = -kInf;

                    float y[OscillatorSlot::kMaxUnison][OscillatorSlot::kSubSamples];
                    // Both versions work in place, so each needs its own copy of the input.
                    std::memcpy(y, x, sizeof x);
                    float subY[OscillatorSlot::kSubSamples];
                    std::memcpy(subY, subX, sizeof subX);
                    // One call shapes all n voices and, if given, the sub; a null pointer means
                    // that the sub's state must stay as it is. The reference goes voice by voice
                    // instead.
                    a->shapeSubSamples(n, y, sub ? subY : nullptr);
                    for (int k = 0; k < n; ++k)
                        former::shapeSubSamples(*b, k, x[k]);
                    if (sub)
                        former::shapeSub(*b, subX);

                    for (int k = 0; k < n; ++k)
                        for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                            ASSERT_TRUE(sameFloat(y[k][i], x[k][i]))
                                << run << ", host sample " << h << ", voice " << k << ", sub-sample " << i << ": " << y[k][i]
                                << " against " << x[k][i];
                    if (sub)
                        for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                            ASSERT_TRUE(sameFloat(subY[i], subX[i])) << run << ", host sample " << h << ", sub " << i;
                    const auto difference = shapingDifference(*a, *b);
                    ASSERT_EQ(difference, "") << run << ", host sample " << h;
                }
            }
    }
}

// Whole host samples against the former processing, for every model and the
// morphs, unison counts that change mid-run, moving pan and width, tone
// changes just below and above its threshold, warmth, every drive type, the
// sub oscillator, the pitch envelope, and FM, PWM and hard sync from a master
// slot: every output and state bit for bit on every target.
TEST_F(OscillatorSlotLanes, ProcessingEqualsTheFormerProcessingBitForBit)
{
    struct Case
    {
        const char* name;
        int mode;
        int unison;
        float detune, blend, width, warmth, tone;
        int driveType;
        float driveAmount;
        bool sub;
        int subOctave, subShape;
        float pitchAmount;
        bool fm, pwm, sync;
        float modeMorph;
        bool spectral;
    };
    const Case cases[] = {
        { "one VA voice", 0, 1, 0.0f, 1.0f, 0.8f, 0.3f, 0.0f, 0, 1.0f, false, -1, 0, 0.0f, false, false, false, 0.0f, false },
        { "five VA voices", 0, 5, 35.0f, 0.75f, 0.7f, 0.3f, 0.0f, 0, 1.0f, false, -1, 0, 0.0f, false, false, false, 0.0f, false },
        { "eight voices, tone, soft, sub", 0, 8, 15.0f, 0.5f, 1.0f, 0.3f, 0.4f, 1, 4.0f, true, -2, 1, 0.0f, false, false, false, 0.0f, false },
        { "additive, asym, full warmth", 1, 3, 20.0f, 0.0f, 1.0f, 1.0f, -0.2f, 4, 3.0f, true, -1, 2, 0.0f, false, false, false, 0.0f, false },
        { "wavetable, hard, no warmth", 2, 2, 10.0f, 1.0f, 0.5f, 0.0f, -0.7f, 2, 6.0f, false, -1, 0, 0.0f, false, false, false, 0.0f, false },
        { "fold, pitch envelope, FM and PWM", 0, 4, 25.0f, 0.8f, 0.9f, 0.6f, 0.3f, 3, 2.5f, true, -1, 0, 12.0f, true, true, false, 0.0f, false },
        { "hard sync", 0, 6, 30.0f, 1.0f, 0.6f, 0.2f, 0.0f, 0, 1.0f, false, -1, 0, 0.0f, false, false, true, 0.0f, false },
        { "model blend, additive FM", 1, 2, 12.0f, 0.9f, 0.4f, 0.5f, 0.1f, 1, 2.0f, false, -1, 0, -7.0f, true, false, false, 0.5f, false },
        { "VA blend", 0, 3, 8.0f, 1.0f, 0.8f, 0.4f, 0.0f, 0, 1.0f, true, -2, 2, 0.0f, false, true, false, 0.3f, false },
        { "spectral morph", 0, 7, 40.0f, 0.6f, 1.0f, 0.3f, 0.5f, 2, 1.8f, false, -1, 0, 0.0f, false, false, false, 0.0f, true },
    };
    constexpr int kHostSamples = 360;

    // The note is started last, because the onset seeding depends on mode, shape, sub level and
    // unison set before it. The master plays note 52 and the tested slot 57, so modulation and
    // sync meet all sub-sample positions.
    auto configure = [](OscillatorSlot& s, const Case& c, int slotIndex) {
        s.mode = c.mode;
        s.drift = 0.3f;
        s.setStaticDrift(0.3f);
        setUnison(s, c.unison, c.detune);
        s.unisonBlend = c.blend;
        s.stereoWidth = c.width;
        s.setWarmth(c.warmth);
        s.tone = c.tone;
        for (auto& stage : s.driveStages)
        {
            stage.type = c.driveType;
            stage.amount = c.driveAmount;
        }
        s.subEnabled = c.sub;
        s.subOctave = c.subOctave;
        s.subShape = c.subShape;
        s.subLevel = 0.6f;
        s.setPitchEnvelope(c.pitchAmount, 0.002f, 0.05f);
        s.fmDepth = c.fm ? 2.0f : 0.0f;
        s.modeMorph = c.modeMorph;
        if (c.spectral)
        {
            s.morphMode = 1;
            // Square has the value 1, so the position is 16 * 1.4 = 22.4: frames 22 and 23 with a
            // weight of 0.4.
            s.shapeMorph = 0.4f;
        }
        setShape(s, c.spectral ? SubShape::square : SubShape::saw);
        startNote(s, 52.0f + 5.0f * static_cast<float>(slotIndex), 99u + static_cast<std::uint32_t>(slotIndex));
    };

    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (const auto& c : cases)
        {
            // A master slot (plain VA) feeds the modulation; both sides run their own.
            auto masterA = makeSlot(3, 0);
            auto masterB = makeSlot(3, 0);
            auto a = makeSlot(3, 1);
            auto b = makeSlot(3, 1);
            const Case master { "master", 0, 2, 9.0f, 1.0f, 0.5f, 0.3f, 0.0f, 0, 1.0f, false, -1, 0, 0.0f, false, false, false, 0.0f, false };
            configure(*masterA, master, 0);
            configure(*masterB, master, 0);
            configure(*a, c, 1);
            configure(*b, c, 1);
            const std::string run = std::string(hwy::TargetName(target)) + ", " + c.name;

            for (int h = 0; h < kHostSamples; ++h)
            {
                for (auto* s : { a.get(), b.get() })
                {
                    s->pan = 0.4f * std::sin(0.02f * static_cast<float>(h));
                    if (h % 3 == 0)
                        s->stereoWidth = std::clamp(c.width + 0.1f * std::sin(0.05f * static_cast<float>(h)), 0.0f, 1.0f);
                    // Unison counts change at a quarter and at half of the run: five voices become
                    // six and then two, eight become one and then five. Voices that join again
                    // must continue from the state in which they were left aside.
                    if (h == kHostSamples / 4)
                        setUnison(*s, c.unison % 8 + 1, c.detune);
                    if (h == kHostSamples / 2)
                    {
                        setUnison(*s, (c.unison + 4) % 8 + 1, c.detune);
                        s->tone = c.tone + 0.000004f; // below the threshold: no new design
                        s->setWarmth(c.warmth * 0.5f);
                        for (auto& stage : s->driveStages)
                            stage.amount = c.driveAmount * 1.25f;
                    }
                    if (h == 3 * kHostSamples / 4)
                        s->tone = c.tone + 0.00002f;
                }
                const auto ma = masterA->processSampleOversampled();
                const auto mb = former::processSampleOversampled(*masterB);
                // The masters are compared on their own, so a fault there is not reported as one
                // of the slot they feed.
                ASSERT_EQ(std::memcmp(&ma, &mb, sizeof ma), 0) << run << ", master, host sample " << h;
                if (c.fm)
                {
                    // Skipping entry 0 passes the four sub-samples in time order. Modulation is
                    // applied after the master has run and before the slot runs, as in the sync
                    // test.
                    a->applyFM4x(masterA->outputHistory + 1);
                    b->applyFM4x(masterB->outputHistory + 1);
                }
                if (c.pwm)
                {
                    a->applyPWM(masterA->outputHistory[0] * 0.3f);
                    b->applyPWM(masterB->outputHistory[0] * 0.3f);
                }
                if (c.sync)
                {
                    a->applySync(*masterA);
                    b->applySync(*masterB);
                }
                const auto outA = a->processSampleOversampled();
                const auto outB = former::processSampleOversampled(*b);
                for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                {
                    ASSERT_TRUE(sameFloat(outA.left[i], outB.left[i])) << run << ", host sample " << h << ", left " << i;
                    ASSERT_TRUE(sameFloat(outA.right[i], outB.right[i])) << run << ", host sample " << h << ", right " << i;
                }
                ASSERT_EQ(slotDifference(*a, *b), "") << run << ", host sample " << h;
            }
        }
    }
}

// A dense sweep of the drive alone (no tone, no warmth): every type against
// the former stage over amounts from just below the active threshold to 60,
// unison counts one to eight with one voice in three on another type (so
// every group size meets every type), and inputs from 1e-7 to 1e9 (the fold's
// wrap beyond 2^26 included): ramps whose steps straddle the midpoint
// threshold of each curve, jumps, sign changes, and NaN and infinities.
TEST_F(OscillatorSlotLanes, DriveSweepEqualsTheFormerStagesBitForBit)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    std::vector<float> amounts { 1.0005f, 1.0011f };
    // Each amount is 19 % above the last, which covers the range evenly in ratio; the two values
    // before it bracket the active threshold of 1.001.
    for (float a = 1.01f; a < 60.0f; a *= 1.19f)
        amounts.push_back(a);
    // Steps in units of the threshold: below, at and above it.
    const float steps[] = { 0.0f, 0.3f, 0.999f, 1.0f, 1.001f, 2.0f, 50.0f, 3e3f, 1e5f };
    constexpr int kHostSamples = 160;

    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (int type = 1; type <= 4; ++type)
            for (size_t ai = 0; ai < amounts.size(); ++ai)
            {
                const float amount = amounts[ai];
                auto a = makeSlot();
                auto b = makeSlot();
                for (auto* s : { a.get(), b.get() })
                {
                    s->setWarmth(0.0f);
                    for (size_t k = 0; k < OscillatorSlot::kMaxUnison; ++k)
                    {
                        s->driveStages[k].type = k % 3 == 2 ? type % 4 + 1 : type;
                        // Voices get slightly different amounts, so a lane that read its
                        // neighbour's amount would be caught. At 1.0005 voice 0 is idle while
                        // voice 1, at 1.0105, is driven.
                        s->driveStages[k].amount = amount * (1.0f + 0.01f * static_cast<float>(k));
                    }
                }
                const std::string run = std::string(hwy::TargetName(target)) + ", type " + std::to_string(type)
                                        + ", amount " + std::to_string(amount);
                std::uint32_t noise = 12345u + static_cast<std::uint32_t>(ai);
                float held[OscillatorSlot::kMaxUnison] {};
                for (int h = 0; h < kHostSamples; ++h)
                {
                    const int n = (h / 5 + static_cast<int>(ai)) % 8 + 1;
                    float x[OscillatorSlot::kMaxUnison][OscillatorSlot::kSubSamples] {};
                    for (int k = 0; k < n; ++k)
                    {
                        // One random word supplies independent choices: the top four bits pick the
                        // pattern, the low sixteen the magnitude, bit 16 the sign, and the bits
                        // from 17 on the step.
                        noise = osmerin::random::xorshift32(noise);
                        const int pattern = static_cast<int>(noise >> 28);
                        // Magnitudes 1e-7 to 1e9, either sign.
                        const float level = std::pow(10.0f, -7.0f + 16.0f * static_cast<float>(noise & 0xffffu) / 65535.0f)
                                            * ((noise & 0x10000u) != 0 ? -1.0f : 1.0f);
                        // The soft curve compares scaled inputs, so its threshold in x is 1e-5
                        // divided by the amount; the other curves compare x directly.
                        const float threshold = type == 1 ? 1e-5f / a->driveStages[static_cast<size_t>(k)].amount : 1e-5f;
                        const float step = steps[(noise >> 17) % 9] * threshold;
                        for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                        {
                            const float t = static_cast<float>(i + 1);
                            if (pattern < 6) // a ramp from the held value
                                x[k][i] = held[k] + t * step;
                            else if (pattern < 10) // a ramp from a new level
                                x[k][i] = level + t * step * std::max(1.0f, std::abs(level) * 1e-3f);
                            else if (pattern < 13) // ordinary signal
                                x[k][i] = 0.01f * level * std::sin(0.7f * static_cast<float>(4 * h + i + k));
                            else if (pattern < 15) // alternating signs near zero and the knees
                                x[k][i] = (i % 2 == 0 ? 1.0f : -1.0f) * (0.5f + 0.25f * t) * std::abs(step + threshold);
                            else
                                x[k][i] = i == 1 ? kNaN : i == 2 ? kInf : -kInf;
                        }
                        // The held value skips the non-finite pattern, so the next ramp begins at
                        // a finite sample.
                        if (pattern < 15)
                            held[k] = x[k][3];
                    }
                    float y[OscillatorSlot::kMaxUnison][OscillatorSlot::kSubSamples];
                    std::memcpy(y, x, sizeof x);
                    a->shapeSubSamples(n, y, nullptr);
                    for (int k = 0; k < n; ++k)
                        former::shapeSubSamples(*b, k, x[k]);
                    for (int k = 0; k < n; ++k)
                        for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                            ASSERT_TRUE(sameFloat(y[k][i], x[k][i]))
                                << run << ", host sample " << h << ", voice " << k << ", sub-sample " << i << ": " << y[k][i]
                                << " against " << x[k][i];
                    // States are compared before the clean-up below, so the non-finite histories
                    // themselves are checked too; two NaNs count as equal.
                    ASSERT_EQ(shapingDifference(*a, *b), "") << run << ", host sample " << h;
                    // A non-finite history would end the comparison of the rest.
                    for (auto* s : { a.get(), b.get() })
                        for (auto& stage : s->driveStages)
                            if (! std::isfinite(stage.lastSoft + stage.lastHard + stage.lastFold + stage.lastAsym + stage.dcState
                                                + stage.dcLastInput))
                                stage.lastSoft = stage.lastHard = stage.lastFold = stage.lastAsym = stage.dcState =
                                    stage.dcLastInput = 0.0f;
                }
            }
    }
}

// The frequency modulation's saturator against the former one over
// modulator ramps whose steps straddle its midpoint threshold, levels up to
// and past the asymptote of ln cosh, and non-finite samples.
TEST_F(OscillatorSlotLanes, FmSaturatorEqualsTheFormerOneBitForBit)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The entries 9.99e-4 and 1.001e-3 sit on either side of the step size at which the averaging
    // switches to the midpoint; 0 is a held modulator and 15 a jump far into saturation.
    const float steps[] = { 0.0f, 1e-8f, 9.99e-4f, 1.001e-3f, 1e-2f, 0.7f, 15.0f };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        auto a = makeSlot();
        auto b = makeSlot();
        a->fmDepth = b->fmDepth = 1.7f;
        std::uint32_t noise = 777u;
        float held = 0.0f;
        for (int h = 0; h < 60000; ++h)
        {
            noise = osmerin::random::xorshift32(noise);
            // The low bits give -1 up to 1, scaled by 2 or, one time in four, by 30, where tanh is
            // flat and ln cosh is practically a straight line.
            const float level = (static_cast<float>(noise & 0xffffu) / 32768.0f - 1.0f) * ((noise >> 16) % 4 == 0 ? 30.0f : 2.0f);
            const float step = steps[(noise >> 18) % 7] * ((noise & 0x100000u) != 0 ? -1.0f : 1.0f);
            const float start = (noise >> 21) % 3 == 0 ? level : held;
            float m[OscillatorSlot::kSubSamples];
            for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                m[i] = start + static_cast<float>(i + 1) * step;
            // Happens at sample 500 and every 997 samples after it, 60 times in all, with the sign
            // of the infinity alternating. The last sub-sample stays finite, so the held value
            // does too.
            if (h % 997 == 500)
            {
                m[1] = kNaN;
                m[2] = (h / 997) % 2 == 0 ? kInf : -kInf;
            }
            held = m[3];
            a->applyFM4x(m);
            former::applyFM4x(*b, m);
            for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                ASSERT_TRUE(sameFloat(a->fmBuffer[i], b->fmBuffer[i]))
                    << hwy::TargetName(target) << ", host sample " << h << ", sub-sample " << i << ": " << a->fmBuffer[i]
                    << " against " << b->fmBuffer[i];
            ASSERT_TRUE(sameFloat(a->fmLastInput, b->fmLastInput) && sameFloat(a->fmDcState, b->fmDcState)
                        && sameFloat(a->fmDcLastInput, b->fmDcLastInput))
                << hwy::TargetName(target) << ", host sample " << h;
            // Slow the blocker's drift so the comparison stays meaningful.
            a->fmDcState = b->fmDcState = std::clamp(a->fmDcState, -10.0f, 10.0f);
        }
    }
}


// Slots whose warmth runs in one batch (beginSampleOversampled, warmTogether,
// finishSampleOversampled) against the same slots processed one by one: unison
// counts and sub oscillators that fill whole and half vectors and more groups
// than one batch holds, with the warmth changing, every output and history
// bit for bit on every target.
TEST_F(OscillatorSlotLanes, WarmthOfSlotsTogetherEqualsEachAlone)
{
    struct Setup
    {
        int unison;
        bool sub;
    };
    // Counted in voices plus subs, the sets range from two groups to fifteen, so the batch meets
    // full vectors, remainders and the limit of what it takes at once.
    const std::vector<std::vector<Setup>> cases {
        { { 1, false }, { 1, false } },
        { { 1, false }, { 1, false }, { 1, false } },
        { { 5, false }, { 3, false } },
        { { 8, true }, { 1, true } },
        { { 2, true }, { 1, false }, { 8, false } },
        { { 4, false }, { 6, true }, { 3, true } },
    };
    const float warmths[] = { 0.3f, 1.0f, 0.05f, 0.0f, 0.7f };
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (size_t c = 0; c < cases.size(); ++c)
        {
            std::vector<std::unique_ptr<OscillatorSlot>> together, alone;
            // Both lists get slots with the same indices, seeds and notes, so slot j of one is the
            // twin of slot j in the other.
            for (size_t j = 0; j < cases[c].size(); ++j)
                for (auto* list : { &together, &alone })
                {
                    auto s = makeSlot(1, static_cast<int>(j));
                    s->drift = 0.2f;
                    s->subEnabled = cases[c][j].sub;
                    setUnison(*s, cases[c][j].unison, 20.0f);
                    startNote(*s, 45.0f + 7.0f * static_cast<float>(j));
                    list->push_back(std::move(s));
                }
            std::vector<OscillatorSlot*> pending;
            for (int h = 0; h < 600; ++h)
            {
                pending.clear();
                for (size_t j = 0; j < together.size(); ++j)
                {
                    // The slots' warmths differ, and one is off for a while.
                    const float w = warmths[(static_cast<size_t>(h / 120) + j) % 5];
                    // The warmth index moves every 120 host samples and is shifted by the slot
                    // number. Slot 0 reaches the warmth of 0 at sample 360, while slot 1 is there
                    // at 240, so the batch keeps changing its members.
                    together[j]->setWarmth(w);
                    alone[j]->setWarmth(w);
                    // Processing is split into a first part, the shared warmth and a final part. A
                    // slot that returns false is left out of the batch, yet it still has to be
                    // finished below like the others.
                    if (together[j]->beginSampleOversampled())
                        pending.push_back(together[j].get());
                }
                // The shared step has to come after the first part of all slots and before the
                // final part of any, because it works on what the first part left in them.
                if (! pending.empty())
                    OscillatorSlot::warmTogether(pending.data(), static_cast<int>(pending.size()));
                for (size_t j = 0; j < together.size(); ++j)
                {
                    const auto a = together[j]->finishSampleOversampled();
                    const auto b = alone[j]->processSampleOversampled();
                    for (int i = 0; i < OscillatorSlot::kSubSamples; ++i)
                        ASSERT_TRUE(sameFloat(a.left[i], b.left[i]) && sameFloat(a.right[i], b.right[i]))
                            << hwy::TargetName(target) << ", case " << c << ", slot " << j << ", host sample " << h;
                    // The history is compared as well, since other slots read it as modulation;
                    // the bound includes the fifth entry.
                    for (int i = 0; i <= OscillatorSlot::kSubSamples; ++i)
                        ASSERT_TRUE(sameFloat(together[j]->outputHistory[i], alone[j]->outputHistory[i]));
                }
            }
        }
    }
}
