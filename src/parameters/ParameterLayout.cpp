/*
 * Turns the row tables into the JUCE parameter layout that the host sees. createParameterLayout
 * walks the modules in a fixed order; for each one addGroup runs a filler, the filler passes rows
 * and text prefixes to addRows, and createParameter builds the JUCE object that the row's kind
 * calls for. Modulation routes bypass addRows because their defaults come from a second table. The
 * order of these calls decides the parameter indices, so moving a group or a row shifts everything
 * behind it.
 */
#include "parameters/ParameterLayout.h"

#include <cmath>
#include <span>

using osmerin::parameters::ParameterRow;

namespace
{

using Group = juce::AudioProcessorParameterGroup;
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

// JUCE uses this hint to keep Audio Unit parameter order stable when later releases add
// parameters; createParameter attaches it to each identifier.
constexpr int kVersionHint = 1;
constexpr int kNumOscSlots = 3;
constexpr int kNumLfos = 8;
constexpr int kFirstModEnvelope = 2;
constexpr int kLastModEnvelope = 4;
const char* const kSeparator = "|";

// juce::String's plain const char* constructor expects ASCII, so table texts are decoded
// explicitly to let names hold other characters.
juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

// Takes the default from the row itself; a caller that needs another default calls createParameter
// directly, as addMatrixParams does.
void addRows(Group& group, std::span<const ParameterRow> rows, const juce::String& idPrefix = {},
             const juce::String& namePrefix = {})
{
    for (const auto& row : rows)
        group.addChild(osmerin::parameters::createParameter(row, idPrefix, namePrefix, row.defaultValue));
}

// Views the single row as a span of length one, so single parameters and tables share one path.
void addRow(Group& group, const ParameterRow& row, const juce::String& idPrefix = {},
            const juce::String& namePrefix = {})
{
    addRows(group, std::span(&row, 1), idPrefix, namePrefix);
}

// Each group is filled completely before it joins the layout, so a group's
// parameters take consecutive indices.
template <typename Fill>
void addGroup(Layout& layout, const juce::String& id, const juce::String& name, Fill&& fill)
{
    auto group = std::make_unique<Group>(id, name, kSeparator);
    // The filler runs before addGroup returns, so a lambda may capture the caller's locals by
    // reference. After the move below, the layout owns the group.
    fill(*group);
    layout.add(std::move(group));
}

juce::String oscIdPrefix(int slot)
{
    return "osc" + juce::String(slot);
}

juce::String oscNamePrefix(int slot)
{
    return "Osc " + juce::String(slot) + " ";
}

} // namespace

namespace osmerin::parameters
{

// Clamps first, then rounds to the nearest grid point counted from start. With -1..1, a depth of
// 0.253 gives floor(125.3 + 0.5) = 125 steps, which is 0.25.
float snapMatrixDepth(float start, float end, float depth)
{
    constexpr float kStep = 0.01f;
    constexpr float kHalf = 0.5f;
    constexpr float kZeroBand = 0.005f;

    if (depth >= end)
        return end;
    if (depth <= start)
        return start;

    const float snapped = std::floor((depth - start) / kStep + kHalf) * kStep + start;
    // Rounding up close to the top can reach or pass end: 0.997 rounds to step 200, which is 1.
    if (end <= snapped)
        return end;
    // The grid runs from -1, so its middle point lands a few ulps off zero;
    // a route at rest must read exactly 0.
    if (std::abs(snapped) < kZeroBand)
        return 0.0f;
    return snapped;
}

std::unique_ptr<juce::RangedAudioParameter> createParameter(const ParameterRow& row,
                                                            const juce::String& idPrefix,
                                                            const juce::String& namePrefix,
                                                            float defaultValue)
{
    const juce::ParameterID id { idPrefix + utf8(row.idSuffix), kVersionHint };
    const auto name = namePrefix + utf8(row.nameSuffix);

    switch (row.kind)
    {
        case Kind::Float:
        {
            juce::NormalisableRange<float> range(row.start, row.end, row.interval, row.skew);
            // A non-zero centre replaces the skew given to the constructor above.
            if (row.skewCentre != 0.0f)
                range.setSkewForCentre(row.skewCentre);
            return std::make_unique<juce::AudioParameterFloat>(
                id, name, range, defaultValue,
                juce::AudioParameterFloatAttributes().withAutomatable(row.automatable));
        }
        case Kind::Depth:
            // The row's start, end, interval and skew are not read here; the grid and the exact
            // zero come from matrixDepthRange().
            return std::make_unique<juce::AudioParameterFloat>(
                id, name, matrixDepthRange(), defaultValue,
                juce::AudioParameterFloatAttributes().withAutomatable(row.automatable));
        case Kind::Choice:
        {
            juce::StringArray labels;
            for (const char* label : row.choices)
                labels.add(utf8(label));
            // The default travels as a float for all kinds, so a label index is rounded back to an
            // integer here.
            return std::make_unique<juce::AudioParameterChoice>(
                id, name, labels, juce::roundToInt(defaultValue),
                juce::AudioParameterChoiceAttributes().withAutomatable(row.automatable));
        }
        case Kind::Switch:
            return std::make_unique<juce::AudioParameterBool>(
                id, name, defaultValue >= 0.5f,
                juce::AudioParameterBoolAttributes().withAutomatable(row.automatable));
        case Kind::Int:
            return std::make_unique<juce::AudioParameterInt>(
                id, name, juce::roundToInt(row.start), juce::roundToInt(row.end), juce::roundToInt(defaultValue),
                juce::AudioParameterIntAttributes().withAutomatable(row.automatable));
    }
    // Reached only when kind holds a value outside the enum; a new enumerator needs its own case
    // above.
    jassertfalse;
    return nullptr;
}

} // namespace osmerin::parameters

