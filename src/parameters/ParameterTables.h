/*
 * Holds, as compile-time constants, the texts, ranges and defaults from which createParameter
 * builds the host parameters. Label lists come first, some of them computed from the tables of
 * other modules; small row builders then pack a label list or a numeric range into a ParameterRow,
 * and the rows are gathered into one array per module. Rows keep pointers and spans instead of
 * copies, so the texts and lists they refer to need static storage. A choice value is a position
 * in its list, which ties defaults, and the routes of kDefaultRoutes, to the order of the labels.
 */
#pragma once

#include "engine/LfoDivisions.h"
#include "engine/ModulationTargets.h"
#include "oscillators/BuiltInTableNames.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The parameter catalogue as data.  Each repeated module has one table of
// rows; a row's identifier and display name are appended to the module's
// prefixes ("osc2" + "PW", "Osc 2 " + "Pulse Width").  Single parameters have
// empty prefixes and carry their whole texts.  Row order is creation order,
// which is the parameter index, so rows may not be reordered.
namespace osmerin::parameters
{

// The sum of what createParameterLayout creates: 3 * 43 oscillator rows, 6 + 9 + 52 for amp
// envelope, master and effects, 26 wavefolder, 22 filter, 1 + 4 + 5 for routing, noise and VCA, 18
// envelope, 56 LFO, 72 matrix and 1 voices. It is a literal, so adding a row means changing it by
// hand.
inline constexpr int kNumParameters = 401;

// Selects the JUCE class in createParameter, and with it which of the row's numeric fields are
// read.
enum class Kind
{
    Float,  // juce::AudioParameterFloat over start..end, interval, skew
    Choice, // juce::AudioParameterChoice; the value is the label index
    Switch, // juce::AudioParameterBool; the value is 0 or 1
    Int,    // juce::AudioParameterInt over start..end
    Depth,  // juce::AudioParameterFloat over matrixDepthRange()
};

using ChoiceList = std::span<const char* const>;

// An aggregate filled by position, so the builders below and the braced rows depend on the field
// order. Fields left out take the defaults given here.
struct ParameterRow
{
    // Joined to the module prefix to form the identifier under which state and automation find the
    // parameter; changing it cuts the link to saved values.
    const char* idSuffix;
    const char* nameSuffix; // UTF-8
    Kind kind;
    // Float and Int take their bounds from start and end. Choice, Switch and Depth parameters get
    // theirs elsewhere, so for them these fields do not reach JUCE.
    float start = 0.0f;
    float end = 1.0f;
    // Step size in natural units, counted from start; 0 leaves the range continuous.
    float interval = 0.0f;
    // JUCE maps travel p to start + (end - start) * p^(1/skew), so values below 1 give the low end
    // more room. A 20..20000 cutoff with skew 0.25 reads about 1269 at half travel.
    float skew = 1.0f;
    float defaultValue = 0.0f; // natural units, label index, or 0/1
    // A view, not a copy: the label array must outlive the row. Empty for rows of other kinds.
    ChoiceList choices {};
    // Because 0 means "use skew", a centre of exactly 0 cannot be asked for this way.
    float skewCentre = 0.0f; // non-zero: the skew puts this value mid-travel
    bool automatable = true;
};

// Sets the skew directly and leaves skewCentre at 0, so createParameter keeps that skew.
constexpr ParameterRow floatRow(const char* id, const char* name, float start, float end,
                                float interval, float skew, float defaultValue)
{
    return { id, name, Kind::Float, start, end, interval, skew, defaultValue };
}

// The skew of 1 is a placeholder; createParameter derives the real one from the centre, which must
// lie strictly between start and end. Reverb decay, 0.5..5 around 2.077, ends up with a skew of
// about 0.66.
constexpr ParameterRow centredRow(const char* id, const char* name, float start, float end,
                                  float interval, float centre, float defaultValue)
{
    ParameterRow row { id, name, Kind::Float, start, end, interval, 1.0f, defaultValue };
    row.skewCentre = centre;
    return row;
}

// Needs at least one label, since the upper bound is size - 1: five labels give 0..4. The default
// index must lie in that range.
constexpr ParameterRow choiceRow(const char* id, const char* name, ChoiceList choices, int defaultIndex)
{
    return { id, name, Kind::Choice, 0.0f, static_cast<float>(choices.size() - 1), 1.0f, 1.0f,
             static_cast<float>(defaultIndex), choices };
}

// Stores the state as 1 or 0, which createParameter reads back with a threshold of 0.5.
constexpr ParameterRow switchRow(const char* id, const char* name, bool defaultOn)
{
    return { id, name, Kind::Switch, 0.0f, 1.0f, 1.0f, 1.0f, defaultOn ? 1.0f : 0.0f };
}

// ---------------------------------------------------------------- choice lists

inline constexpr std::array<const char*, 3> kOscModeChoices { "Sub", "Add", "Wt" };
// As in the other lists, the position is the parameter value. Reordering changes what saved values
// mean, and changing the length moves the normalised positions that hosts automate.
inline constexpr std::array<const char*, 5> kOscShapeChoices { "Saw", "Square", "Triangle", "Sine", "Noise" };
inline constexpr std::array<const char*, 2> kOscInterpChoices { "Linear", "Cubic" };
// One list serves FM, sync, ring and PWM in all three slots. The index equals the slot number,
// with 0 for no source.
inline constexpr std::array<const char*, 4> kOscSourceChoices { "None", "Osc 1", "Osc 2", "Osc 3" };
inline constexpr std::array<const char*, 5> kOscDriveTypeChoices { "Off", "Soft", "Hard", "Fold", "Asym" };
inline constexpr std::array<const char*, 2> kOscMorphModeChoices { "Blend", "Spectral" };
// The value is the index, not the octave shift: "-1" is value 0 and "-2" is value 1.
inline constexpr std::array<const char*, 2> kSubOctaveChoices { "-1", "-2" };
inline constexpr std::array<const char*, 3> kSubShapeChoices { "Square", "Sine", "Triangle" };

// Must not exceed the number of entries in kBuiltInTableNames, which kTableChoices reads by this
// count. Changing it also moves the values of the user slots behind it.
inline constexpr int kNumBuiltInTableChoices = 8;
inline constexpr int kNumTableChoices = kNumBuiltInTableChoices + wavetables::kNumUserSlots;

namespace detail
{
// A named constant gives the generated texts static storage; kTableChoices holds only pointers to
// them.
inline constexpr auto kUserSlotLabelTexts = [] {
    std::array<std::array<char, 8>, wavetables::kNumUserSlots> texts {};
    for (int k = 0; k < wavetables::kNumUserSlots; ++k)
    {
        // Labels count from 1 while slots count from 0.
        const int number = k + 1;
        auto& t = texts[static_cast<std::size_t>(k)];
        // Seven characters and the terminator fill the eight bytes exactly. Slot index 11 has
        // number 12 and yields '1' and '2'; two digits suffice up to 99 slots.
        t = { 'U', 's', 'e', 'r', ' ', static_cast<char>('0' + number / 10),
              static_cast<char>('0' + number % 10), '\0' };
    }
    return texts;
}();
} // namespace detail

// Eight built-in tables, then "User 01".."User 24": the value the voice reads
// as built-in table 0..7 or user slot value - 8.
inline constexpr auto kTableChoices = [] {
    std::array<const char*, kNumTableChoices> choices {};
    for (int i = 0; i < kNumBuiltInTableChoices; ++i)
        choices[static_cast<std::size_t>(i)] = wavetables::kBuiltInTableNames[static_cast<std::size_t>(i)];
    // User slot k gets value 8 + k: value 10 is slot index 2, labelled "User 03".
    for (int k = 0; k < wavetables::kNumUserSlots; ++k)
        choices[static_cast<std::size_t>(kNumBuiltInTableChoices + k)] =
            detail::kUserSlotLabelTexts[static_cast<std::size_t>(k)].data();
    return choices;
}();

inline constexpr std::array<const char*, 5> kLfoShapeChoices { "Sine", "Tri", "Saw", "Sqr", "S&H" };
inline constexpr std::array<const char*, 3> kLfoModeChoices { "Cycle", "OneShot", "Sync" };

// A division index selects the row of osmerin::lfo::kDivisions.
inline constexpr auto kLfoDivisionChoices = [] {
    // The length follows kDivisions, so a division added there appears here too. kLfoRows uses
    // index 7 as its default, so inserting an earlier row changes which division that is.
    std::array<const char*, lfo::kDivisions.size()> choices {};
    for (std::size_t i = 0; i < choices.size(); ++i)
        choices[i] = lfo::kDivisions[i].label;
    return choices;
}();

// Envelope n has index n and LFO n has index 4 + n. The source numbers in kDefaultRoutes rely on
// this.
inline constexpr std::array<const char*, 13> kModSourceChoices {
    "None", "Env 1", "Env 2", "Env 3", "Env 4", "LFO 1", "LFO 2",
    "LFO 3", "LFO 4", "LFO 5", "LFO 6", "LFO 7", "LFO 8",
};

// Target t of a route reads row t - 1 of osmerin::modmatrix::kTargets.
inline constexpr auto kModTargetChoices = [] {
    // One entry longer than kTargets, because index 0 is taken by "None".
    std::array<const char*, 1 + modmatrix::kTargets.size()> choices {};
    choices[0] = "None";
    for (std::size_t i = 0; i < modmatrix::kTargets.size(); ++i)
        choices[i + 1] = modmatrix::kTargets[i].displayName;
    return choices;
}();

// Shared by the amp envelope and envelopes 2..4, so a change here reaches both row tables.
inline constexpr std::array<const char*, 2> kEnvModeChoices { "ADSR", "FG" };
inline constexpr std::array<const char*, 3> kGlideModeChoices { "Off", "Always", "Legato" };
inline constexpr std::array<const char*, 2> kGlideCurveChoices { "Exponential", "Linear" };
inline constexpr std::array<const char*, 3> kVoiceModeChoices { "Poly", "Mono", "Unison" };
inline constexpr std::array<const char*, 3> kNotePriorityChoices { "Last", "Low", "High" };
inline constexpr std::array<const char*, 2> kUnisonModeChoices { "Detune", "Phase" };
// "Off" stands first, so the default index 0 of kInterFilterSatRow selects no saturation label.
inline constexpr std::array<const char*, 7> kInterFilterSatChoices {
    "Off", "Light", "Soft", "Hard", "Digital", "Shaper", "Rectifier",
};

inline constexpr std::array<const char*, 4> kFolderTopologyChoices { "Buchla", "Serge", "Bent", "WaveMult" };
inline constexpr std::array<const char*, 4> kFilterModeChoices { "LP", "HP", "BP", "LPG" };
// Like the other filter lists, read by kFilterRows and therefore common to both filters.
inline constexpr std::array<const char*, 2> kFilterSlopeChoices { "2-pole", "4-pole" };
inline constexpr std::array<const char*, 5> kFilterCharacterChoices {
    "Clean", "Warm", "Bright", "Aggressive", "Vintage",
};

inline constexpr std::array<const char*, 2> kDelayModeChoices { "Free", "Sync" };
// The labels run from short to long. The default index 5 in kEffectsRows is "1/4"; a label
// inserted before it would move that default.
inline constexpr std::array<const char*, 8> kDelayDivisionChoices {
    "1/32", "1/16", "1/8T", "1/8", "1/8D", "1/4", "1/4D", "1/2",
};
inline constexpr std::array<const char*, 4> kDelayHeadModeChoices {
    "Single", "RE-201 Dual", "RE-201 Triple", "Echorec Quad",
};

// ------------------------------------------------------------------ the rows

// One oscillator slot; prefixes "osc" + n and "Osc " + n + " ".
inline constexpr std::array<ParameterRow, 43> kOscSlotRows { {
    choiceRow("Mode", "Mode", kOscModeChoices, 0),
    floatRow("Coarse", "Coarse", -24, 24, 1, 1, 0),
    floatRow("Fine", "Fine", -100, 100, 1, 1, 0),
    floatRow("Level", "Level", 0, 1, 0.01f, 1, 0),
    switchRow("On", "On", false),
    choiceRow("Shape", "Shape", kOscShapeChoices, 0),
    floatRow("PW", "Pulse Width", 0.01f, 0.99f, 0.01f, 1, 0.5f),
    floatRow("Center", "Center", 1, 16, 0.1f, 1, 1),
    floatRow("Width", "Width", 0, 32, 0.1f, 1, 4),
    floatRow("Tilt", "Tilt", -1, 1, 0.01f, 1, 0),
    choiceRow("Table", "Table", kTableChoices, 0),
    floatRow("Position", "Position", 0, 1, 0.0001f, 1, 0),
    choiceRow("Interp", "Interpolation", kOscInterpChoices, 0),
    floatRow("Warmth", "Warmth", 0, 1, 0.01f, 1, 0.3f),
    floatRow("Drift", "Drift", 0, 1, 0.01f, 1, 0.15f),
    floatRow("Tone", "Tone", -1, 1, 0.01f, 1, 0),
    floatRow("Stretch", "Stretch", -1, 1, 0.001f, 1, 0),
    choiceRow("FMSrc", "FM Source", kOscSourceChoices, 0),
    floatRow("FMDepth", "FM Depth", 0, 10, 0.01f, 0.4f, 0),
    choiceRow("SyncSrc", "Sync Source", kOscSourceChoices, 0),
    choiceRow("RingSrc", "Ring Source", kOscSourceChoices, 0),
    choiceRow("PWMSrc", "PWM Source", kOscSourceChoices, 0),
    floatRow("PWMDepth", "PWM Depth", 0, 0.5f, 0.001f, 1, 0),
    floatRow("DriveAmt", "Drive Amount", 1, 20, 0.01f, 0.3f, 1),
    choiceRow("DriveType", "Drive Type", kOscDriveTypeChoices, 0),
    floatRow("ShpMorph", "Shape Morph", 0, 1, 0.01f, 1, 0),
    choiceRow("MorphMode", "Morph Mode", kOscMorphModeChoices, 0),
    floatRow("Pan", "Pan", -1, 1, 0.01f, 1, 0),
    floatRow("StereoW", "Stereo Width", 0, 1, 0.01f, 1, 0.8f),
    floatRow("ModeMrph", "Mode Morph", 0, 1, 0.01f, 1, 0),
    floatRow("UniCount", "Unison Voices", 1, 8, 1, 1, 1),
    floatRow("UniDetune", "Unison Detune", 0, 100, 0.1f, 0.4f, 15),
    floatRow("UniBlend", "Unison Blend", 0, 1, 0.01f, 1, 1),
    switchRow("PhaseRst", "Phase Reset", true),
    switchRow("Instab", "Instability", false),
    floatRow("KeyTrack", "Key Track", 0, 2, 0.01f, 1, 1),
    switchRow("SubOn", "Sub On", false),
    floatRow("SubLevel", "Sub Level", 0, 1, 0.01f, 1, 0.5f),
    choiceRow("SubOct", "Sub Octave", kSubOctaveChoices, 0),
    choiceRow("SubShape", "Sub Shape", kSubShapeChoices, 0),
    floatRow("PitchAmt", "Pitch Env Amount", -48, 48, 0.1f, 1, 0),
    floatRow("PitchAtk", "Pitch Env Attack", 0, 5, 0.001f, 0.3f, 0),
    floatRow("PitchDec", "Pitch Env Decay", 0, 5, 0.001f, 0.3f, 0.1f),
} };

// Per-slot parameters that live in the "noise" and "vca" groups.
inline constexpr ParameterRow kOscNoiseColorRow = floatRow("NoiseClr", "Noise Color", -1, 1, 0.01f, 1, 0);
// Added once per slot behind the two kVoiceSumRows, so slot 2 becomes "osc2VelSens" at index 252,
// far from the slot's other parameters.
inline constexpr ParameterRow kOscVelSensRow = floatRow("VelSens", "Vel Sensitivity", 0, 1, 0.01f, 1, 1);

// The amplifier envelope is named outside the envelope pattern.
inline constexpr std::array<ParameterRow, 6> kAmpEnvelopeRows { {
    floatRow("ampAttack", "Amp Attack", 0.001f, 5, 0.001f, 0.3f, 0.01f),
    floatRow("ampDecay", "Amp Decay", 0.001f, 5, 0.001f, 0.3f, 0.3f),
    floatRow("ampSustain", "Amp Sustain", 0, 1, 0.01f, 1, 0.8f),
    floatRow("ampRelease", "Amp Release", 0.001f, 10, 0.001f, 0.3f, 0.3f),
    choiceRow("env1Mode", "ENV 1 Mode", kEnvModeChoices, 0),
    floatRow("env1Curve", "ENV 1 Curve", -1, 1, 0.01f, 1, 0),
} };

// These rows are added without prefixes, so each identifier is already complete and must be unique
// across the whole layout. They take indices 135..143, and a row added here would move the effects
// block off its 144..195.
inline constexpr std::array<ParameterRow, 9> kMasterRows { {
    floatRow("masterGain", "Master Gain", -60, 6, 0.1f, 1, 0),
    floatRow("analogDrive", "Analog Drive", 1, 5, 0.01f, 1, 1),
    floatRow("glideTime", "Glide Time", 0, 10, 0.001f, 0.3f, 0),
    choiceRow("glideMode", "Glide Mode", kGlideModeChoices, 0),
    choiceRow("glideCurve", "Glide Curve", kGlideCurveChoices, 0),
    choiceRow("voiceMode", "Voice Mode", kVoiceModeChoices, 0),
    choiceRow("notePriority", "Note Priority", kNotePriorityChoices, 0),
    switchRow("retrigger", "Retrigger", true),
    choiceRow("unisonMode", "Unison Mode", kUnisonModeChoices, 0),
} };

// Indices 144..195, the order of MasterEffectsParams.
inline constexpr std::array<ParameterRow, 52> kEffectsRows { {
    switchRow("fxDelayBypass", "Delay Bypass", true),
    floatRow("fxDelayMix", "Delay Mix", 0, 1, 0.001f, 1, 0.25f),
    choiceRow("fxDelayMode", "Delay Mode", kDelayModeChoices, 0),
    floatRow("fxDelayTimeMs", "Delay Time", 20, 600, 0.001f, 0.35f, 375),
    choiceRow("fxDelayDivision", "Delay Division", kDelayDivisionChoices, 5),
    floatRow("fxDelayFeedback", "Delay Feedback", 0, 0.85f, 0.001f, 1, 0.35f),
    switchRow("fxReverbBypass", "Reverb Bypass", true),
    floatRow("fxReverbMix", "Reverb Mix", 0, 1, 0.001f, 1, 0.18f),
    centredRow("fxReverbDecay", "Reverb Decay", 0.5f, 5, 0.001f, 2.077f, 2.077f),
    floatRow("fxReverbTone", "Reverb Tone", -1, 1, 0.001f, 1, 0),
    switchRow("fxTubeDriveBypass", "Tube Drive Bypass", true),
    floatRow("fxTubeDrive", "Tube Drive", 0, 1, 0.001f, 1, 0.45f),
    floatRow("fxTubeMix", "Tube Mix", 0, 1, 0.001f, 1, 0.15f),
    switchRow("fxTapeBypass", "Tape Bypass", true),
    floatRow("fxTapeDrive", "Tape Drive", 0, 1, 0.001f, 1, 0.5f),
    floatRow("fxTapeMix", "Tape Mix", 0, 1, 0.001f, 1, 0.25f),
    floatRow("fxTapeHFLoss", "Tape HF Loss", 0, 1, 0.001f, 1, 0.4f),
    floatRow("fxDelayCompandAmount", "Delay Compand Amount", 0, 1, 0.001f, 1, 0),
    floatRow("fxDelayBBDDrive", "Delay BBD Drive", 0, 1, 0.001f, 1, 0),
    floatRow("fxDelayClockNoise", "Delay Clock Noise", 0, 1, 0.001f, 1, 0),
    floatRow("fxReverbDiffusion", "Reverb Diffusion", 0, 1, 0.001f, 1, 0),
    floatRow("fxReverbMod", "Reverb Mod", 0, 1, 0.001f, 1, 0),
    floatRow("fxReverbDrive", "Reverb Drive", 0, 1, 0.001f, 1, 0),
    floatRow("fxDelayModRate", "Delay Mod Rate", 0, 1, 0.001f, 1, 0),
    floatRow("fxDelayModDepth", "Delay Mod Depth", 0, 1, 0.001f, 1, 0),
    floatRow("fxDelayFeedbackTone", "Delay Feedback Tone", 0, 1, 0.001f, 1, 1),
    switchRow("fxDelayOscillate", "Delay Oscillate", false),
    floatRow("fxDelayOscillateGain", "Delay Oscillate Gain", 0.85f, 2, 0.001f, 1, 0.85f),
    choiceRow("fxDelayHeadMode", "Delay Head Mode", kDelayHeadModeChoices, 0),
    floatRow("fxDelayTap1Level", "Delay Tap 1 Level", 0, 1, 0.001f, 1, 0),
    floatRow("fxDelayTap2Level", "Delay Tap 2 Level", 0, 1, 0.001f, 1, 0),
    floatRow("fxDelayDucking", "Delay Ducking", 0, 1, 0.001f, 1, 0),
    floatRow("fxDelayStereoOffset", "Delay Stereo Offset", 0, 1, 0.001f, 1, 0),
    switchRow("fxTubeStages", "Tube Stages", false),
    floatRow("fxTubeSag", "Tube Sag", 0, 1, 0.001f, 1, 0),
    floatRow("fxTubeType", "Tube Type", 0, 3, 1, 1, 0),
    switchRow("fxToneStackBypass", "Tone Stack Bypass", true),
    floatRow("fxToneStackStyle", "Tone Stack Style", 0, 2, 1, 1, 0),
    floatRow("fxToneStackBass", "Tone Stack Bass", 0, 1, 0.001f, 1, 0.5f),
    floatRow("fxToneStackMid", "Tone Stack Mid", 0, 1, 0.001f, 1, 0.5f),
    floatRow("fxToneStackTreble", "Tone Stack Treble", 0, 1, 0.001f, 1, 0.5f),
    switchRow("fxCabBypass", "Cab Bypass", true),
    floatRow("fxCabStyle", "Cab Style", 0, 1, 1, 1, 0),
    floatRow("fxTapeWowDepth", "Tape Wow Depth", 0, 1, 0.001f, 1, 0),
    floatRow("fxTapeWowRate", "Tape Wow Rate", 0, 1, 0.001f, 1, 0.25f),
    floatRow("fxTapeFlutterDepth", "Tape Flutter Depth", 0, 1, 0.001f, 1, 0),
    floatRow("fxTapeFlutterRate", "Tape Flutter Rate", 0, 1, 0.001f, 1, 0.3f),
    switchRow("fxTapeHeadBump", "Tape Head Bump", false),
    floatRow("fxTapeSpeed", "Tape Speed", 0, 2, 1, 1, 1),
    floatRow("fxTapeHiss", "Tape Hiss", 0, 1, 0.001f, 1, 0),
    floatRow("fxTapeBias", "Tape Bias", -1, 1, 0.001f, 1, 0),
    floatRow("fxTapeFormulation", "Tape Formulation", 0, 2, 1, 1, 1),
} };

// One wavefolder; prefixes "wfA"/"wfB" and "WF-A "/"WF-B ".
inline constexpr std::array<ParameterRow, 13> kWavefolderRows { {
    choiceRow("Topology", "Topology", kFolderTopologyChoices, 0),
    floatRow("Drive", "Drive", 0, 0.77f, 0.01f, 1, 0),
    floatRow("Fold", "Fold", 0, 1, 0.01f, 1, 0.5f),
    floatRow("Symmetry", "Symmetry", -1, 1, 0.01f, 1, 0),
    switchRow("Strike", "Strike", false),
    switchRow("Bypass", "Bypass", true),
    switchRow("OutputLPF", "Output LPF", true),
    switchRow("SubVariant", "Sub-Variant", false),
    floatRow("Bend", "Bend", -1, 1, 0.01f, 1, 0),
    floatRow("Shape", "Shape", 0, 1, 0.01f, 1, 0),
    floatRow("Multiples", "Multiples", 1, 4, 0.1f, 1, 1),
    floatRow("FoldLevel", "Fold Level", 0.1f, 1, 0.01f, 1, 0.5f),
    floatRow("Harmonics", "Harmonics", 0, 1, 0.01f, 1, 0),
} };

// One filter; prefixes "fltA"/"fltB" and "FLT-A "/"FLT-B ".
inline constexpr std::array<ParameterRow, 11> kFilterRows { {
    choiceRow("Mode", "Mode", kFilterModeChoices, 0),
    choiceRow("Slope", "Slope", kFilterSlopeChoices, 0),
    floatRow("Cutoff", "Cutoff", 20, 20000, 0.1f, 0.25f, 20000),
    floatRow("Resonance", "Resonance", 0, 1, 0.01f, 1, 0),
    switchRow("Bypass", "Bypass", true),
    floatRow("Drive", "Drive", 0, 1, 0.01f, 1, 0),
    choiceRow("Character", "Character", kFilterCharacterChoices, 0),
    floatRow("CutoffFM", "Cutoff FM", -1, 1, 0.01f, 1, 0),
    switchRow("PreFilter", "PreFilter", false),
    floatRow("Bias", "Bias", -1, 1, 0.01f, 1, 0),
    floatRow("KeyTrack", "Key Track", -1, 2, 0.01f, 1, 1),
} };

// The only parameter of the "routing" group, at index 244 between the filters and the noise group.
inline constexpr ParameterRow kInterFilterSatRow =
    choiceRow("interFilterSat", "Inter-Filter Saturation", kInterFilterSatChoices, 0);

// Index 245, ahead of the three slot colours in the "noise" group. The 0.5 step puts 61 values
// between -90 and -60.
inline constexpr ParameterRow kNoiseFloorRow = floatRow("noiseFloor", "Noise Floor", -90, -60, 0.5f, 1, -87);

// Indices 249 and 250. createParameterLayout adds them before the velocity rows, so a third row
// here would shift those and everything after them.
inline constexpr std::array<ParameterRow, 2> kVoiceSumRows { {
    floatRow("voiceSumLevel", "Voice Level", 0, 1, 0.01f, 1, 0.7f),
    floatRow("voiceSumWidth", "Voice Stereo Width", 0, 2, 0.01f, 1, 1),
} };

// Envelopes 2..4; prefixes "env" + n and "ENV " + n + " ".
inline constexpr std::array<ParameterRow, 6> kModEnvelopeRows { {
    floatRow("Attack", "Attack", 0.001f, 5, 0.001f, 0.3f, 0.01f),
    floatRow("Decay", "Decay", 0.001f, 5, 0.001f, 0.3f, 0.3f),
    floatRow("Sustain", "Sustain", 0, 1, 0.01f, 1, 0.5f),
    floatRow("Release", "Release", 0.001f, 10, 0.001f, 0.3f, 0.3f),
    choiceRow("Mode", "Mode", kEnvModeChoices, 0),
    floatRow("Curve", "Curve", -1, 1, 0.01f, 1, 0),
} };

// LFOs 1..8; prefixes "lfo" + n and "LFO " + n + " ".
inline constexpr std::array<ParameterRow, 7> kLfoRows { {
    floatRow("Rate", "Rate", 0.01f, 50, 0.01f, 0.4f, 1),
    floatRow("Phase", "Phase", 0, 1, 0.01f, 1, 0),
    choiceRow("Shape", "Shape", kLfoShapeChoices, 0),
    choiceRow("Mode", "Mode", kLfoModeChoices, 0),
    switchRow("Retrig", "Retrigger", true),
    floatRow("Depth", "Depth", -1, 1, 0.01f, 1, 0),
    choiceRow("Division", "Division", kLfoDivisionChoices, 7),
} };

// One modulation route; prefixes "matSlot" + n and "Mod Slot " + n + " ".
// Defaults come from the route's row of kDefaultRoutes.
inline constexpr std::array<ParameterRow, 3> kMatrixRouteRows { {
    choiceRow("Src", "Source", kModSourceChoices, 0),
    choiceRow("Tgt", "Target", kModTargetChoices, 0),
    { "Dpt", "Depth", Kind::Depth, -1.0f, 1.0f },
} };

// The start values of one route, in the order in which addMatrixParams hands them to
// kMatrixRouteRows.
struct DefaultRoute
{
    // Index into kModSourceChoices. It is an integer here, passes through float as a parameter
    // default and is rounded back.
    std::int32_t source;
    // Index into kModTargetChoices, thus one more than the row in kTargets; 0 is "None".
    std::int32_t target;
    // Lies in -1..1, the span of matrixDepthRange().
    float depth;
};

// Sizes the defaults below and bounds the loop in addMatrixParams. Each route adds three
// parameters, so a change moves the voices parameter behind the matrix and alters the total in
// kNumParameters.
inline constexpr int kNumRoutes = 24;

// Entry i belongs to route i + 1. The entries without an initialiser are zeroed by the language,
// and zero means "None" in both lists. Routes 1 and 2 name a source and a target but start at
// depth 0, while routes 3 to 6 start with a non-zero depth: { 8, 13, 0.5f } takes source label 8,
// "LFO 4", to kTargets[12] at half depth.
inline constexpr std::array<DefaultRoute, kNumRoutes> kDefaultRoutes { {
    { 2, 1, 0.0f },  // Env 2 -> FLT A Cutoff
    { 3, 5, 0.0f },  // Env 3 -> WF A Drive
    { 5, 1, 1.0f },  // LFO 1 -> FLT A Cutoff
    { 6, 3, 1.0f },  // LFO 2 -> FLT B Cutoff
    { 7, 5, 0.5f },  // LFO 3 -> WF A Drive
    { 8, 13, 0.5f }, // LFO 4 -> WF B Drive
    // routes 7..24: None -> None, depth 0
} };

// The voice ceiling: saved with the state, hidden from host automation.
inline constexpr ParameterRow kVoicesRow { "voices", "Voices", Kind::Int, 1, 12, 1, 1, 6, {}, 0.0f, false };

} // namespace osmerin::parameters
