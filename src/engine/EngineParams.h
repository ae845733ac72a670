/*
 * Ties groups of live float parameters to the text names they are bound under. Each record is a
 * bundle of raw pointers, and each has a constexpr table pairing a name suffix with the member
 * that receives the pointer. Code that walks a table can fill a record of that type without naming
 * its fields, given a prefix and a way to look up the joined name. Nothing here allocates, looks
 * up or reads a value, so the records own nothing and the atomics must outlive them. A new
 * parameter needs both a member and a table row.
 */
#pragma once

#include <array>
#include <atomic>

// Records of pointers to the render snapshot's live values, one per module.
// A null pointer means the parameter was not found at binding time; readers
// then use their own fallback.  Field order is the binding order.

using LivePtr = std::atomic<float>*;

// Copying a record copies addresses, not values, so both copies follow the same atomics. Switches
// and choices such as on or mode also arrive as floats, and the reader has to convert them.
struct OscSlotParams
{
    // The null defaults matter: a member that no table row names keeps nullptr, and a load through
    // it without a check is undefined behaviour.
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

// Shares suffixes such as Shape with other records, so only the prefix keeps the full names apart.
struct WaveFolderParams
{
    LivePtr topology = nullptr, drive = nullptr, fold = nullptr, symmetry = nullptr,
            strike = nullptr, bypass = nullptr, outputLPF = nullptr, subVariant = nullptr,
            bend = nullptr, shape = nullptr, multiples = nullptr, foldLevel = nullptr,
            harmonics = nullptr;
};

// Members run in the same order as the rows of kFilterFields; a change to one belongs in the
// other.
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

// One record serves one slot, so each slot needs its own prefix: matSlot12 gives matSlot12Src,
// matSlot12Tgt and matSlot12Dpt.
struct ModSlotParams
{
    LivePtr src = nullptr, tgt = nullptr, dpt = nullptr;
};

// Each record field is bound to the identifier made of the record's prefix
// ("osc1", "wfA", "lfo3", "matSlot12", ...) and the field's suffix.
template <typename Record>
struct RecordField
{
    // Case-sensitive tail of the identifier, appended with no separator: osc1 and PW give osc1PW.
    const char* suffix;
    // Pointer to member, applied as record.*member to reach the slot to fill. Its type includes
    // Record, so a row naming another record's member does not compile.
    LivePtr Record::*member;
};

// The suffix is not always the member name with a capital first letter: fmSrc is bound as FMSrc
// and pwmDepth as PWMDepth. All members share one type, so a row that pairs a suffix with the
// wrong member still compiles and silently crosses two parameters.
inline constexpr RecordField<OscSlotParams> kOscSlotFields[] {
    { "Mode", &OscSlotParams::mode },
    { "Coarse", &OscSlotParams::coarse },
    { "Fine", &OscSlotParams::fine },
    { "Level", &OscSlotParams::level },
    { "On", &OscSlotParams::on },
    { "Shape", &OscSlotParams::shape },
    { "PW", &OscSlotParams::pw },
    { "Center", &OscSlotParams::center },
    { "Width", &OscSlotParams::width },
    { "Tilt", &OscSlotParams::tilt },
    { "Table", &OscSlotParams::table },
    { "Position", &OscSlotParams::position },
    { "Interp", &OscSlotParams::interp },
    { "Warmth", &OscSlotParams::warmth },
    { "Drift", &OscSlotParams::drift },
    { "Tone", &OscSlotParams::tone },
    { "Stretch", &OscSlotParams::stretch },
    { "FMSrc", &OscSlotParams::fmSrc },
    { "FMDepth", &OscSlotParams::fmDepth },
    { "SyncSrc", &OscSlotParams::syncSrc },
    { "RingSrc", &OscSlotParams::ringSrc },
    { "PWMSrc", &OscSlotParams::pwmSrc },
    { "PWMDepth", &OscSlotParams::pwmDepth },
    { "Instab", &OscSlotParams::instab },
    { "KeyTrack", &OscSlotParams::keyTrack },
    { "SubOn", &OscSlotParams::subOn },
    { "SubLevel", &OscSlotParams::subLevel },
    { "SubOct", &OscSlotParams::subOct },
    { "SubShape", &OscSlotParams::subShape },
    { "PitchAmt", &OscSlotParams::pitchAmt },
    { "PitchAtk", &OscSlotParams::pitchAtk },
    { "PitchDec", &OscSlotParams::pitchDec },
    { "NoiseClr", &OscSlotParams::noiseClr },
    { "VelSens", &OscSlotParams::velSens },
    { "DriveAmt", &OscSlotParams::driveAmt },
    { "DriveType", &OscSlotParams::driveType },
    { "ShpMorph", &OscSlotParams::shpMorph },
    { "MorphMode", &OscSlotParams::morphMode },
    { "UniCount", &OscSlotParams::uniCount },
    { "UniDetune", &OscSlotParams::uniDetune },
    { "UniBlend", &OscSlotParams::uniBlend },
    { "Pan", &OscSlotParams::pan },
    { "StereoW", &OscSlotParams::stereoW },
    { "ModeMrph", &OscSlotParams::modeMrph },
};

// With the prefix wfA the third row yields wfAFold, whose pointer goes into fold.
inline constexpr RecordField<WaveFolderParams> kWaveFolderFields[] {
    { "Topology", &WaveFolderParams::topology },
    { "Drive", &WaveFolderParams::drive },
    { "Fold", &WaveFolderParams::fold },
    { "Symmetry", &WaveFolderParams::symmetry },
    { "Strike", &WaveFolderParams::strike },
    { "Bypass", &WaveFolderParams::bypass },
    { "OutputLPF", &WaveFolderParams::outputLPF },
    { "SubVariant", &WaveFolderParams::subVariant },
    { "Bend", &WaveFolderParams::bend },
    { "Shape", &WaveFolderParams::shape },
    { "Multiples", &WaveFolderParams::multiples },
    { "FoldLevel", &WaveFolderParams::foldLevel },
    { "Harmonics", &WaveFolderParams::harmonics },
};

// The array length comes from the rows, so a loop over the table picks up an added row without a
// count to update.
inline constexpr RecordField<FilterParams> kFilterFields[] {
    { "Mode", &FilterParams::mode },
    { "Slope", &FilterParams::slope },
    { "Cutoff", &FilterParams::cutoff },
    { "Resonance", &FilterParams::resonance },
    { "Bypass", &FilterParams::bypass },
    { "Drive", &FilterParams::drive },
    { "Character", &FilterParams::character },
    { "CutoffFM", &FilterParams::cutoffFM },
    { "PreFilter", &FilterParams::preFilter },
    { "Bias", &FilterParams::bias },
    { "KeyTrack", &FilterParams::keyTrack },
};

inline constexpr RecordField<EnvParams> kEnvFields[] {
    { "Attack", &EnvParams::attack },
    { "Decay", &EnvParams::decay },
    { "Sustain", &EnvParams::sustain },
    { "Release", &EnvParams::release },
    { "Mode", &EnvParams::mode },
    { "Curve", &EnvParams::curve },
};

// Mode also appears in the oscillator, filter and envelope tables; lfo3 makes this one lfo3Mode.
inline constexpr RecordField<LFOParams> kLfoFields[] {
    { "Rate", &LFOParams::rate },
    { "Phase", &LFOParams::phase },
    { "Shape", &LFOParams::shape },
    { "Mode", &LFOParams::mode },
    { "Retrig", &LFOParams::retrig },
    { "Depth", &LFOParams::depth },
    { "Division", &LFOParams::division },
};

inline constexpr RecordField<ModSlotParams> kModSlotFields[] {
    { "Src", &ModSlotParams::src },
    { "Tgt", &ModSlotParams::tgt },
    { "Dpt", &ModSlotParams::dpt },
};
