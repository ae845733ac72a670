/*
 * Steps a phase once per host sample and turns it into a low-frequency value: getNextSample reads
 * the waveform at the current phase and then advances, while advancePhase moves on without
 * reading. Cycle and OneShot share a float phase; Sync runs a double phase from the tempo. The
 * sample-and-hold shape draws from a linear congruential generator that prepare seeds and that a
 * retrigger or a wrap steps on. A finished one-shot gives its held value until prepare or an
 * accepted retrigger clears the flag.
 */
#include "engine/OsmerinLFO.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr std::uint32_t kMultiplier = 1664525u;
constexpr std::uint32_t kIncrement = 1013904223u;

struct ComposedStep
{
    std::uint32_t multiplier;
    std::uint32_t increment;
};

// k steps at once: s * a^k + c * (1 + a + ... + a^(k-1)), modulo 2^32.
constexpr ComposedStep compose(int k)
{
    // After i rounds a and c stand for i steps, so k = 2 gives a = m * m and c = inc * m + inc;
    // unsigned overflow supplies the modulus.
    std::uint32_t a = 1u;
    std::uint32_t c = 0u;
    for (int i = 0; i < k; ++i)
    {
        c = c * kMultiplier + kIncrement;
        a = a * kMultiplier;
    }
    return { a, c };
}

constexpr ComposedStep kStep64 = compose(64);
constexpr ComposedStep kStep8 = compose(8);

constexpr float kTwoPi = 6.28318548f;
} // namespace

std::uint32_t OsmerinLFO::nextRandom(std::uint32_t s)
{
    return s * kMultiplier + kIncrement;
}

std::uint32_t OsmerinLFO::advanceRandom(std::uint32_t s, std::uint64_t steps)
{
    // 200 steps take three blocks of 64 and one of 8, with no single step left.
    for (; steps >= 64; steps -= 64)
        s = s * kStep64.multiplier + kStep64.increment;
    for (; steps >= 8; steps -= 8)
        s = s * kStep8.multiplier + kStep8.increment;
    for (; steps > 0; --steps)
        s = nextRandom(s);
    return s;
}

float OsmerinLFO::randomSample(std::uint32_t s)
{
    // The bits are read as signed and scaled by 2^-31, which gives -1 to 1.
    return static_cast<float>(static_cast<std::int32_t>(s)) * 4.65661287e-10f;
}

void OsmerinLFO::prepare(float hostRate, int seed)
{
    sampleRate = hostRate;
    phase = phaseOffset;
    syncPhase = phaseOffset;
    sampleAndHold = 0.0f;
    finished = false;
    randomState = static_cast<std::uint32_t>(seed);
}

void OsmerinLFO::retrigger()
{
    // Sync restarts whatever the retrigger setting says; the other modes keep their phase without
    // it.
    if (!retrig && mode != Mode::Sync)
        return;
    phase = phaseOffset;
    syncPhase = phaseOffset;
    finished = false;
    randomState = nextRandom(randomState);
    sampleAndHold = randomSample(randomState);
}

float OsmerinLFO::waveform(float p) const
{
    switch (shape)
    {
        case Shape::Sine:
            return std::sin(kTwoPi * p);
        case Shape::Tri:
            return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
        case Shape::Saw:
            return 2.0f * p - 1.0f;
        case Shape::Sqr:
            return p < 0.5f ? 1.0f : -1.0f;
        case Shape::SampleHold:
            return sampleAndHold;
    }
    return 0.0f;
}

float OsmerinLFO::endValue() const
{
    // The value a one-shot rests on is the waveform at phase 1: the triangle gives 3 - 4 = -1.
    switch (shape)
    {
        case Shape::Tri:
        case Shape::Sqr:
            return -1.0f;
        case Shape::Saw:
            return 1.0f;
        case Shape::SampleHold:
            return sampleAndHold;
        default:
            return 0.0f;
    }
}

void OsmerinLFO::advanceSync()
{
    const auto row = static_cast<std::size_t>(std::clamp(division, 0, static_cast<int>(osmerin::lfo::kDivisions.size()) - 1));
    // bpm / (beats * 60) is cycles per second: 120 bpm with a division of one beat gives 2 Hz.
    syncPhase += bpm / (osmerin::lfo::kDivisions[row].beats * 60.0) / static_cast<double>(sampleRate);
    if (syncPhase >= 1.0)
    {
        const double n = std::floor(syncPhase);
        if (shape == Shape::SampleHold && n != 0.0)
        {
            // One draw per whole cycle crossed; Sync draws whether or not the output is read,
            // unlike the other modes.
            randomState = advanceRandom(randomState, static_cast<std::uint64_t>(n));
            sampleAndHold = randomSample(randomState);
        }
        syncPhase -= n;
    }
}

void OsmerinLFO::finishOneShot(bool drawNew)
{
    if (drawNew && shape == Shape::SampleHold)
    {
        randomState = nextRandom(randomState);
        sampleAndHold = randomSample(randomState);
    }
    finished = true;
    // Taken after the draw, so that a sample-and-hold one-shot rests on its new value.
    heldValue = endValue();
    phase = 1.0f;
}

float OsmerinLFO::getNextSample()
{
    if (finished)
        return heldValue;

    const float v = waveform(mode == Mode::Sync ? static_cast<float>(syncPhase) : phase);
    advance(true);
    return v;
}

void OsmerinLFO::advancePhase()
{
    if (! finished)
        advance(false);
}

void OsmerinLFO::advancePhase(int samples)
{
    if (finished)
        return;
    if (mode == Mode::Cycle)
    {
        // The same sums as one step at a time, with the phase in a register.
        const float increment = phaseIncrement();
        float p = phase;
        for (int i = 0; i < samples; ++i)
        {
            p += increment;
            if (p >= 1.0f)
                p -= std::floor(p);
        }
        phase = p;
        return;
    }
    // A one-shot can finish on the way, and its phase then stays at 1.
    for (int i = 0; i < samples && ! finished; ++i)
        advance(false);
}

void OsmerinLFO::advance(bool drawNew)
{
    if (mode == Mode::Sync)
    {
        advanceSync();
        return;
    }

    phase += phaseIncrement();
    if (phase >= 1.0f)
    {
        if (mode == Mode::OneShot)
        {
            finishOneShot(drawNew);
        }
        else
        {
            if (drawNew && shape == Shape::SampleHold)
            {
                randomState = nextRandom(randomState);
                sampleAndHold = randomSample(randomState);
            }
            phase -= std::floor(phase);
        }
    }
}
