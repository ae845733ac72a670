#pragma once

// One channel of the phase-seam stage between the voice sum and the master
// block: three all-passes in series that disperse phase without touching the
// magnitude spectrum.
class PhaseSeamAllpass
{
public:
    static constexpr int kStages = 3;
    static constexpr int kLineSize = 128;

    void configure(float g);
    void reset();
    float process(float x);

    float gain = 0.0f;
    int lengths[kStages] { 23, 41, 67 };
    int positions[kStages] {};
    float lines[kStages][kLineSize] {};
};

// The stage's settings from the environment, read once per processor.
struct PhaseSeamSettings
{
    bool bypass = false;
    float gain = 0.7f;
};

// bypassValue and gainValue are the raw variable texts, null when unset.
PhaseSeamSettings parsePhaseSeamSettings(const char* bypassValue, const char* gainValue);