juce::NormalisableRange<float> matrixDepthRange()
{
    // The functions are, in order, proportion to depth, depth to proportion, and snap. Depth 0
    // sits at proportion 0.5, and depth 0.5 at 0.75.
    return { -1.0f, 1.0f,
             [](float start, float end, float proportion) { return start + (end - start) * proportion; },
             [](float start, float end, float depth) { return (depth - start) / (end - start); },
             osmerin::parameters::snapMatrixDepth };
}

void addOscSlotParams(Group& group, int slot)
{
    addRows(group, osmerin::parameters::kOscSlotRows, oscIdPrefix(slot), oscNamePrefix(slot));
}

void addOscNoiseColorParam(Group& group, int slot)
{
    addRow(group, osmerin::parameters::kOscNoiseColorRow, oscIdPrefix(slot), oscNamePrefix(slot));
}

void addOscVelSensParam(Group& group, int slot)
{
    addRow(group, osmerin::parameters::kOscVelSensRow, oscIdPrefix(slot), oscNamePrefix(slot));
}

void addWavefolderParams(Group& group, const juce::String& idPrefix, const juce::String& namePrefix)
{
    addRows(group, osmerin::parameters::kWavefolderRows, idPrefix, namePrefix);
}

void addFilterParams(Group& group, const juce::String& idPrefix, const juce::String& namePrefix)
{
    addRows(group, osmerin::parameters::kFilterRows, idPrefix, namePrefix);
}

void addLfoParams(Group& group, int lfo)
{
    addRows(group, osmerin::parameters::kLfoRows, "lfo" + juce::String(lfo), "LFO " + juce::String(lfo) + " ");
}

void addMatrixParams(Group& group)
{
    using namespace osmerin::parameters;

    for (int route = 1; route <= kNumRoutes; ++route)
    {
        const auto& defaults = kDefaultRoutes[static_cast<std::size_t>(route - 1)];
        // The values must stand in the order of kMatrixRouteRows: source, target, depth. Route 3
        // gives 5, 1 and 1.0, so "matSlot3Src" starts at label 5, "LFO 1".
        const std::array<float, kMatrixRouteRows.size()> defaultValues {
            static_cast<float>(defaults.source), static_cast<float>(defaults.target), defaults.depth
        };
        const auto idPrefix = "matSlot" + juce::String(route);
        const auto namePrefix = "Mod Slot " + juce::String(route) + " ";

        for (std::size_t i = 0; i < kMatrixRouteRows.size(); ++i)
            group.addChild(createParameter(kMatrixRouteRows[i], idPrefix, namePrefix, defaultValues[i]));
    }
}

Layout createParameterLayout()
{
    using namespace osmerin::parameters;

    // Indices run: oscillators 0..128, amp envelope 129..134, master 135..143, effects 144..195,
    // wavefolders 196..221, filters 222..243, routing 244, noise 245..248, VCA 249..253, envelopes
    // 254..271, LFOs 272..327, matrix 328..399, voices 400.
    Layout layout;

    for (int slot = 1; slot <= kNumOscSlots; ++slot)
        addGroup(layout, "osc" + juce::String(slot), "OSC " + juce::String(slot),
                 [slot](Group& g) { addOscSlotParams(g, slot); });

    addGroup(layout, "env1", "ENV 1 (Amp)", [](Group& g) { addRows(g, kAmpEnvelopeRows); });
    addGroup(layout, "master", "Master", [](Group& g) { addRows(g, kMasterRows); });
    addGroup(layout, "fx_week6", "Effects", [](Group& g) { addRows(g, kEffectsRows); });

    addGroup(layout, "wf_a", "WF A", [](Group& g) { addWavefolderParams(g, "wfA", "WF-A "); });
    addGroup(layout, "wf_b", "WF B", [](Group& g) { addWavefolderParams(g, "wfB", "WF-B "); });
    addGroup(layout, "flt_a", "FLT A", [](Group& g) { addFilterParams(g, "fltA", "FLT-A "); });
    addGroup(layout, "flt_b", "FLT B", [](Group& g) { addFilterParams(g, "fltB", "FLT-B "); });

    addGroup(layout, "routing", "Routing", [](Group& g) { addRow(g, kInterFilterSatRow); });

    // The per-slot colours follow the noise floor here instead of joining the slots' own groups,
    // so slot n has index 245 + n.
    addGroup(layout, "noise", "Noise", [](Group& g) {
        addRow(g, kNoiseFloorRow);
        for (int slot = 1; slot <= kNumOscSlots; ++slot)
            addOscNoiseColorParam(g, slot);
    });

    addGroup(layout, "vca", "VCA", [](Group& g) {
        addRows(g, kVoiceSumRows);
        for (int slot = 1; slot <= kNumOscSlots; ++slot)
            addOscVelSensParam(g, slot);
    });

    // Envelope 1 was added earlier from kAmpEnvelopeRows, whose identifiers do not follow the
    // "env" + n pattern.
    for (int env = kFirstModEnvelope; env <= kLastModEnvelope; ++env)
    {
        const auto number = juce::String(env);
        addGroup(layout, "env" + number, "ENV " + number,
                 [&number](Group& g) { addRows(g, kModEnvelopeRows, "env" + number, "ENV " + number + " "); });
    }

    for (int lfo = 1; lfo <= kNumLfos; ++lfo)
        addGroup(layout, "lfo" + juce::String(lfo), "LFO " + juce::String(lfo),
                 [lfo](Group& g) { addLfoParams(g, lfo); });

    addGroup(layout, "modmatrix", "Mod Matrix", [](Group& g) { addMatrixParams(g); });
    addGroup(layout, "voices", "Voices", [](Group& g) { addRow(g, kVoicesRow); });

    return layout;
}
