/*
 * Checks the plug-in's parameter tree as a host would see it: order, identifiers, groups, ranges,
 * defaults and the mapping between normalised and real values. A tab-separated table supplies the
 * expected row for each index, while later tests repeat key facts in the code itself, so a wrong
 * table alone cannot hide a shifted index. Tests built on the fixture share one processor, reach
 * parameters through its lookup helper and only read from it. The closing test builds two
 * processors of its own because it changes a value.
 */
#include "parameters/ParameterLayout.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

// One line of data/parameters.tsv, the catalogue as it must appear to a host.
struct GoldenRow
{
    int index = 0;
    // Numbers stay as text because their reading depends on cls: skew may be a plain number or
    // "centre " plus a value, and defaultValue is compared as a float or parsed as a choice index.
    std::string id, name, cls, start, end, interval, skew, defaultValue, choices;
    bool automatable = true;
    std::string group;
};

// Empty cells are kept so that column positions hold: "a\t\tb" gives "a", "" and "b". An empty
// line gives no cells at all.
std::vector<std::string> splitTabs(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, '\t'))
        cells.push_back(cell);
    // getline reports no final cell when nothing follows the last tab, so "a\tb\t" would come back
    // as two cells instead of three. This restores the empty one.
    if (!line.empty() && line.back() == '\t')
        cells.emplace_back();
    return cells;
}

// A file that cannot be opened produces an empty vector rather than an error here; the row count
// assertion in the caller turns that into a failure.
std::vector<GoldenRow> loadGoldenTable()
{
    std::ifstream in(OSMERIN_TEST_DATA_DIR "/parameters.tsv");
    std::vector<GoldenRow> rows;
    std::string line;
    std::getline(in, line); // header
    while (std::getline(in, line))
    {
        const auto c = splitTabs(line);
        if (c.size() != 12)
        {
            // A non-fatal failure lets the loop go on and name each bad line in one run. The
            // dropped row also leaves the table short for the caller's count check.
            ADD_FAILURE() << "malformed golden line: " << line;
            continue;
        }
        // Cells fill GoldenRow in declaration order, so the columns of the table and the members
        // of the struct must be reordered together. Only the text "1" counts as automatable, and
        // std::stoi throws if the index is not a number.
        rows.push_back({ std::stoi(c[0]), c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10] == "1",
                         c[11] });
    }
    return rows;
}

// Text that holds no number, including an empty cell, reads as 0.
float toFloat(const std::string& text)
{
    return std::strtof(text.c_str(), nullptr);
}

class ParameterCatalogue : public ::testing::Test
{
protected:
    // Built once for the whole suite, so a value changed by one test would be visible to those
    // that run after it.
    static void SetUpTestSuite() { processor = std::make_unique<OsmerinProcessor>(); }
    static void TearDownTestSuite() { processor.reset(); }

    // Throws on an unknown identifier because gtest's ASSERT macros need a function returning
    // void; the exception ends the calling test. The reference belongs to the shared processor and
    // must not outlive the suite.
    static juce::RangedAudioParameter& param(const char* id)
    {
        auto* p = processor->parameters.getParameter(id);
        if (p == nullptr)
            throw std::runtime_error(std::string("missing parameter ") + id);
        return *p;
    }

    static inline std::unique_ptr<OsmerinProcessor> processor;
};

