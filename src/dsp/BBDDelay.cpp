/*
 * Runs a stereo delay whose two bucket rings advance by clock ticks instead of samples, so the
 * clock rate sets the delay time. applySettings turns user settings into targets and coefficients,
 * and process glides gains, feedback and clocks towards them sample by sample. Audio passes
 * through compressor, input filter, bucket ring, output filter, extra heads and expander before
 * the dry/wet mix, while each ring's output feeds the other ring. prepare must come first because
 * the coefficients depend on the sample rate, and it ends in reset, so settings are applied after
 * it. A tail counter keeps a bypassed line running until its echoes have died away.
 */
#include "dsp/BBDDelay.h"
#include "dsp/FastMath.h"
#include "dsp/Random.h"

#include <algorithm>
#include <cmath>

namespace osmerin::dsp
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;
constexpr double kDefaultDelaySeconds = 0.375;
constexpr float kDefaultFeedback = 0.35f;
constexpr double kLnHundredDbDown = -11.512925464970229; // ln(1e-5)
constexpr double kMaxTailSeconds = 30.0;
constexpr double kTailMargin = 0.1;
constexpr float kCompanderReference = 0.346601f;
constexpr float kExpanderFloor = 0.1733f;
constexpr float kClockNoiseScale = 0.0003466f;
constexpr float kDuckFullScale = 0.1f;
constexpr float kHalfPi = 1.5707964f;

// Extra heads per head mode, in ticks back from the write position.
struct Head
{
    float position;
    int levelIndex; // 1: tap 1 level, 2: tap 2 level
};
// Positions are thirds or quarters of 4096 ticks. Being ticks and not seconds, they move with the
// clock, so delay time and modulation shift the extra heads too.
constexpr Head kDualHeads[] { { 1365.33337f, 1 } };
constexpr Head kTripleHeads[] { { 1365.33337f, 1 }, { 2730.66675f, 2 } };
constexpr Head kQuadHeads[] { { 1024.0f, 1 }, { 2048.0f, 2 }, { 3072.0f, 2 } };

// Lands exactly on the target instead of creeping towards it, which lets process test inputGain
// against 0.0f.
float approach(float value, float target, float maxStep)
{
    if (value < target)
        return std::min(value + maxStep, target);
    if (value > target)
        return std::max(value - maxStep, target);
    return value;
}

// Trapezoidal one-pole low-pass, in place on its state.
float onePole(float u, float g, float& s)
{
    // Solves for the output implicitly, with g = tan(pi * fc / fs). With g = 1, s = 0 and u = 1,
    // the first call returns 0.5 and leaves s = 1; the second returns 1.
    const float v = (g * u + s) / (1.0f + g);
    s = 2.0f * v - s;
    return v;
}
} // namespace

// Clears the audio memory of one channel. Clock phase, gains and envelopes live outside the rail
// and are left as they are.
void BBDDelay::Rail::clear()
{
    std::fill(std::begin(buckets), std::end(buckets), 0.0f);
    writeIndex = 0;
    lastOutput = 0.0f;
    std::fill(std::begin(inputFilter), std::end(inputFilter), 0.0f);
    std::fill(std::begin(outputFilter), std::end(outputFilter), 0.0f);
    dcPrevInput = 0.0f;
    dcPrevOutput = 0.0f;
    saturator.reset();
}

void BBDDelay::prepare(double newSampleRate)
{
    sampleRate = std::max(newSampleRate, 1.0);
    const double fs = sampleRate;

    clockSmoothing = std::exp(-1.0 / (0.05 * fs));
    // 62.83 is 2 pi times 10, which puts the corner of the DC blocker in process at about 10 Hz.
    dcCoefficient = static_cast<float>(std::exp(-62.831853071795862 / fs));
    feedbackRampUnit = static_cast<float>(1.0 / (0.02 * fs));
    // The largest gain change per sample: at 48 kHz it is 1/480, so a full fade between 0 and 1
    // takes 10 ms.
    gainStep = static_cast<float>(1.0 / (0.01 * fs));
    compAttack = static_cast<float>(1.0 - std::exp(-1.0 / (0.001 * fs)));
    compRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.1 * fs)));
    const double noiseTan = std::tan(kPi * 10000.0 / fs);
    clockNoiseCoefficient = static_cast<float>(noiseTan / (1.0 + noiseTan));
    duckAttack = static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * fs)));
    duckRelease = static_cast<float>(1.0 - std::exp(-1.0 / (0.25 * fs)));

    // Both lines start on the curve at the nominal level; each keeps its own
    // copy of the callable.
    for (auto& rail : rails)
    {
        constexpr float k = kNominalLevel;
        rail.saturator.configureGeneric([k](float x) { return std::tanh(x / k) * k; });
    }
    // Lies outside the clamped range of 0 to 1, so the next applySettings sees a changed drive and
    // rebuilds the curve if that drive is above zero.
    drive = -1.0f;
    lfoIncrement = kTwoPi * (0.1 * std::pow(80.0, static_cast<double>(modRate))) / fs;

    reset();
}

