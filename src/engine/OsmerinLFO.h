#pragma once

#include "engine/LfoDivisions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Low-frequency oscillator of a voice: five shapes, free-running, one-shot or
// synced to the host tempo through osmerin::lfo::kDivisions. Runs at the host
// rate; the voice scales the output by the depth.
class OsmerinLFO
{
public:
    enum class Shape : std::int32_t { Sine = 0, Tri = 1, Saw = 2, Sqr = 3, SampleHold = 4 };
    enum class Mode : std::int32_t { Cycle = 0, OneShot = 1, Sync = 2 };

    void prepare(float hostRate, int seed);

    // Settings as the voice writes them, clamped on entry; inline, since
    // every voice writes all of them before every sub-block.
    void setRate(float hz) { rate = std::clamp(hz, 0.01f, 50.0f); }
    void setPhaseOffset(float offset) { phaseOffset = std::clamp(offset, 0.0f, 1.0f); }
    void setShape(int newShape) { shape = static_cast<Shape>(newShape); }
    void setMode(int newMode)
    {
        const auto next = static_cast<Mode>(newMode);
        if (next == mode)
            return;
        if (next == Mode::Sync)
            syncPhase = phase;
        else if (mode == Mode::Sync)
            phase = static_cast<float>(syncPhase);
        mode = next;
    }
    void setRetrig(bool on) { retrig = on; }
    void setDepth(float newDepth) { depth = std::clamp(newDepth, -1.0f, 1.0f); }
    void setDivision(int row) { division = std::clamp(row, 0, static_cast<int>(osmerin::lfo::kDivisions.size()) - 1); }
    void setBpm(double newBpm)
    {
        if (std::isfinite(newBpm) && newBpm >= 20.0 && newBpm <= 400.0)
            bpm = newBpm;
    }

    void retrigger();
    float getNextSample();
    void advancePhase();
    // advancePhase, the given number of times.
    void advancePhase(int samples);

    float waveform(float p) const;

    // The phase step of Cycle and OneShot.
    float phaseIncrement() const { return rate / sampleRate; }
    // Cycling and not held by a finished one-shot: an advancePhase is then
    // the phase step and its wrap, nothing else.
    bool cyclesFreely() const { return mode == Mode::Cycle && ! finished; }

    // The S&H generator: one step, and n steps composed in blocks.
    static std::uint32_t nextRandom(std::uint32_t s);
    static std::uint32_t advanceRandom(std::uint32_t s, std::uint64_t steps);
    static float randomSample(std::uint32_t s);

    float sampleRate = 48000.0f;
    float rate = 1.0f;
    float phase = 0.0f;
    double syncPhase = 0.0;
    float phaseOffset = 0.0f;
    float depth = 0.0f;
    float heldValue = 0.0f;
    Shape shape = Shape::Sine;
    Mode mode = Mode::Cycle;
    bool retrig = true;
    bool finished = false;
    std::uint32_t randomState = 1;
    float sampleAndHold = 0.0f;
    double bpm = 120.0;
    std::int32_t division = 7;

private:
    // One sample's phase step; drawNew takes a fresh S&H value at a wrap when
    // the output is read.
    void advance(bool drawNew);
    void advanceSync();
    void finishOneShot(bool drawNew);
    float endValue() const;
};
