/*
 * Turns a stereo pair into its mono sum, smears that through short all-passes and circulates it in
 * two cross-fed delay loops, whose buffers are then read at several ages to build the wet pair.
 * The ring buffers all follow one convention: the write position points at the oldest sample,
 * which is read before it is overwritten. prepare sizes the lines and ends in reset, which zeroes
 * the wet target and the tail counter, so applySettings has to follow before any reverb is heard.
 * It also has to follow a rate change, because the excursion and the tail are held in samples.
 */
#include "dsp/DattorroPlateReverb.h"

#include <algorithm>
#include <cmath>

namespace osmerin::dsp
{

namespace
{
constexpr float kPi = 3.14159274f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kTapGain = 0.6f;
constexpr float kGainSmoothingSeconds = 0.02f;

float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}
} // namespace

void DattorroPlateReverb::Line::allocate(int length)
{
    buffer.assign(static_cast<std::size_t>(std::max(length, 1)), 0.0f);
    writePosition = 0;
}

void DattorroPlateReverb::Line::clear()
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    writePosition = 0;
}

// Age 0 is the newest sample. The remainder can be negative, hence the correction: with 5 slots,
// write position 1 and age 3, -3 becomes slot 2. Ages of size() or more wrap onto newer samples.
float DattorroPlateReverb::Line::tap(int age) const
{
    const int n = size();
    int i = (writePosition - 1 - age) % n;
    if (i < 0)
        i += n;
    return buffer[static_cast<std::size_t>(i)];
}

float DattorroPlateReverb::Line::pushPop(float x)
{
    const float oldest = buffer[static_cast<std::size_t>(writePosition)];
    buffer[static_cast<std::size_t>(writePosition)] = x;
    if (++writePosition >= size())
        writePosition = 0;
    return oldest;
}

float DattorroPlateReverb::AllpassLine::process(float x)
{
    const float d = buffer[static_cast<std::size_t>(writePosition)];
    // The same coefficient feeds back here and forward in the return value, which keeps the gain
    // equal at all frequencies. The buffer holds w, not the output, so taps on this line read the
    // recirculating signal.
    const float w = x - coefficient * d;
    buffer[static_cast<std::size_t>(writePosition)] = w;
    if (++writePosition >= size())
        writePosition = 0;
    return coefficient * w + d;
}

float DattorroPlateReverb::ModulatedAllpassLine::process(float x, float depth, float sweep)
{
    const int n = size();
    // The read point lies baseLength + depth * sweep samples back. With write position 100, base
    // 50 and a sweep offset of 2.25, p is 47.75, so slots 47 and 48 are blended 1 to 3.
    float p = static_cast<float>(writePosition) - (static_cast<float>(baseLength) + depth * sweep);
    if (p < 0.0f)
        p += static_cast<float>(n);
    const int i0 = static_cast<int>(p);
    const float frac = p - static_cast<float>(i0);
    // Adding n to a tiny negative p can round to n itself, so the first index needs the modulo as
    // well as the second.
    const float a = buffer[static_cast<std::size_t>(i0 % n)];
    const float b = buffer[static_cast<std::size_t>((i0 + 1) % n)];
    const float d = a + (b - a) * frac;
    const float w = x - coefficient * d;
    buffer[static_cast<std::size_t>(writePosition)] = w;
    if (++writePosition >= n)
        writePosition = 0;
    return coefficient * w + d;
}

int DattorroPlateReverb::scaledLength(int lengthAt48k, double fs)
{
    // For example, 1084 becomes 996 at 44.1 kHz. The floor of one slot keeps every ring buffer
    // readable.
    const long n = std::lroundf(static_cast<float>(lengthAt48k * fs / 48000.0));
    return n < 2 ? 1 : static_cast<int>(n);
}

