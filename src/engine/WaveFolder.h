#pragma once

#include "engine/BentFolder.h"
#include "engine/BuchlaFolder.h"
#include "engine/LockhartFolder.h"
#include "engine/SergeFolder.h"

#include <array>
#include <cstdint>

// Per-voice, per-channel wavefolder: drive with an optional strike transient,
// a symmetry offset, one of four folding circuits with antiderivative
// anti-aliasing, an anti-aliased tanh output clip and a dry/wet mix.
class WaveFolder
{
public:
    enum class Topology : std::int32_t { Buchla = 0, Serge = 1, Bent = 2, WaveMult = 3 };
    enum class StrikeState : std::int32_t { Idle = 0, Attack = 1, Decay = 2 };

    void prepare(double hostRate);
    void reset();
    void triggerStrike();
    // A bypassed folder passes its input; checked inline, as most folders
    // of most voices are bypassed.
    float processSampleDirect(float x) { return bypass ? x : processActive(x); }
    float processActive(float x);

    static constexpr int kSubSamples = 4;

    // The four sub-samples of a host sample in place: the same as four calls
    // of processSampleDirect in turn.
    void processSubSamples(float (&x)[kSubSamples]);

    // A voice's left and right folder (each with its own state) over the
    // four sub-samples of a host sample: the same as processSubSamples on
    // each, with the two channels sharing the SIMD lanes.
    static void processPair(WaveFolder& left, WaveFolder& right, float (&l)[kSubSamples], float (&r)[kSubSamples]);

    // Clears the output clip's history (a retriggering note on a silent voice).
    void clearClipHistory() { clipHistory = 0.0f; }

    // The anti-aliased tanh after the fold, with its history in clipHistory.
    float outputClip(float y);

    // Modulation offsets, in the order of the folder modulation targets.
    float driveMod = 0.0f;
    float foldMod = 0.0f;
    float symmetryMod = 0.0f;
    float bendMod = 0.0f;
    float shapeMod = 0.0f;
    float multiplesMod = 0.0f;
    float foldLevelMod = 0.0f;
    float harmonicsMod = 0.0f;

    BuchlaFolder buchla;
    SergeFolder serge;
    std::array<float, SergeFolder::kStages> sergeHistory {};
    LockhartFolder lockhart;
    std::array<float, LockhartFolder::kStages> lockhartHistory {};

    Topology topology = Topology::Buchla;
    float drive = 0.0f;
    float lastDrive = -1.0f;
    float driveGain = 1.0f;
    float fold = 0.5f;
    float symmetry = 0.0f;
    bool bypass = true;
    bool strike = false;
    std::int32_t subVariant = 0;
    float bend = 0.0f;
    float shape = 0.0f;
    float multiples = 1.0f;
    float foldLevel = 0.5f;
    float harmonics = 0.0f;

    StrikeState strikeState = StrikeState::Idle;
    float strikeLevel = 0.0f;
    float strikeDepth = 1.0f;
    float strikeAttackStep = 10000.0f;
    float strikeDecay = 0.0f;

    float clipHistory = 0.0f;
    float lowpassA1 = 0.0f;
    float lowpassB = 0.0f;
    float lowpassX1 = 0.0f;
    float lowpassY1 = 0.0f;

    BentFolder bent;
    float bentHistory = 0.0f;

    float waveMultHistory = 0.0f;

    bool outputLPF = true;

    // Values the next sample would compute again, kept with the input (and
    // settings) they belong to, bit for bit: any change misses. ln cosh of
    // the clip's history:
    bool clipAntiderivativeKept = false;
    float clipAntiderivativeInput = 0.0f;
    float clipAntiderivative = 0.0f;
    // F1Bent of the Bent history at a bend and shape:
    bool bentAntiderivativeKept = false;
    float bentAntiderivativeInput = 0.0f;
    float bentAntiderivativeBend = 0.0f;
    float bentAntiderivativeShape = 0.0f;
    float bentAntiderivative = 0.0f;

    // The Bent and WaveMult folding stages on the driven input u, before the clip.
    float processBent(float u);
    float processWaveMult(float u, float effectiveMultiples, float effectiveFoldLevel, float effectiveHarmonics,
                          float effectiveSymmetry);
};