TEST_F(ParameterCatalogue, TreeMatchesGoldenTableRowByRow)
{
    const auto golden = loadGoldenTable();
    const auto& params = processor->getParameters();
    ASSERT_EQ(golden.size(), 401u);
    ASSERT_EQ(params.size(), 401);

    // Maps each parameter to its top-level group, looking through nested groups as well. A
    // parameter outside every group gets an empty string from the later lookup, which does not
    // match a named group.
    std::map<const juce::AudioProcessorParameter*, juce::String> groupOf;
    for (const auto* group : processor->getParameterTree().getSubgroups(false))
        for (const auto* p : group->getParameters(true))
            groupOf[p] = group->getID();

    std::set<std::string> ids;
    for (const auto& row : golden)
    {
        SCOPED_TRACE("index " + std::to_string(row.index) + " " + row.id);
        // These bounds are fatal because the index is used to fetch the parameter just below.
        ASSERT_GE(row.index, 0);
        ASSERT_LT(row.index, params.size());
        EXPECT_TRUE(ids.insert(row.id).second) << "duplicate identifier in the table";

        auto* p = params[row.index];
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(p->getParameterIndex(), row.index);
        EXPECT_EQ(ranged->getParameterID(), juce::String(row.id));
        EXPECT_EQ(ranged->getVersionHint(), 1);
        // The length limit of 1024 leaves room for the full name, so that a shortened form is not
        // what gets compared.
        EXPECT_EQ(p->getName(1024), juce::String::fromUTF8(row.name.c_str()));
        EXPECT_EQ(groupOf[p], juce::String(row.group));
        EXPECT_EQ(p->isAutomatable(), row.automatable);
        EXPECT_TRUE(p->getLabel().isEmpty());
        EXPECT_EQ(p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FALSE(p->isMetaParameter());
        EXPECT_FALSE(p->isOrientationInverted());

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, toFloat(row.start));
        EXPECT_FLOAT_EQ(range.end, toFloat(row.end));

        // The value a fresh tree hands to every reader.
        const float live = processor->parameters.getRawParameterValue(row.id)->load();

        if (row.cls == "Float")
        {
            EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(p), nullptr) << "class";
            EXPECT_FLOAT_EQ(range.interval, toFloat(row.interval));
            EXPECT_FALSE(range.symmetricSkew);
            // "centre " is seven characters, so "centre 2.077" leaves 2.077. That form is checked
            // by what the range returns at position 0.5, not by the skew number derived from it.
            if (row.skew.rfind("centre ", 0) == 0)
                EXPECT_NEAR(range.convertFrom0to1(0.5f), toFloat(row.skew.substr(7)), 1.0e-5f);
            else
                EXPECT_FLOAT_EQ(range.skew, toFloat(row.skew));
            // The tolerance grows with the span of the range, since rounding error in a skewed
            // mapping does too: 20 to 20000 allows about 0.2.
            EXPECT_NEAR(live, toFloat(row.defaultValue), 1.0e-5f * (range.end - range.start));
            EXPECT_TRUE(row.choices.empty());
        }
        else if (row.cls == "Choice")
        {
            auto* choice = dynamic_cast<juce::AudioParameterChoice*>(p);
            ASSERT_NE(choice, nullptr) << "class";
            // Comparing the joined list fixes the order of the choices as well as their wording,
            // and the order gives each index its meaning.
            EXPECT_EQ(choice->choices.joinIntoString("|"), juce::String::fromUTF8(row.choices.c_str()));
            EXPECT_EQ(live, toFloat(row.defaultValue));
            EXPECT_EQ(choice->getIndex(), std::stoi(row.defaultValue));
        }
        else if (row.cls == "Bool")
        {
            EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr) << "class";
            EXPECT_EQ(live, toFloat(row.defaultValue));
        }
        else if (row.cls == "Int")
        {
            EXPECT_NE(dynamic_cast<juce::AudioParameterInt*>(p), nullptr) << "class";
            EXPECT_FLOAT_EQ(range.interval, toFloat(row.interval));
            EXPECT_EQ(live, toFloat(row.defaultValue));
        }
        else
        {
            ADD_FAILURE() << "unknown class " << row.cls;
        }
    }
}

