#pragma once

#include <array>
#include <atomic>

// Records of pointers to the render snapshot's live values, one per module.
// A null pointer means the parameter was not found at binding time; readers
// then use their own fallback.  Field order is the binding order.

using LivePtr = std::atomic<float>*;

struct OscSlotParams
{
    LivePtr mode = nullptr, coarse = nullptr, fine = nullptr, level = nullptr, on = nullptr,
            shape = nullptr, pw = nullptr, center = nullptr, width = nullptr, tilt = nullptr,
            table = nullptr, position = nullptr, interp = nullptr, warmth = nullptr, drift = nullptr,
            tone = nullptr, stretch = nullptr, fmSrc = nullptr, fmDepth = nullptr, syncSrc = nullptr,
            ringSrc = nullptr, pwmSrc = nullptr, pwmDepth = nullptr, instab = nullptr,
            keyTrack = nullptr, subOn = nullptr, subLevel = nullptr, subOct = nullptr,
            subShape = nullptr, pitchAmt = nullptr, pitchAtk = nullptr, pitchDec = nullptr,
            noiseClr = nullptr, velSens = nullptr, driveAmt = nullptr, driveType = nullptr,
            shpMorph = nullptr, morphMode = nullptr, uniCount = nullptr, uniDetune = nullptr,
            uniBlend = nullptr, pan = nullptr, stereoW = nullptr, modeMrph = nullptr;
};

struct WaveFolderParams
{
    LivePtr topology = nullptr, drive = nullptr, fold = nullptr, symmetry = nullptr,
            strike = nullptr, bypass = nullptr, outputLPF = nullptr, subVariant = nullptr,
            bend = nullptr, shape = nullptr, multiples = nullptr, foldLevel = nullptr,
            harmonics = nullptr;
};

struct FilterParams
{
    LivePtr mode = nullptr, slope = nullptr, cutoff = nullptr, resonance = nullptr,
            bypass = nullptr, drive = nullptr, character = nullptr, cutoffFM = nullptr,
            preFilter = nullptr, bias = nullptr, keyTrack = nullptr;
};

struct EnvParams
{
    LivePtr attack = nullptr, decay = nullptr, sustain = nullptr, release = nullptr,
            mode = nullptr, curve = nullptr;
};

struct LFOParams
{
    LivePtr rate = nullptr, phase = nullptr, shape = nullptr, mode = nullptr,
            retrig = nullptr, depth = nullptr, division = nullptr;
};

struct ModSlotParams
{
    LivePtr src = nullptr, tgt = nullptr, dpt = nullptr;
};