void DattorroPlateReverb::prepare(double fs)
{
    sampleRate = fs;
    // Largest sweep in samples at this rate. The modulated lines get this plus 4 slots beyond
    // their base length, so one wrap is enough for the read point.
    const int room = std::max(static_cast<int>(std::lroundf(static_cast<float>(kMaxExcursion * fs / 48000.0))), 1);

    for (int k = 0; k < 4; ++k)
    {
        inputAllpass[k].allocate(scaledLength(kInputAllpassLengths[k], fs));
        inputAllpass[k].coefficient = kInputAllpassCoefficients[k];
    }

    tankADelay1.allocate(scaledLength(kTankADelay1, fs));
    tankAModulated.baseLength = scaledLength(kTankAModulated, fs);
    tankAModulated.allocate(tankAModulated.baseLength + room + 4);
    tankAModulated.coefficient = 0.7f;
    tankADelay2.allocate(scaledLength(kTankADelay2, fs));
    tankAAllpass.allocate(scaledLength(kTankAAllpass, fs));
    tankAAllpass.coefficient = 0.5f;

    tankBDelay1.allocate(scaledLength(kTankBDelay1, fs));
    tankBModulated.baseLength = scaledLength(kTankBModulated, fs);
    tankBModulated.allocate(tankBModulated.baseLength + room + 4);
    tankBModulated.coefficient = 0.7f;
    tankBDelay2.allocate(scaledLength(kTankBDelay2, fs));
    tankBAllpass.allocate(scaledLength(kTankBAllpass, fs));
    tankBAllpass.coefficient = 0.5f;

    // The modulated line counts with its base length, not its larger buffer; at 48 kHz the sum is
    // 17166.
    tankLoopSamples = tankADelay1.size() + tankAModulated.baseLength + tankADelay2.size() + tankAAllpass.size();

    for (int k = 0; k < 7; ++k)
        taps[k] = static_cast<int>(std::lroundf(static_cast<float>(kTapLengths[k] * fs / 48000.0)));

    // Half a turn per second, so one sweep lasts two seconds at any rate.
    lfoIncrement = static_cast<float>(kPi / fs);
    gainSmoothing = 1.0f / (kGainSmoothingSeconds * static_cast<float>(fs));
    reset();
}

void DattorroPlateReverb::reset()
{
    for (auto& a : inputAllpass)
        a.clear();
    tankADelay1.clear();
    tankAModulated.clear();
    tankADelay2.clear();
    tankAAllpass.clear();
    tankBDelay1.clear();
    tankBModulated.clear();
    tankBDelay2.clear();
    tankBAllpass.clear();
    tankADamping = tankAOutput = tankBDamping = tankBOutput = 0.0f;
    bandwidthState = 0.0f;
    tailCounter = 0;
    lfoPhases[0] = 0.0f;
    // Half a turn apart, so one tank's delay lengthens while the other's shortens.
    lfoPhases[1] = kPi;
    wetGain = wetTarget = 0.0f;
}

int DattorroPlateReverb::lineLength(int index) const
{
    switch (index)
    {
        case 0: case 1: case 2: case 3: return inputAllpass[index].size();
        case 4: return tankADelay1.size();
        case 5: return tankAModulated.baseLength;
        case 6: return tankADelay2.size();
        case 7: return tankAAllpass.size();
        case 8: return tankBDelay1.size();
        case 9: return tankBModulated.baseLength;
        case 10: return tankBDelay2.size();
        case 11: return tankBAllpass.size();
        default: return 0;
    }
}