// Each group must hold an unbroken run of indices. The runs below join end to end from 0 to 400,
// so moving a parameter across a boundary breaks the count of a group.
TEST_F(ParameterCatalogue, TwentySixFlatGroupsInOrder)
{
    struct Case
    {
        const char* id;
        const char* name;
        int first, last;
    };
    const Case cases[] = {
        { "osc1", "OSC 1", 0, 42 },        { "osc2", "OSC 2", 43, 85 },       { "osc3", "OSC 3", 86, 128 },
        { "env1", "ENV 1 (Amp)", 129, 134 }, { "master", "Master", 135, 143 }, { "fx_week6", "Effects", 144, 195 },
        { "wf_a", "WF A", 196, 208 },      { "wf_b", "WF B", 209, 221 },      { "flt_a", "FLT A", 222, 232 },
        { "flt_b", "FLT B", 233, 243 },    { "routing", "Routing", 244, 244 }, { "noise", "Noise", 245, 248 },
        { "vca", "VCA", 249, 253 },        { "env2", "ENV 2", 254, 259 },     { "env3", "ENV 3", 260, 265 },
        { "env4", "ENV 4", 266, 271 },     { "lfo1", "LFO 1", 272, 278 },     { "lfo2", "LFO 2", 279, 285 },
        { "lfo3", "LFO 3", 286, 292 },     { "lfo4", "LFO 4", 293, 299 },     { "lfo5", "LFO 5", 300, 306 },
        { "lfo6", "LFO 6", 307, 313 },     { "lfo7", "LFO 7", 314, 320 },     { "lfo8", "LFO 8", 321, 327 },
        { "modmatrix", "Mod Matrix", 328, 399 }, { "voices", "Voices", 400, 400 },
    };

    const auto& tree = processor->getParameterTree();
    EXPECT_TRUE(tree.getParameters(false).isEmpty()) << "parameter outside a group";
    const auto groups = tree.getSubgroups(false);
    // Fatal, because the loop uses the same counter to index the fixed table of 26 cases.
    ASSERT_EQ(groups.size(), 26);

    for (int g = 0; g < groups.size(); ++g)
    {
        const auto& c = cases[g];
        const auto* group = groups[g];
        SCOPED_TRACE(std::string("group ") + c.id);
        EXPECT_EQ(group->getID(), juce::String(c.id));
        EXPECT_EQ(group->getName(), juce::String(c.name));
        EXPECT_EQ(group->getSeparator(), juce::String("|"));
        EXPECT_TRUE(group->getSubgroups(true).isEmpty());
        const auto members = group->getParameters(false);
        // Both ends are inclusive, hence the + 1: osc1 has 42 - 0 + 1 = 43 members and modmatrix
        // has 399 - 328 + 1 = 72.
        ASSERT_EQ(members.size(), c.last - c.first + 1);
        for (int i = 0; i < members.size(); ++i)
            EXPECT_EQ(members[i]->getParameterIndex(), c.first + i);
    }
}

