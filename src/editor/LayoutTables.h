/*
 * Holds the constant tables that describe the editor's controls, plus one lookup for choice texts.
 * kFront lists the front page's 81 controls and points each at a kPanels entry by index, while
 * kDetail groups another 246 under module, submodule and group names; no id stands in both.
 * kSteppedChoices is a side table keyed by the same ids, reached through findSteppedChoice. Array
 * sizes and count fields are written by hand and must change along with the rows.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The editor's layout as data: which parameter sits where, with which caption
// and suggested widget.  The pages build themselves from these rows and the
// tests read the same rows.
namespace osmerin::production
{

// Front rows name their kind, but DetailRow has no such field, so the widget for a detail id can't
// be read from kDetail. The values are spelled out, so reordering the names does not shift them.
enum class ControlKind
{
    rotary = 0,
    linear = 1,
    // A stepped row need not have a kSteppedChoices entry: fxTapeSpeed has one and osc1Mode does
    // not, so a null lookup result is normal for this kind.
    stepped = 2,
    // Says nothing about polarity. osc1On and wfABypass are both plain twoState rows although
    // their ids read in opposite senses.
    twoState = 3,
};

// A float parameter with step 1 shown as a choice box; item k stands for the
// range start + k.
struct SteppedChoice
{
    // The lookup key. It must not be null, because findSteppedChoice hands it straight to strcmp.
    const char* id;
    // How many labels are in use. Loops must stop here: fxCabStyle has 2, so its labels[2] to
    // labels[7] are null.
    int count;
    // Eight is the limit, and the UniCount rows fill it. The middle dot is stored as the two bytes
    // c2 b7, so decode labels with juce::String::fromUTF8. Keep the space after that escape: a hex
    // escape takes in every hex digit that follows, so a letter such as C directly behind it would
    // become part of the number.
    const char* labels[8];
};

// Must equal the number of rows below. One too few stops the build; one too many adds a zeroed
// row, whose null id would reach strcmp in findSteppedChoice.
inline constexpr int kNumSteppedChoices = 8;

// UTF-8 texts ("·" in the tape formulations).
inline constexpr SteppedChoice kSteppedChoices[kNumSteppedChoices] = {
    { "fxTubeType", 4, { "12AX7", "12AT7", "12AU7", "EL34" } },
    { "fxToneStackStyle", 3, { "Fender", "Marshall", "Mesa" } },
    { "fxCabStyle", 2, { "Cabinet A", "Cabinet B" } },
    { "fxTapeSpeed", 3, { "7.5 ips", "15 ips", "30 ips" } },
    { "fxTapeFormulation", 3, { "A \xc2\xb7 Studer", "B \xc2\xb7 RE-201", "C \xc2\xb7 GP9" } },
    { "osc1UniCount", 8, { "1", "2", "3", "4", "5", "6", "7", "8" } },
    { "osc2UniCount", 8, { "1", "2", "3", "4", "5", "6", "7", "8" } },
    { "osc3UniCount", 8, { "1", "2", "3", "4", "5", "6", "7", "8" } },
};

// The row of kSteppedChoices for an identifier (exact match), or null.
const SteppedChoice* findSteppedChoice(const char* id);

//==============================================================================
// Front page.

struct PanelInfo
{
    // Display text that counts from 01, whereas rows refer to a panel by its index from 0: panel 4
    // is the entry numbered 05.
    const char* number;
    const char* title;
    // Written as alpha, red, green, blue. The entries below all have alpha ff and so are opaque.
    juce::Colour accent;
    // Chosen together with accent: entries 01 and 04 pair a dark ink with their lighter accents,
    // the others a white or cream ink with darker ones. Changing one colour means checking the
    // other.
    juce::Colour ink;
};

// Sizes kPanels and both column tables here, and the rectangles and detail buttons in
// FrontSurface. A new panel needs an entry in each table; a column entry left out would still
// compile, as 0.
inline constexpr int kNumPanels = 6;

// This table is const, not constexpr like the others, so its entries can't be used in a
// static_assert or another constant expression. Its order runs in step with kModules: index 2 is
// FILTERS here and 03 FILTER there.
inline const PanelInfo kPanels[kNumPanels] = {
    { "01", "OSCILLATORS", juce::Colour(0xfffff2d9), juce::Colour(0xff101114) },
    { "02", "WAVEFOLDERS", juce::Colour(0xffc04d38), juce::Colour(0xffffffff) },
    { "03", "FILTERS", juce::Colour(0xff2f526a), juce::Colour(0xfffff2d9) },
    { "04", "VCA + NOISE", juce::Colour(0xffbe8f31), juce::Colour(0xff101114) },
    { "05", "EFFECTS", juce::Colour(0xff007182), juce::Colour(0xfffff2d9) },
    { "06", "OUTPUT", juce::Colour(0xff1a1d22), juce::Colour(0xfffff2d9) },
};

// Columns by panel index for the compact layout. Panel 0 has 7, which is also the number of
// controls one oscillator shows in mode 2: five without a condition, plus Table and Position.
inline constexpr int kCompactColumns[kNumPanels] = { 7, 3, 5, 3, 5, 3 };
// Columns by panel index for the full layout. Panel 1 shows ten controls at all times, since none
// of its rows has a condition, so it needs five grid rows with 2 columns here and four with the 3
// compact ones.
inline constexpr int kFullColumns[kNumPanels] = { 3, 2, 2, 2, 2, 1 };

// Rows of kFront fill these fields by position, so a field inserted in the middle would shift the
// values after it in every row.
struct FrontControl
{
    // Parameter identifier, unique within kFront, and also the key to pass to findSteppedChoice.
    const char* id;
    // Not unique: Mode and Level recur for each oscillator, so find a control by its id, not by
    // its caption.
    const char* label;
    // Zero-based index into kPanels and the column tables. It must stay within 0 to 5, as
    // FrontSurface uses panel numbers as array indexes without a check.
    int panel;
    ControlKind kind;
    // Names a row that stands earlier in the same panel and has no condition of its own, so one
    // check settles visibility and conditions never chain.
    const char* conditionParam; // null: always shown
    // The single value of conditionParam at which the row applies. With osc1Mode at 1, only Center
    // matches among the four conditional OSC 1 rows; at 2, both Table and Position do. A control
    // needed in two modes can't be expressed by one row.
    int conditionValue;         // -1 without a condition
};

// By panel the rows number 27, 10, 13, 6, 19 and 6, which makes 81. Fewer show at once: with modes
// 0 to 2, panel 0 shows 18 to 21 of its 27. If this number exceeds the rows, the surplus ones are
// zeroed and read as panel 0 controls with a null id.
inline constexpr int kNumFrontControls = 81;

// Table order is creation order and grid order inside each panel.
inline constexpr FrontControl kFront[kNumFrontControls] = {
    { "osc1On", "OSC 1", 0, ControlKind::twoState, nullptr, -1 },
    { "osc1Mode", "Mode", 0, ControlKind::stepped, nullptr, -1 },
    { "osc1Level", "Level", 0, ControlKind::rotary, nullptr, -1 },
    { "osc1Coarse", "Coarse", 0, ControlKind::linear, nullptr, -1 },
    { "osc1Fine", "Fine", 0, ControlKind::linear, nullptr, -1 },
    { "osc1Shape", "Shape", 0, ControlKind::stepped, "osc1Mode", 0 },
    { "osc1Center", "Center", 0, ControlKind::rotary, "osc1Mode", 1 },
    { "osc1Table", "Table", 0, ControlKind::stepped, "osc1Mode", 2 },
    { "osc1Position", "Position", 0, ControlKind::rotary, "osc1Mode", 2 },
    { "osc2On", "OSC 2", 0, ControlKind::twoState, nullptr, -1 },
    { "osc2Mode", "Mode", 0, ControlKind::stepped, nullptr, -1 },
    { "osc2Level", "Level", 0, ControlKind::rotary, nullptr, -1 },
    { "osc2Coarse", "Coarse", 0, ControlKind::linear, nullptr, -1 },
    { "osc2Fine", "Fine", 0, ControlKind::linear, nullptr, -1 },
    { "osc2Shape", "Shape", 0, ControlKind::stepped, "osc2Mode", 0 },
    { "osc2Center", "Center", 0, ControlKind::rotary, "osc2Mode", 1 },
    { "osc2Table", "Table", 0, ControlKind::stepped, "osc2Mode", 2 },
    { "osc2Position", "Position", 0, ControlKind::rotary, "osc2Mode", 2 },
    { "osc3On", "OSC 3", 0, ControlKind::twoState, nullptr, -1 },
    { "osc3Mode", "Mode", 0, ControlKind::stepped, nullptr, -1 },
    { "osc3Level", "Level", 0, ControlKind::rotary, nullptr, -1 },
    { "osc3Coarse", "Coarse", 0, ControlKind::linear, nullptr, -1 },
    { "osc3Fine", "Fine", 0, ControlKind::linear, nullptr, -1 },
    { "osc3Shape", "Shape", 0, ControlKind::stepped, "osc3Mode", 0 },
    { "osc3Center", "Center", 0, ControlKind::rotary, "osc3Mode", 1 },
    { "osc3Table", "Table", 0, ControlKind::stepped, "osc3Mode", 2 },
    { "osc3Position", "Position", 0, ControlKind::rotary, "osc3Mode", 2 },
    { "wfABypass", "WF A", 1, ControlKind::twoState, nullptr, -1 },
    { "wfATopology", "Topology", 1, ControlKind::stepped, nullptr, -1 },
    { "wfADrive", "Drive", 1, ControlKind::rotary, nullptr, -1 },
    { "wfAFold", "Fold", 1, ControlKind::rotary, nullptr, -1 },
    { "wfASymmetry", "Symmetry", 1, ControlKind::linear, nullptr, -1 },
    { "wfBBypass", "WF B", 1, ControlKind::twoState, nullptr, -1 },
    { "wfBTopology", "Topology", 1, ControlKind::stepped, nullptr, -1 },
    { "wfBDrive", "Drive", 1, ControlKind::rotary, nullptr, -1 },
    { "wfBFold", "Fold", 1, ControlKind::rotary, nullptr, -1 },
    { "wfBSymmetry", "Symmetry", 1, ControlKind::linear, nullptr, -1 },
    { "fltABypass", "FLT A", 2, ControlKind::twoState, nullptr, -1 },
    { "fltAMode", "Mode", 2, ControlKind::stepped, nullptr, -1 },
    { "fltASlope", "Slope", 2, ControlKind::stepped, nullptr, -1 },
    { "fltACutoff", "Cutoff", 2, ControlKind::linear, nullptr, -1 },
    { "fltAResonance", "Resonance", 2, ControlKind::rotary, nullptr, -1 },
    { "fltADrive", "Drive", 2, ControlKind::rotary, nullptr, -1 },
    { "fltBBypass", "FLT B", 2, ControlKind::twoState, nullptr, -1 },
    { "fltBMode", "Mode", 2, ControlKind::stepped, nullptr, -1 },
    { "fltBSlope", "Slope", 2, ControlKind::stepped, nullptr, -1 },
    { "fltBCutoff", "Cutoff", 2, ControlKind::linear, nullptr, -1 },
    { "fltBResonance", "Resonance", 2, ControlKind::rotary, nullptr, -1 },
    { "fltBDrive", "Drive", 2, ControlKind::rotary, nullptr, -1 },
    { "interFilterSat", "Inter-filter", 2, ControlKind::stepped, nullptr, -1 },
    { "ampAttack", "Attack", 3, ControlKind::linear, nullptr, -1 },
    { "ampDecay", "Decay", 3, ControlKind::linear, nullptr, -1 },
    { "ampSustain", "Sustain", 3, ControlKind::linear, nullptr, -1 },
    { "ampRelease", "Release", 3, ControlKind::linear, nullptr, -1 },
    { "voiceSumWidth", "Stereo Width", 3, ControlKind::rotary, nullptr, -1 },
    { "noiseFloor", "Noise Floor", 3, ControlKind::linear, nullptr, -1 },
    { "fxDelayBypass", "Delay", 4, ControlKind::twoState, nullptr, -1 },
    { "fxDelayMode", "Delay Mode", 4, ControlKind::stepped, nullptr, -1 },
    { "fxDelayTimeMs", "Delay Time", 4, ControlKind::linear, "fxDelayMode", 0 },
    { "fxDelayDivision", "Division", 4, ControlKind::stepped, "fxDelayMode", 1 },
    { "fxDelayFeedback", "Feedback", 4, ControlKind::rotary, nullptr, -1 },
    { "fxDelayMix", "Delay Mix", 4, ControlKind::rotary, nullptr, -1 },
    { "fxReverbBypass", "Reverb", 4, ControlKind::twoState, nullptr, -1 },
    { "fxReverbDecay", "Reverb Decay", 4, ControlKind::rotary, nullptr, -1 },
    { "fxReverbTone", "Reverb Tone", 4, ControlKind::rotary, nullptr, -1 },
    { "fxReverbMix", "Reverb Mix", 4, ControlKind::rotary, nullptr, -1 },
    { "fxTubeDriveBypass", "Tube", 4, ControlKind::twoState, nullptr, -1 },
    { "fxTubeDrive", "Tube Drive", 4, ControlKind::rotary, nullptr, -1 },
    { "fxTubeStages", "Tube Stages", 4, ControlKind::stepped, nullptr, -1 },
    { "fxTubeMix", "Tube Mix", 4, ControlKind::rotary, nullptr, -1 },
    { "fxTapeBypass", "Tape", 4, ControlKind::twoState, nullptr, -1 },
    { "fxTapeDrive", "Tape Drive", 4, ControlKind::rotary, nullptr, -1 },
    { "fxTapeSpeed", "Tape Speed", 4, ControlKind::stepped, nullptr, -1 },
    { "fxTapeHFLoss", "Tape HF Loss", 4, ControlKind::rotary, nullptr, -1 },
    { "fxTapeMix", "Tape Mix", 4, ControlKind::rotary, nullptr, -1 },
    { "masterGain", "Master Gain", 5, ControlKind::linear, nullptr, -1 },
    { "analogDrive", "Analog Drive", 5, ControlKind::rotary, nullptr, -1 },
    { "voiceMode", "Voice Mode", 5, ControlKind::stepped, nullptr, -1 },
    { "glideTime", "Glide Time", 5, ControlKind::linear, nullptr, -1 },
    { "glideMode", "Glide Mode", 5, ControlKind::stepped, nullptr, -1 },
    { "unisonMode", "Unison Mode", 5, ControlKind::stepped, nullptr, -1 },
};

//==============================================================================
// Detail page.

inline constexpr int kNumModules = 6;

// The module field of each kDetail row repeats one of these texts character for character, so
// renaming a module means editing both places.
inline constexpr const char* kModules[kNumModules] = {
    "01 OSC", "02 WF", "03 FILTER", "04 VCA / ENV / LFO", "05 FX", "06 OUT",
};

// One captioned group of controls on the detail page. Module, submodule and group are plain text
// repeated on every row, not indexes, so a misspelling compiles without complaint.
struct DetailRow
{
    // Compare by content, not by pointer: equal string literals are not guaranteed to share an
    // address.
    const char* module;
    // Rows of one submodule stand next to each other, so a change of this text marks the start of
    // a new section. Keep new rows beside their siblings.
    const char* submodule;
    // Identifies a group only together with submodule: SHAPE occurs under each envelope and each
    // LFO.
    const char* group;
    // Nine slots, which only the oscillators' CHARACTER rows fill; the unused ones are null.
    const char* ids[9];
    // Nothing ties this to the list beside it. Five ids with a count of 4 would compile and lose
    // the last control, and a count of 6 would hand out a null id.
    int count;
};

// Must match the rows of kDetail; a surplus row would be zeroed, with null texts and a count of 0.
inline constexpr int kNumDetailRows = 73;
// The sum of all count fields, which the compiler does not check: 108 for the oscillators, then
// 16, 10, 76, 33 and 3 for the later modules, together 246.
inline constexpr int kNumDetailControls = 246;

// Rows follow the order of kModules. ENV 1 has only a SHAPE row, whereas ENV 2 to 4 also have
// STAGES; ampAttack to ampRelease are rows of kFront. Moving a control between the pages means
// taking its id out of one table, adding it to the other, and correcting the row's count and both
// totals.
inline constexpr DetailRow kDetail[kNumDetailRows] = {
    { "01 OSC", "OSC 1", "ENGINE - SUB", { "osc1PW", "osc1SubOn", "osc1SubLevel", "osc1SubOct", "osc1SubShape" }, 5 },
    { "01 OSC", "OSC 1", "ENGINE - ADD", { "osc1Width", "osc1Tilt", "osc1Stretch" }, 3 },
    { "01 OSC", "OSC 1", "ENGINE - WAVETABLE", { "osc1Interp" }, 1 },
    { "01 OSC", "OSC 1", "INTERACTION", { "osc1FMSrc", "osc1FMDepth", "osc1SyncSrc", "osc1RingSrc", "osc1PWMSrc", "osc1PWMDepth" }, 6 },
    { "01 OSC", "OSC 1", "CHARACTER", { "osc1Warmth", "osc1Drift", "osc1Tone", "osc1DriveAmt", "osc1DriveType", "osc1NoiseClr", "osc1ShpMorph", "osc1MorphMode", "osc1ModeMrph" }, 9 },
    { "01 OSC", "OSC 1", "STEREO / UNISON", { "osc1Pan", "osc1StereoW", "osc1UniCount", "osc1UniDetune", "osc1UniBlend" }, 5 },
    { "01 OSC", "OSC 1", "PITCH / ARTICULATION", { "osc1KeyTrack", "osc1PitchAmt", "osc1PitchAtk", "osc1PitchDec", "osc1PhaseRst", "osc1Instab", "osc1VelSens" }, 7 },
    { "01 OSC", "OSC 2", "ENGINE - SUB", { "osc2PW", "osc2SubOn", "osc2SubLevel", "osc2SubOct", "osc2SubShape" }, 5 },
    { "01 OSC", "OSC 2", "ENGINE - ADD", { "osc2Width", "osc2Tilt", "osc2Stretch" }, 3 },
    { "01 OSC", "OSC 2", "ENGINE - WAVETABLE", { "osc2Interp" }, 1 },
    { "01 OSC", "OSC 2", "INTERACTION", { "osc2FMSrc", "osc2FMDepth", "osc2SyncSrc", "osc2RingSrc", "osc2PWMSrc", "osc2PWMDepth" }, 6 },
    { "01 OSC", "OSC 2", "CHARACTER", { "osc2Warmth", "osc2Drift", "osc2Tone", "osc2DriveAmt", "osc2DriveType", "osc2NoiseClr", "osc2ShpMorph", "osc2MorphMode", "osc2ModeMrph" }, 9 },
    { "01 OSC", "OSC 2", "STEREO / UNISON", { "osc2Pan", "osc2StereoW", "osc2UniCount", "osc2UniDetune", "osc2UniBlend" }, 5 },
    { "01 OSC", "OSC 2", "PITCH / ARTICULATION", { "osc2KeyTrack", "osc2PitchAmt", "osc2PitchAtk", "osc2PitchDec", "osc2PhaseRst", "osc2Instab", "osc2VelSens" }, 7 },
    { "01 OSC", "OSC 3", "ENGINE - SUB", { "osc3PW", "osc3SubOn", "osc3SubLevel", "osc3SubOct", "osc3SubShape" }, 5 },
    { "01 OSC", "OSC 3", "ENGINE - ADD", { "osc3Width", "osc3Tilt", "osc3Stretch" }, 3 },
    { "01 OSC", "OSC 3", "ENGINE - WAVETABLE", { "osc3Interp" }, 1 },
    { "01 OSC", "OSC 3", "INTERACTION", { "osc3FMSrc", "osc3FMDepth", "osc3SyncSrc", "osc3RingSrc", "osc3PWMSrc", "osc3PWMDepth" }, 6 },
    { "01 OSC", "OSC 3", "CHARACTER", { "osc3Warmth", "osc3Drift", "osc3Tone", "osc3DriveAmt", "osc3DriveType", "osc3NoiseClr", "osc3ShpMorph", "osc3MorphMode", "osc3ModeMrph" }, 9 },
    { "01 OSC", "OSC 3", "STEREO / UNISON", { "osc3Pan", "osc3StereoW", "osc3UniCount", "osc3UniDetune", "osc3UniBlend" }, 5 },
    { "01 OSC", "OSC 3", "PITCH / ARTICULATION", { "osc3KeyTrack", "osc3PitchAmt", "osc3PitchAtk", "osc3PitchDec", "osc3PhaseRst", "osc3Instab", "osc3VelSens" }, 7 },
    { "02 WF", "WF A", "FOLD", { "wfAShape", "wfAMultiples", "wfAHarmonics", "wfABend" }, 4 },
    { "02 WF", "WF A", "OUTPUT", { "wfAFoldLevel", "wfAOutputLPF" }, 2 },
    { "02 WF", "WF A", "VARIANT", { "wfAStrike", "wfASubVariant" }, 2 },
    { "02 WF", "WF B", "FOLD", { "wfBShape", "wfBMultiples", "wfBHarmonics", "wfBBend" }, 4 },
    { "02 WF", "WF B", "OUTPUT", { "wfBFoldLevel", "wfBOutputLPF" }, 2 },
    { "02 WF", "WF B", "VARIANT", { "wfBStrike", "wfBSubVariant" }, 2 },
    { "03 FILTER", "FLT A", "TRACKING / FM", { "fltAKeyTrack", "fltACutoffFM" }, 2 },
    { "03 FILTER", "FLT A", "CIRCUIT", { "fltACharacter", "fltABias", "fltAPreFilter" }, 3 },
    { "03 FILTER", "FLT B", "TRACKING / FM", { "fltBKeyTrack", "fltBCutoffFM" }, 2 },
    { "03 FILTER", "FLT B", "CIRCUIT", { "fltBCharacter", "fltBBias", "fltBPreFilter" }, 3 },
    { "04 VCA / ENV / LFO", "ENV 1", "SHAPE", { "env1Curve", "env1Mode" }, 2 },
    { "04 VCA / ENV / LFO", "ENV 2", "STAGES", { "env2Attack", "env2Decay", "env2Sustain", "env2Release" }, 4 },
    { "04 VCA / ENV / LFO", "ENV 2", "SHAPE", { "env2Curve", "env2Mode" }, 2 },
    { "04 VCA / ENV / LFO", "ENV 3", "STAGES", { "env3Attack", "env3Decay", "env3Sustain", "env3Release" }, 4 },
    { "04 VCA / ENV / LFO", "ENV 3", "SHAPE", { "env3Curve", "env3Mode" }, 2 },
    { "04 VCA / ENV / LFO", "ENV 4", "STAGES", { "env4Attack", "env4Decay", "env4Sustain", "env4Release" }, 4 },
    { "04 VCA / ENV / LFO", "ENV 4", "SHAPE", { "env4Curve", "env4Mode" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 1", "TIMING", { "lfo1Mode", "lfo1Rate", "lfo1Division" }, 3 },
    { "04 VCA / ENV / LFO", "LFO 1", "SHAPE", { "lfo1Shape", "lfo1Depth" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 1", "PHASE", { "lfo1Phase", "lfo1Retrig" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 2", "TIMING", { "lfo2Mode", "lfo2Rate", "lfo2Division" }, 3 },
    { "04 VCA / ENV / LFO", "LFO 2", "SHAPE", { "lfo2Shape", "lfo2Depth" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 2", "PHASE", { "lfo2Phase", "lfo2Retrig" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 3", "TIMING", { "lfo3Mode", "lfo3Rate", "lfo3Division" }, 3 },
    { "04 VCA / ENV / LFO", "LFO 3", "SHAPE", { "lfo3Shape", "lfo3Depth" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 3", "PHASE", { "lfo3Phase", "lfo3Retrig" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 4", "TIMING", { "lfo4Mode", "lfo4Rate", "lfo4Division" }, 3 },
    { "04 VCA / ENV / LFO", "LFO 4", "SHAPE", { "lfo4Shape", "lfo4Depth" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 4", "PHASE", { "lfo4Phase", "lfo4Retrig" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 5", "TIMING", { "lfo5Mode", "lfo5Rate", "lfo5Division" }, 3 },
    { "04 VCA / ENV / LFO", "LFO 5", "SHAPE", { "lfo5Shape", "lfo5Depth" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 5", "PHASE", { "lfo5Phase", "lfo5Retrig" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 6", "TIMING", { "lfo6Mode", "lfo6Rate", "lfo6Division" }, 3 },
    { "04 VCA / ENV / LFO", "LFO 6", "SHAPE", { "lfo6Shape", "lfo6Depth" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 6", "PHASE", { "lfo6Phase", "lfo6Retrig" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 7", "TIMING", { "lfo7Mode", "lfo7Rate", "lfo7Division" }, 3 },
    { "04 VCA / ENV / LFO", "LFO 7", "SHAPE", { "lfo7Shape", "lfo7Depth" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 7", "PHASE", { "lfo7Phase", "lfo7Retrig" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 8", "TIMING", { "lfo8Mode", "lfo8Rate", "lfo8Division" }, 3 },
    { "04 VCA / ENV / LFO", "LFO 8", "SHAPE", { "lfo8Shape", "lfo8Depth" }, 2 },
    { "04 VCA / ENV / LFO", "LFO 8", "PHASE", { "lfo8Phase", "lfo8Retrig" }, 2 },
    { "05 FX", "DELAY", "MODULATION", { "fxDelayModDepth", "fxDelayModRate" }, 2 },
    { "05 FX", "DELAY", "TAPS", { "fxDelayTap1Level", "fxDelayTap2Level", "fxDelayStereoOffset", "fxDelayHeadMode" }, 4 },
    { "05 FX", "DELAY", "CHARACTER", { "fxDelayFeedbackTone", "fxDelayClockNoise", "fxDelayCompandAmount", "fxDelayBBDDrive" }, 4 },
    { "05 FX", "DELAY", "BEHAVIOUR", { "fxDelayDucking", "fxDelayOscillate", "fxDelayOscillateGain" }, 3 },
    { "05 FX", "REVERB", "CHARACTER", { "fxReverbDiffusion", "fxReverbDrive", "fxReverbMod" }, 3 },
    { "05 FX", "TUBE", "VALVE", { "fxTubeType", "fxTubeSag" }, 2 },
    { "05 FX", "TONE STACK", "STACK", { "fxToneStackBypass", "fxToneStackStyle", "fxToneStackBass", "fxToneStackMid", "fxToneStackTreble" }, 5 },
    { "05 FX", "CAB", "CABINET", { "fxCabBypass", "fxCabStyle" }, 2 },
    { "05 FX", "TAPE", "MOTION", { "fxTapeWowDepth", "fxTapeWowRate", "fxTapeFlutterDepth", "fxTapeFlutterRate" }, 4 },
    { "05 FX", "TAPE", "MEDIUM", { "fxTapeFormulation", "fxTapeBias", "fxTapeHeadBump", "fxTapeHiss" }, 4 },
    { "06 OUT", "OUTPUT", "ARTICULATION", { "notePriority", "retrigger", "glideCurve" }, 3 },
};

} // namespace osmerin::production