void DattorroPlateReverb::applySettings(const Settings& s)
{
    bypass = s.bypass >= 0.5f;

    const float u = (s.decay - 0.5f) / 4.5f;
    // Settings of 0.5 to 5 map to loop gains of 0.05 to 0.99; staying below 1 makes the tank die
    // away.
    decay = 0.05f + 0.94f * clamp01(u);
    damping = 0.0005f + 0.05f * (1.0f - std::clamp(s.tone, -1.0f, 1.0f)) / 2.0f;

    if (bypass)
    {
        // The tail counter is left as it is, so the tank keeps running while the wet gain glides
        // to zero.
        wetTarget = 0.0f;
    }
    else
    {
        wetTarget = clamp01(s.mix);
        // The loop time is taken at 48 kHz lengths, or at the real loop where
        // the rate makes it longer, so the counter never ends before the
        // decay has run out.
        const float fs = static_cast<float>(sampleRate);
        const float loop = static_cast<float>(std::max(kTankALoop, tankLoopSamples));
        // Time for the loop gain to fall by 60 dB. A decay of 0.5 needs about 9.97 passes of 17166
        // samples, or 3.56 s at 48 kHz, and the counter gets half as much again. At 0.99 the
        // formula gives about 246 s, which the cap cuts to 20.
        const float seconds = std::min(kMaxTailSeconds, (-3.0f * loop / fs) / std::log10(std::max(decay, 0.001f)));
        tailCounter = static_cast<std::int64_t>(std::floor(1.5f * fs * seconds));
    }

    const float diffusion = clamp01(s.diffusion);
    // Diffusion raises these to at most 0.9 and 0.7, below the 1 at which an all-pass would stop
    // decaying.
    tankAModulated.coefficient = tankBModulated.coefficient = 0.7f + 0.2f * diffusion;
    tankAAllpass.coefficient = tankBAllpass.coefficient = 0.5f + 0.2f * diffusion;
    excursion = kMaxExcursion * clamp01(s.modulation) * static_cast<float>(sampleRate / 48000.0);
    bandwidth = 0.9995f - 0.1995f * clamp01(s.drive);
}

std::pair<float, float> DattorroPlateReverb::process(float left, float right)
{
    if (bypass && tailCounter < 1)
        return { left, right };

    // One-pole glide with a 20 ms time constant: at 48 kHz each sample closes 1/960 of the
    // remaining gap, which avoids clicks on mix and bypass changes.
    wetGain += (wetTarget - wetGain) * gainSmoothing;

    const float s1 = std::sin(lfoPhases[0]);
    const float s2 = std::sin(lfoPhases[1]);

    float x = ((left + right) * 0.5f) * bandwidth + (1.0f - bandwidth) * bandwidthState;
    bandwidthState = x;
    for (auto& a : inputAllpass)
        x = a.process(x);

    // Tank A takes B's output of the previous sample, B takes A's of this one.
    {
        const float m = tankADelay1.pushPop(x + tankBOutput);
        const float ap = tankAModulated.process(m, excursion, s1);
        tankADamping = damping * tankADamping + (1.0f - damping) * ap;
        // Decay is applied once in each tank, so a full trip through both is scaled by its square.
        const float d2 = tankADelay2.pushPop(tankADamping * decay);
        tankAOutput = tankAAllpass.process(d2);
    }
    {
        const float m = tankBDelay1.pushPop(x + tankAOutput);
        const float ap = tankBModulated.process(m, excursion, s2);
        tankBDamping = damping * tankBDamping + (1.0f - damping) * ap;
        const float d2 = tankBDelay2.pushPop(tankBDamping * decay);
        tankBOutput = tankBAllpass.process(d2);
    }

    for (auto& phase : lfoPhases)
    {
        phase += lfoIncrement;
        if (phase >= kTwoPi)
            phase -= kTwoPi;
    }

    const auto& MA = tankAModulated;
    const auto& MB = tankBModulated;
    const auto& AA = tankAAllpass;
    const auto& AB = tankBAllpass;
    // The taps are read after this sample's writes. The right channel uses the same ages and signs
    // with the tanks swapped, which gives width from a mono input.
    const float wetL = kTapGain * (MB.tap(taps[0]) + MB.tap(taps[1]) + MA.tap(taps[2]) - AB.tap(taps[3])
                                   + AB.tap(taps[4]) + AA.tap(taps[5]) - AA.tap(taps[6]));
    const float wetR = kTapGain * (MA.tap(taps[0]) + MA.tap(taps[1]) + MB.tap(taps[2]) - AA.tap(taps[3])
                                   + AA.tap(taps[4]) + AB.tap(taps[5]) - AB.tap(taps[6]));

    // It counts down while the stage is active too; each applySettings call with bypass off
    // refills it, so on bypass only what is left since the last such call remains.
    if (tailCounter > 0)
        --tailCounter;

    return { left + wetL * wetGain, right + wetR * wetGain };
}

} // namespace osmerin::dsp