// Keeps the logarithmic clock, the clock in Hz and both filter coefficients in step. The corners
// follow the clock: at 20 kHz they are 8 kHz and 6 kHz. The cap at 0.45 of the sample rate keeps
// the tangent away from its pole at half the rate.
void BBDDelay::setClock(LineClock& clock, double logClock)
{
    clock.logClock = logClock;
    clock.clockHz = std::exp(logClock);
    const double cap = 0.45 * sampleRate;
    const double inputHz = std::min({ 0.4 * clock.clockHz, 18000.0, cap });
    const double outputHz = std::min({ 0.3 * clock.clockHz, 12000.0, cap });
    clock.inputCoefficient = static_cast<float>(std::tan(kPi * inputHz / sampleRate));
    clock.reconstructionCoefficient = static_cast<float>(std::tan(kPi * outputHz / sampleRate));
}

void BBDDelay::setClockDefaults()
{
    // The delay is kBuckets divided by the clock rate. The target is held as a logarithm so that
    // glides move by equal ratios.
    logClockTarget = std::log(static_cast<double>(kBuckets) / kDefaultDelaySeconds);
    for (LineClock* clock : { &left, &right })
    {
        clock->clockPhase = 0.0;
        clock->logClock = logClockTarget;
        clock->clockHz = static_cast<double>(kBuckets) / kDefaultDelaySeconds;
        const double cap = 0.45 * sampleRate;
        clock->inputCoefficient = static_cast<float>(std::tan(kPi * std::min(0.4 * clock->clockHz, cap) / sampleRate));
        clock->reconstructionCoefficient = static_cast<float>(std::tan(kPi * std::min(0.3 * clock->clockHz, cap) / sampleRate));
    }
}

std::int64_t BBDDelay::computeTailLength(float t, float fb) const
{
    // Counts the passes a signal needs to fall by 100 dB. Feedback 0.35 gives about 10.97 passes;
    // with one pass added, a delay of 0.375 s and the margin, the tail is about 4.59 s. Without
    // feedback r is 1, which leaves two passes.
    const double r = fb > 0.0f ? kLnHundredDbDown / std::log(static_cast<double>(fb)) : 1.0;
    const double seconds = std::min(kMaxTailSeconds, static_cast<double>(t) * (std::max(r, 1.0) + 1.0) + kTailMargin);
    return static_cast<std::int64_t>(std::ceil(sampleRate * seconds));
}

void BBDDelay::reset()
{
    for (auto& rail : rails)
        rail.clear();

    delayTime = static_cast<float>(kDefaultDelaySeconds);
    setClockDefaults();
    rightClockOffset = 0.0;

    feedback = feedbackTarget = kDefaultFeedback;
    tailLength = computeTailLength(static_cast<float>(kDefaultDelaySeconds), kDefaultFeedback);
    tailCounter = 0;

    inputGain = inputGainTarget = 0.0f;
    dryGain = dryGainTarget = 1.0f;
    wetGain = wetGainTarget = 0.0f;

    // Together with the zero input gain this makes process return its input unchanged until
    // settings are applied.
    bypass = true;
    running = false;
    compEnvelope[0] = compEnvelope[1] = 0.0f;
    compandAmount = 0.0f;
    clockNoiseAmount = 0.0f;
    // A fixed seed makes the noise sequence repeat after each reset.
    clockNoiseState = 1;
    clockNoiseLevel = 0.0f;
    duckEnvelope = 0.0f;
    lfoPhase = 0.0;
    toneStates[0] = toneStates[1] = 0.0f;
}

