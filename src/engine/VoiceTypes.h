#pragma once

// Small types that cross the boundary between the engine and a voice.

// Fixed analogue spread of one voice, drawn once per preparation.
struct VoiceTolerances
{
    float pitchCents = 0.0f;
    float cutoffScale = 1.0f;
    float attackScale = 1.0f;
    float decayScale = 1.0f;
    float releaseScale = 1.0f;
    float levelDb = 0.0f;
};

// One modulation route as a voice holds it: source 0 none, 1 amp envelope,
// 2..4 envelopes 2..4, 5..12 LFOs 1..8; target 0 none or a 1-based target row.
struct ModRoute
{
    int source = 0;
    int target = 0;
    float depth = 0.0f;
};
