/*
 * Checks that the pointer fields in the engine and in the two effect chains lead to the live
 * values of the right parameters. The engine's fields are flattened into pairs of pointer and
 * identifier, and a pointer is turned back into a parameter index by its distance from the start
 * of the snapshot's live values. That index is then compared with the one the parameter itself
 * reports. Other tests change parameters the way a host does and read them back through the bound
 * fields, or compare a new processor's values with the defaults.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// Every engine pointer field with the identifier it must be bound to.
std::vector<std::pair<LivePtr, juce::String>> engineFields(OsmerinEngine& e)
{
    std::vector<std::pair<LivePtr, juce::String>> f;
    // Each table row gives a member pointer and a suffix; the identifier is prefix plus suffix, so
    // "Coarse" under "osc2" becomes "osc2Coarse".
    auto addRecord = [&f](auto& record, const juce::String& prefix, const auto& table) {
        for (const auto& field : table)
            f.emplace_back(record.*(field.member), prefix + field.suffix);
    };
    // Identifiers count from 1 while the arrays count from 0.
    for (int n = 0; n < 3; ++n)
    {
        addRecord(e.oscSlotParams[static_cast<size_t>(n)], "osc" + juce::String(n + 1), kOscSlotFields);
        f.emplace_back(e.oscPhaseRst[n], "osc" + juce::String(n + 1) + "PhaseRst");
    }
    addRecord(e.waveFolderParams[0], "wfA", kWaveFolderFields);
    addRecord(e.waveFolderParams[1], "wfB", kWaveFolderFields);
    addRecord(e.filterParams[0], "fltA", kFilterFields);
    addRecord(e.filterParams[1], "fltB", kFilterFields);
    // The envelope records begin at "env2", so envParams[2] belongs to "env4"; the two "env1"
    // fields are among the singles below.
    for (int n = 0; n < 3; ++n)
        addRecord(e.envParams[n], "env" + juce::String(n + 2), kEnvFields);
    for (int n = 0; n < 24; ++n)
        addRecord(e.modSlotParams[n], "matSlot" + juce::String(n + 1), kModSlotFields);
    for (int n = 0; n < 8; ++n)
        addRecord(e.lfoParams[n], "lfo" + juce::String(n + 1), kLfoFields);
    // Fields outside the records have no table here, so a new one must be added by hand and the
    // expected total raised with it.
    const std::pair<LivePtr, const char*> singles[] {
        { e.ampAttack, "ampAttack" },         { e.ampDecay, "ampDecay" },           { e.ampSustain, "ampSustain" },
        { e.ampRelease, "ampRelease" },       { e.voiceMode, "voiceMode" },         { e.voices, "voices" },
        { e.notePriority, "notePriority" },   { e.retrigger, "retrigger" },         { e.unisonMode, "unisonMode" },
        { e.glideTime, "glideTime" },         { e.glideMode, "glideMode" },         { e.glideCurve, "glideCurve" },
        { e.voiceSumLevel, "voiceSumLevel" }, { e.voiceSumWidth, "voiceSumWidth" }, { e.env1Mode, "env1Mode" },
        { e.env1Curve, "env1Curve" },         { e.interFilterSat, "interFilterSat" }, { e.analogDrive, "analogDrive" },
        { e.noiseFloor, "noiseFloor" },
    };
    for (const auto& s : singles)
        f.emplace_back(s.first, s.second);
    return f;
}

// Gives -1 for null, which matches no parameter index. A pointer that is not null must lie inside
// liveValues, or the subtraction has no meaning.
int indexOf(OsmerinProcessor& p, LivePtr ptr)
{
    return ptr == nullptr ? -1 : static_cast<int>(ptr - &p.snapshot.liveValues[0]);
}
} // namespace

TEST(EngineBinding, EveryFieldPointsAtItsOwnParameter)
{
    auto p = std::make_unique<OsmerinProcessor>();
    const auto fields = engineFields(p->engine);
    ASSERT_EQ(fields.size(), 348u);

    std::set<LivePtr> distinct;
    for (const auto& [ptr, id] : fields)
    {
        auto* parameter = p->parameters.getParameter(id);
        ASSERT_NE(parameter, nullptr) << id;
        EXPECT_EQ(indexOf(*p, ptr), parameter->getParameterIndex()) << id;
        distinct.insert(ptr);
    }
    // 348 different pointers for 348 identifiers: no two fields share a value.
    EXPECT_EQ(distinct.size(), 348u);

    // Together with "masterGain" and the 52 effect parameters, that is every parameter.
    EXPECT_EQ(indexOf(*p, p->masterGainValue), 135);
    // Indices 144 to 195 are the 52 effect parameters, which the engine must not hold; 348 + 1 +
    // 52 gives 401.
    for (int k = 144; k <= 195; ++k)
        EXPECT_EQ(distinct.count(&p->snapshot.liveValues[k]), 0u) << "effect index " << k;
    EXPECT_EQ(distinct.count(p->masterGainValue), 0u);

    // Fixed numbers pin the parameter order itself. Reordering the parameters could keep the loop
    // above passing, since both sides would move together, but would fail here.
    EXPECT_EQ(indexOf(*p, p->engine.oscSlotParams[0].mode), 0);
    EXPECT_EQ(indexOf(*p, p->engine.ampAttack), 129);
    EXPECT_EQ(indexOf(*p, p->engine.noiseFloor), 245);
}

TEST(EngineBinding, HostChangesAreSeenThroughTheRecords)
{
    auto p = std::make_unique<OsmerinProcessor>();
    struct Case
    {
        const char* id;
        float value;
        LivePtr field;
    };
    const Case cases[] {
        { "osc2Coarse", 7.0f, p->engine.oscSlotParams[1].coarse },
        { "lfo8Division", 12.0f, p->engine.lfoParams[7].division },
        { "matSlot17Dpt", -0.25f, p->engine.modSlotParams[16].dpt },
        { "env4Release", 2.5f, p->engine.envParams[2].release },
        { "fltBKeyTrack", 0.5f, p->engine.filterParams[1].keyTrack },
    };
    for (const auto& c : cases)
    {
        auto* parameter = p->parameters.getParameter(c.id);
        // The host call takes a value from 0 to 1, hence the conversion. No audio block runs
        // before the check, so the new value must have arrived by the time the call returns.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(c.value));
        EXPECT_FLOAT_EQ(c.field->load(), c.value) << c.id;
    }
}

TEST(SnapshotWithCatalogue, FreshValuesAreTheDefaults)
{
    auto p = std::make_unique<OsmerinProcessor>();
    const auto& s = p->snapshot;
    EXPECT_EQ(s.parameterCount, 401);
    EXPECT_EQ(s.unboundCount, 0);
    EXPECT_EQ(s.duplicateCount, 0);
    for (int k = 0; k < 401; ++k)
    {
        auto* parameter = p->getParameters()[k];
        // The conversion from the 0 to 1 range belongs to the ranged type, not to the base type
        // the processor's list holds.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(s.liveValues[k].load(), ranged->convertFrom0to1(ranged->getDefaultValue())) << k;
        EXPECT_EQ(s.stamps[k].load(), 0u) << k;
    }
    EXPECT_EQ(p->snapshot.getLiveValuePointer("fltACutoff")->load(), 20000.0f);
    EXPECT_EQ(p->snapshot.getLiveValuePointer("voices")->load(), 6.0f);
    EXPECT_EQ(p->snapshot.getLiveValuePointer("masterGain"), &p->snapshot.liveValues[135]);
    // Lookup is case sensitive, and an unknown identifier gives null.
    EXPECT_EQ(p->snapshot.getLiveValuePointer("MasterGain"), nullptr);
}

TEST(EffectsBinding, BothChainsShareOnePointerPerEffectParameter)
{
    auto p = std::make_unique<OsmerinProcessor>();
    std::set<LivePtr> distinct;
    for (size_t k = 0; k < osmerin::dsp::kMasterEffectsParams.size(); ++k)
    {
        const auto& info = osmerin::dsp::kMasterEffectsParams[k];
        auto* first = p->effectsChains[0].parameters.*(info.field);
        EXPECT_EQ(first, p->effectsChains[1].parameters.*(info.field)) << info.identifier;
        // Entry k of the effect table must be parameter 144 + k, so the table and the parameter
        // list have to keep the same order.
        EXPECT_EQ(indexOf(*p, first), 144 + static_cast<int>(k)) << info.identifier;
        distinct.insert(first);
    }
    EXPECT_EQ(distinct.size(), 52u);

    auto* mix = p->parameters.getParameter("fxReverbMix");
    // One change must show in both chains, whichever of them is active.
    mix->setValueNotifyingHost(mix->convertTo0to1(0.6f));
    EXPECT_FLOAT_EQ(p->effectsChains[0].parameters.fxReverbMix->load(), 0.6f);
    EXPECT_FLOAT_EQ(p->effectsChains[1].parameters.fxReverbMix->load(), 0.6f);
}