void BBDDelay::setColorParameters(float newCompandAmount, float bbdDrive, float clockNoise)
{
    compandAmount = newCompandAmount;
    clockNoiseAmount = clockNoise;
    // Settings may arrive often, so the curve is rebuilt only for a new drive. At zero drive
    // writeTicks skips the saturator and the old curve can stay.
    if (bbdDrive != drive)
    {
        drive = bbdDrive;
        if (bbdDrive > 0.0f)
        {
            // More drive lowers the ceiling k, to about 5% of the nominal level at full drive. The
            // slope near zero stays 1, so quiet signals keep their level.
            const float k = kNominalLevel * std::exp(-3.0f * bbdDrive);
            rails[0].saturator.configureGeneric([k](float x) { return std::tanh(x / k) * k; });
            rails[1].saturator.copyCurveFrom(rails[0].saturator);
        }
    }
}

void BBDDelay::applySettings(const Settings& s)
{
    const int division = std::clamp(static_cast<int>(std::lroundf(s.division)), 0, 7);
    float t = 0.001f * s.timeMs;
    // Beats times 60 over tempo gives seconds: half a beat at 120 BPM is 0.25 s.
    if (s.sync)
        t = static_cast<float>(static_cast<double>(kDelayDivisionBeats[static_cast<std::size_t>(division)]) * 60.0 / s.tempo);

    const float mix = std::clamp(s.mix, 0.0f, 1.0f);
    feedbackTarget = std::clamp(s.feedback, 0.0f, kMaxFeedback);
    delayTime = std::clamp(t, kMinDelaySeconds, kMaxDelaySeconds);

    logClockTarget = std::log(static_cast<double>(kBuckets) / static_cast<double>(delayTime));
    tailLength = computeTailLength(delayTime, feedbackTarget);

    if (s.bypass)
    {
        bypass = true;
        inputGainTarget = 0.0f;
        dryGainTarget = 1.0f;
    }
    else
    {
        // A silent stage starts at its new time; the right line glides from
        // where it was.
        if (bypass && tailCounter == 0)
            setClock(left, logClockTarget);
        bypass = false;
        inputGainTarget = 1.0f;
        // Cosine and sine keep the summed power constant: a mix of 0.5 gives both gains 0.707. The
        // ends are set explicitly because the cosine of the rounded half pi is not exactly zero.
        dryGainTarget = mix >= 1.0f ? 0.0f : std::cos(mix * kHalfPi);
    }
    // Set in bypass as well, so that echoes already in the line stay audible while the input gain
    // fades out.
    wetGainTarget = mix <= 0.0f ? 0.0f : std::sin(mix * kHalfPi);

    setColorParameters(std::clamp(s.compandAmount, 0.0f, 1.0f), std::clamp(s.bbdDrive, 0.0f, 1.0f),
                       std::clamp(s.clockNoise, 0.0f, 1.0f));

    modRate = std::clamp(s.modRate, 0.0f, 1.0f);
    lfoIncrement = kTwoPi * (0.1 * std::pow(80.0, static_cast<double>(modRate))) / sampleRate;
    modDepth = std::clamp(s.modDepth, 0.0f, 1.0f);
    feedbackTone = std::clamp(s.feedbackTone, 0.0f, 1.0f);
    oscillate = std::clamp(s.oscillate, 0.0f, 1.0f);
    oscillateGain = std::clamp(s.oscillateGain, 0.85f, 2.0f);
    headMode = std::clamp(static_cast<int>(std::lroundf(s.headMode)), 0, 3);
    tap1Level = std::clamp(s.tap1Level, 0.0f, 1.0f);
    tap2Level = std::clamp(s.tap2Level, 0.0f, 1.0f);
    ducking = std::clamp(s.ducking, 0.0f, 1.0f);
    stereoOffset = std::clamp(s.stereoOffset, 0.0f, 1.0f);
    // Adding a logarithm multiplies the clock: an offset of 1 doubles the right clock and halves
    // the right delay.
    rightClockOffset = std::log(1.0 + static_cast<double>(stereoOffset));

    if (feedbackTone < 1.0f)
    {
        // Maps the tone exponentially from 1 kHz upwards, with 0.5 giving about 4.5 kHz. At 1,
        // where the formula reaches 20 kHz, process skips the filter instead.
        const double fc = std::exp(static_cast<double>(feedbackTone) * 2.9957322735539904 + 6.9077552789821368);
        const double g = std::tan(kPi * fc / sampleRate);
        toneCoefficient = static_cast<float>(g / (1.0 + g));
    }
}