// Many landmarks are the first or last parameter of a group. Inserting or removing one shifts each
// landmark after it, so the first failing line shows roughly where the change happened.
TEST_F(ParameterCatalogue, IndexLandmarks)
{
    struct Case
    {
        int index;
        const char* id;
    };
    const Case cases[] = {
        { 0, "osc1Mode" },          { 86, "osc3Mode" },           { 128, "osc3PitchDec" },
        { 129, "ampAttack" },       { 134, "env1Curve" },         { 135, "masterGain" },
        { 143, "unisonMode" },      { 144, "fxDelayBypass" },     { 195, "fxTapeFormulation" },
        { 196, "wfATopology" },     { 243, "fltBKeyTrack" },      { 244, "interFilterSat" },
        { 245, "noiseFloor" },      { 246, "osc1NoiseClr" },      { 249, "voiceSumLevel" },
        { 251, "osc1VelSens" },     { 253, "osc3VelSens" },       { 254, "env2Attack" },
        { 271, "env4Curve" },       { 272, "lfo1Rate" },          { 278, "lfo1Division" },
        { 321, "lfo8Rate" },        { 327, "lfo8Division" },      { 328, "matSlot1Src" },
        { 399, "matSlot24Dpt" },    { 400, "voices" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(param(c.id).getParameterIndex(), c.index) << c.id;
}

TEST_F(ParameterCatalogue, VoicesIsTheOnlyHiddenParameter)
{
    // The loop shows that no other parameter is hidden; the check after it shows that "voices"
    // really is. Either alone would leave a gap.
    for (const auto* p : processor->getParameters())
        if (!p->isAutomatable())
            EXPECT_EQ(dynamic_cast<const juce::RangedAudioParameter*>(p)->getParameterID(), "voices");

    auto& voices = param("voices");
    EXPECT_FALSE(voices.isAutomatable());
    ASSERT_EQ(voices.getNumSteps(), 12);
    // Twelve steps have eleven gaps, so position k / 11 lands on value k + 1: 0 gives 1, 5 / 11
    // gives 6 and 1 gives 12.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(voices.convertFrom0to1(static_cast<float>(k) / 11.0f), static_cast<float>(k + 1)) << "step " << k;
    EXPECT_EQ(voices.convertFrom0to1(voices.getDefaultValue()), 6.0f);
}

// What a reader sees for a normalised value: clamped, mapped and snapped.
TEST_F(ParameterCatalogue, NormalisedValuesMapToSnappedValues)
{
    struct Case
    {
        const char* id;
        float normalised;
        float expected;
        float tolerance;
    };
    // A tolerance of 0 asks for the exact float. The matrix depth rows follow -1 + 2p, so 0.25
    // gives -0.5. The reverb decay positions 0.25 and 0.75 return unsnapped in the next test,
    // which helps tell a wrong curve from a wrong grid.
    const Case cases[] = {
        { "osc1UniCount", 0.5f, 5.0f, 0.0f },       // 4.5 rounds up the step grid
        { "osc1UniCount", 0.25f, 3.0f, 0.0f },
        { "osc1FMDepth", 0.5f, 1.77f, 1.0e-5f },
        { "osc1UniDetune", 0.5f, 17.7f, 1.0e-5f },
        { "osc1PW", 0.0f, 0.01f, 1.0e-7f },
        { "osc1PW", 1.0f, 0.99f, 1.0e-7f },
        { "lfo1Rate", 0.5f, 8.85f, 1.0e-5f },        // grid starts at 0.01
        { "lfo1Rate", 0.25f, 1.57f, 1.0e-5f },
        { "fltACutoff", 1.0f, 20000.0f, 0.0f },
        { "ampAttack", 0.0f, 0.001f, 1.0e-7f },
        { "masterGain", 1.0f, 6.0f, 0.0f },
        { "fxDelayTimeMs", 0.5f, 100.05f, 1.0e-2f },
        { "fxReverbDecay", 0.5f, 2.077f, 1.0e-5f },
        { "fxReverbDecay", 0.25f, 1.053f, 1.0e-5f }, // 1.0527 on the 0.001 grid
        { "fxReverbDecay", 0.75f, 3.412f, 1.0e-5f },
        { "fltACutoff", 0.5f, 1268.8f, 1.0e-3f },     // 1268.75 lies midway on the 0.1 grid
        { "fxDelayOscillateGain", 0.0f, 0.85f, 0.0f },
        { "matSlot1Dpt", 0.0f, -1.0f, 0.0f },
        { "matSlot1Dpt", 0.25f, -0.5f, 1.0e-6f },
        { "matSlot1Dpt", 0.5f, 0.0f, 0.0f },
        { "matSlot1Dpt", 0.75f, 0.5f, 1.0e-6f },
        { "matSlot1Dpt", 1.0f, 1.0f, 0.0f },
        { "matSlot1Dpt", 1.5f, 1.0f, 0.0f },          // out-of-range normalised values clamp
    };
    for (const auto& c : cases)
        EXPECT_NEAR(param(c.id).convertFrom0to1(c.normalised), c.expected, c.tolerance)
            << c.id << " at " << c.normalised;
}

// The opposite direction: a real value is snapped to its grid first and then turned into a
// position.
TEST_F(ParameterCatalogue, ValuesSitAtTheirNormalisedPositions)
{
    struct Case
    {
        const char* id;
        float value;
        float normalised;
        float tolerance;
    };
    // The gain row is the distance from the bottom over the span, (0 + 60) / 66, about 0.909. For
    // the noise floor, -87.5 gives 2.5 / 30 = 0.0833, whereas the unsnapped -87.3 would give 0.09
    // and fail.
    const Case cases[] = {
        { "fxDelayTimeMs", 375.0f, 0.8421f, 1.0e-4f },
        { "fxReverbDecay", 2.077f, 0.5f, 1.0e-5f },
        { "ampAttack", 0.01f, 0.1502f, 1.0e-3f },
        { "masterGain", 0.0f, 60.0f / 66.0f, 1.0e-6f },
        { "fltACutoff", 20000.0f, 1.0f, 0.0f },
        { "fxDelayOscillateGain", 0.85f, 0.0f, 0.0f },
        { "noiseFloor", -87.3f, 2.5f / 30.0f, 1.0e-6f }, // snapped to -87.5 first
    };
    for (const auto& c : cases)
        EXPECT_NEAR(param(c.id).convertTo0to1(c.value), c.normalised, c.tolerance) << c.id << " = " << c.value;

    // The curves before snapping: 20 + 19980 p^4 for the cutoff, and the
    // reverb decay's skew derived from its centre.
    EXPECT_FLOAT_EQ(param("fltACutoff").getNormalisableRange().convertFrom0to1(0.5f), 1268.75f);
    // Calling the range directly bypasses the parameter's snapping, so 1.0527 appears here where
    // the parameter returns 1.053. JUCE raises the position to 1 / skew, about 1.513, so 0.25
    // reaches only about 12% of the span.
    EXPECT_NEAR(param("fxReverbDecay").getNormalisableRange().convertFrom0to1(0.25f), 1.0527f, 1.0e-4f);
    EXPECT_NEAR(param("fxReverbDecay").getNormalisableRange().convertFrom0to1(0.75f), 3.4121f, 1.0e-4f);
    EXPECT_NEAR(param("fxReverbDecay").getNormalisableRange().skew, 0.6610511f, 1.0e-6f);
}

TEST(MatrixDepthRange, SnapsToTheHundredthGridWithExactZero)
{
    struct Case
    {
        float depth;
        float expected;
    };
    const Case cases[] = {
        { 0.004f, 0.0f },  { -0.004f, 0.0f }, { 0.0049f, 0.0f }, { 0.0f, 0.0f },
        { 0.005f, 0.01f }, { 0.006f, 0.01f }, { 0.333f, 0.33f }, { -0.333f, -0.33f },
        { 1.2f, 1.0f },    { -3.0f, -1.0f },  { 1.0f, 1.0f },    { -1.0f, -1.0f },
        { 0.995f, 1.0f },  { 0.994f, 0.99f },
    };
    const auto range = matrixDepthRange();
    // With an interval of 0 the range has no built-in grid, so the snapping tested below has to
    // come from a custom snap function. Code that reads interval to find the step size will not
    // see 0.01.
    EXPECT_EQ(range.interval, 0.0f);
    EXPECT_EQ(range.skew, 1.0f);
    EXPECT_FALSE(range.symmetricSkew);

    for (const auto& c : cases)
    {
        const float snapped = range.snapToLegalValue(c.depth);
        // Zero and both ends must be hit exactly, so a depth of 0.004 becomes a true 0 rather than
        // a tiny remainder. The comparison accepts negative zero too.
        if (c.expected == 0.0f || std::abs(c.expected) == 1.0f)
            EXPECT_EQ(snapped, c.expected) << "depth " << c.depth;
        else // grid points are -1 + k * 0.01 in float, not the nearest floats to the decimals
            EXPECT_NEAR(snapped, c.expected, 1.0e-6f) << "depth " << c.depth;
    }
}

// Two live processors must agree on names and defaults yet share no parameter objects.
TEST(ParameterLayout, EveryBuildIsIndependent)
{
    auto first = std::make_unique<OsmerinProcessor>();
    auto second = std::make_unique<OsmerinProcessor>();
    const auto& a = first->getParameters();
    const auto& b = second->getParameters();
    ASSERT_EQ(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        EXPECT_NE(a[i], b[i]) << "index " << i;
        EXPECT_EQ(a[i]->getName(1024), b[i]->getName(1024)) << "index " << i;
        EXPECT_EQ(a[i]->getDefaultValue(), b[i]->getDefaultValue()) << "index " << i;
    }

    // The cutoff starts at 1.0, so writing 0.5 to one processor would show up in the other if any
    // state were shared.
    first->parameters.getParameter("fltACutoff")->setValueNotifyingHost(0.5f);
    EXPECT_EQ(second->parameters.getParameter("fltACutoff")->getValue(), 1.0f);
}

} // namespace