// Moves the ring by as many ticks as the clock has earned during this sample. A 24 kHz clock at 48
// kHz adds 0.5 per call, so it ticks on every second sample and lastOutput holds in between. A
// fast clock writes the same input into several buckets.
void BBDDelay::writeTicks(Rail& rail, LineClock& clock, float input, float feedbackIn, double modulation)
{
    clock.clockPhase += clock.clockHz * modulation / sampleRate;
    const float w = input + feedbackIn;
    int ticks = 0;
    while (clock.clockPhase >= 1.0 && ticks < kMaxTicksPerSample)
    {
        const float value = drive > 0.0f ? rail.saturator.process(w) : w;
        const auto index = static_cast<std::size_t>(rail.writeIndex);
        // The bucket under writeIndex is the oldest. It must be read before it is overwritten, or
        // the input would come straight back without delay.
        rail.lastOutput = rail.buckets[index];
        rail.buckets[index] = value;
        // The mask wraps the index only while kBuckets is a power of two.
        rail.writeIndex = (rail.writeIndex + 1) & (kBuckets - 1);
        clock.clockPhase -= 1.0;
        ++ticks;
    }
    // Ticks beyond the cap are dropped rather than owed: a backlog would keep
    // the line running at the cap long after the clock has come down again.
    if (clock.clockPhase >= 1.0)
        clock.clockPhase -= std::floor(clock.clockPhase);
}

// writeIndex names the next bucket to be written, so position 1 is the newest value. Position
// 1365.33 blends the values 1365 and 1366 ticks back. The mask also folds negative indices,
// turning -1 into the last bucket.
float BBDDelay::readHead(const Rail& rail, float position) const
{
    const auto n = static_cast<std::int64_t>(position);
    const float frac = position - static_cast<float>(n);
    const float a = rail.buckets[static_cast<std::size_t>((rail.writeIndex - n) & (kBuckets - 1))];
    const float b = rail.buckets[static_cast<std::size_t>((rail.writeIndex - n - 1) & (kBuckets - 1))];
    return a + (b - a) * frac;
}

std::pair<float, float> BBDDelay::process(float inL, float inR)
{
    inputGain = approach(inputGain, inputGainTarget, gainStep);
    dryGain = approach(dryGain, dryGainTarget, gainStep);
    wetGain = approach(wetGain, wetGainTarget, gainStep);
    feedback = approach(feedback, feedbackTarget, kMaxFeedback * feedbackRampUnit);

    // Sounding input rearms the tail, but only while the input gain is open, so a faded-out bypass
    // can run down.
    if (inputGain > 0.0f && (inL != 0.0f || inR != 0.0f))
        tailCounter = std::max(tailCounter, tailLength);

    // A stopped stage returns the input untouched and spends nothing on clocks or filters.
    if (! running && inputGain == 0.0f)
    {
        running = tailCounter > 0;
        if (! running)
            return { inL, inR };
    }
    running = true;

    // Clock modulation, 0.1 Hz to 8 Hz.
    lfoPhase += lfoIncrement;
    if (lfoPhase >= kTwoPi)
        lfoPhase -= kTwoPi;
    // Full depth swings the clock between about 0.37 and 2.72 times its rate. The factor reaches
    // only the tick count; the filter corners stay with the unmodulated clock.
    const double modulation = modDepth > 0.0f ? std::exp(static_cast<double>(modDepth) * std::sin(lfoPhase)) : 1.0;

    if (left.logClock != logClockTarget)
        setClock(left, logClockTarget + (left.logClock - logClockTarget) * clockSmoothing);
    const double rightTarget = logClockTarget + rightClockOffset;
    if (right.logClock != rightTarget)
        setClock(right, rightTarget + (right.logClock - rightTarget) * clockSmoothing);

    float x[2] { inL * inputGain, inR * inputGain };
    if (compandAmount > 0.0f)
    {
        for (int c = 0; c < 2; ++c)
        {
            const float level = std::abs(x[c]);
            float& env = compEnvelope[c];
            // The envelope rises towards the level with a 1 ms time constant, but falls towards
            // zero, not towards the level, with 100 ms.
            if (level > env)
                env += (level - env) * compAttack;
            else
                env *= (1.0f - compRelease);
            // At full amount the gain is a square root: an envelope of four times the reference
            // halves the signal. The small addend avoids a division by zero in silence.
            x[c] *= std::pow(kCompanderReference / (env + 1e-6f), compandAmount * 0.5f);
        }
    }

    // Both feedback signals are gathered before either line ticks, so each line receives the
    // other's output from the previous sample.
    float source[2];
    for (int c = 0; c < 2; ++c)
    {
        Rail& rail = rails[c];
        float v = (rail.lastOutput - rail.dcPrevInput) + dcCoefficient * rail.dcPrevOutput;
        rail.dcPrevInput = rail.lastOutput;
        rail.dcPrevOutput = v;
        if (feedbackTone < 1.0f)
        {
            toneStates[c] += (v - toneStates[c]) * toneCoefficient;
            v = toneStates[c];
        }
        // The tanh holds the loop to about the nominal level, where a plain gain above one would
        // grow without end.
        if (oscillate > 0.5f && oscillateGain > kMaxFeedback)
            v = osmerin::fastmath::tanh(v * oscillateGain / kNominalLevel) * kNominalLevel;
        else
            v *= feedback;
        source[c] = v;
    }

    for (int c = 0; c < 2; ++c)
    {
        const float g = c == 0 ? left.inputCoefficient : right.inputCoefficient;
        for (float& s : rails[c].inputFilter)
            x[c] = onePole(x[c], g, s);
    }

    // Cross-coupled feedback: each line takes the other line's output.
    writeTicks(rails[0], left, x[0], source[1], modulation);
    writeTicks(rails[1], right, x[1], source[0], modulation);

    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        const float g = c == 0 ? left.reconstructionCoefficient : right.reconstructionCoefficient;
        // Between ticks lastOutput stands still; the filter sections smooth the resulting
        // staircase.
        float y = rails[c].lastOutput;
        for (float& s : rails[c].outputFilter)
            y = onePole(y, g, s);
        out[c] = y;
    }

    if (headMode > 0)
    {
        const Head* heads = headMode == 1 ? kDualHeads : (headMode == 2 ? kTripleHeads : kQuadHeads);
        // The mode doubles as the head count, which works because the tables hold one, two and
        // three entries in mode order.
        const int count = headMode;
        for (int h = 0; h < count; ++h)
        {
            const float level = heads[h].levelIndex == 1 ? tap1Level : tap2Level;
            for (int c = 0; c < 2; ++c)
                out[c] += readHead(rails[c], heads[h].position) * level;
        }
    }

    // Undoes the compression using the current envelope, not the one from when the sound entered
    // the line. The floor keeps the gain from falling below about 0.71 at full amount.
    if (compandAmount > 0.0f)
        for (int c = 0; c < 2; ++c)
            out[c] *= std::pow((std::max(compEnvelope[c], kExpanderFloor) + 1e-6f) / kCompanderReference, compandAmount * 0.5f);

    if (clockNoiseAmount > 0.0f)
    {
        clockNoiseState = clockNoiseState * 1664525u + 1013904223u;
        // One value serves both channels, and it joins after the expander, so only the wet gain
        // and ducking scale it.
        const float n = osmerin::random::signedUnit(clockNoiseState) * kClockNoiseScale * clockNoiseAmount;
        clockNoiseLevel += (n - clockNoiseLevel) * clockNoiseCoefficient;
        out[0] += clockNoiseLevel;
        out[1] += clockNoiseLevel;
    }

    float duck = 1.0f;
    if (ducking > 0.0f)
    {
        // Ducking listens to the raw input, before the input gain. With an envelope of 0.05 and
        // ducking at 0.8 the wet signal drops to 0.6.
        const float level = std::max(std::abs(inL), std::abs(inR));
        duckEnvelope += (level - duckEnvelope) * (level > duckEnvelope ? duckAttack : duckRelease);
        duck = 1.0f - ducking * std::min(duckEnvelope / kDuckFullScale, 1.0f);
    }

    const float wet = wetGain * duck;
    const std::pair<float, float> result { inL * dryGain + out[0] * wet, inR * dryGain + out[1] * wet };

    if (tailCounter > 0)
    {
        --tailCounter;
        // Only a bypassed line stops here. An active one keeps running, and the zero count tells
        // applySettings that the line has fallen silent.
        if (tailCounter == 0 && bypass)
        {
            for (auto& rail : rails)
                rail.clear();
            running = false;
        }
    }
    return result;
}

} // namespace osmerin::dsp
