/*
 * Restores saved plug-in states of many versions into new processors and checks the parameter
 * values, the program and the engine gain that result. The main test runs a table of fixture
 * files; for each one it fills the parameters with other values, records them, restores the state
 * and compares, in that order, since a kept value can only be told from a written one by the
 * record. Further tests build small states in place to check how version text, extreme numbers and
 * retired settings are read. The last one calls the tree helpers directly, without a processor.
 */
#include "engine/ModulationTargets.h"
#include "processor/FactoryPresets.h"
#include "processor/PluginProcessor.h"
#include "processor/StateMigration.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <vector>

using namespace osmerin::test;

namespace
{
// An expected value after the restore; none means the parameter keeps the
// value it had before.
struct Expect
{
    juce::String id;
    std::optional<float> value;
};

struct MigrationCase
{
    // A file name within OSMERIN_TEST_DATA_DIR, which also labels the failure messages of its row.
    const char* fixture;
    bool effectsAdded;                                // all 52 effect parameters at their defaults
    // The pair holds the depth of env2 first, then that of env3. Without a pair, slots are checked
    // only where `expects` lists them.
    std::optional<std::pair<float, float>> routes;    // the whole legacy routing with these depths
    bool lfoDivisionsQuarter;                         // every LFO division at "1/4"
    std::optional<float> voices;                      // the voice ceiling, or kept
    // An index into kPresets, from which the expected engine gain is looked up as well.
    int program;
    std::vector<Expect> expects;
};

// Picks the effect parameters by the prefix "fx" of their IDs. The table test uses the list twice:
// to compare each one with its default and to pin their number at 52, so adding a parameter with
// this prefix means updating that count.
juce::StringArray effectIds(OsmerinProcessor& processor)
{
    juce::StringArray ids;
    for (auto* entry : processor.getParameters())
    {
        // The processor lists its parameters by a base class that has no ID, so the cast is needed
        // to reach the name.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(entry);
        if (parameter->getParameterID().startsWith("fx"))
            ids.add(parameter->getParameterID());
    }
    return ids;
}

// Builds 72 expectations, three for each of the 24 slots. The first six slots hold fixed routes
// and the other 18 must be zero throughout; the arguments only set the depths of slots 1 and 2.
std::vector<Expect> legacyRouteExpectations(float env2Depth, float env3Depth)
{
    struct Route
    {
        // Source and target are whole numbers, held as floats because they are compared as
        // parameter values.
        float src, tgt, dpt;
    };
    // Source, target, depth. With depths of 0.6 and -0.4, slot 1 becomes 2, 1, 0.6 and slot 2
    // becomes 3, 5, -0.4. Target 1 is fltACutoff, 3 is fltBCutoff, 5 is wfADrive and 13 is
    // wfBDrive, as the last test of the file confirms.
    const Route head[] { { 2, 1, env2Depth }, { 3, 5, env3Depth }, { 5, 1, 1 },
                         { 6, 3, 1 },         { 7, 5, 0.5f },      { 8, 13, 0.5f } };
    std::vector<Expect> expects;
    for (int n = 1; n <= 24; ++n)
    {
        // Slots count from 1 and the array from 0: slot 6 takes head[5], and slot 7 is the first
        // empty one.
        const Route r = n <= 6 ? head[n - 1] : Route { 0, 0, 0 };
        const juce::String prefix = "matSlot" + juce::String(n);
        expects.push_back({ prefix + "Src", r.src });
        expects.push_back({ prefix + "Tgt", r.tgt });
        expects.push_back({ prefix + "Dpt", r.dpt });
    }
    return expects;
}

// Compares in the parameter's natural units. `before` only counts when the expectation has no
// value of its own.
void expectValue(OsmerinProcessor& processor, const Expect& e, float before, const char* fixture)
{
    const float actual = naturalValue(processor, e.id);
    const float expected = e.value.value_or(before);
    // The tolerance grows with the expected value above 1 and is fixed below it: 0.12 for an
    // expected 1200, but 0.0001 for 0.7.
    EXPECT_NEAR(actual, expected, 1e-4f * std::max(1.0f, std::abs(expected)))
        << fixture << ": " << e.id << (e.value ? "" : " (kept)");
}

// Converts the preset's own decibel figure with the production function, so a changed preset gain
// needs no change here.
float gainOfProgram(int program)
{
    return osmerin::production::programGainFromDb(
        osmerin::production::kPresets[static_cast<size_t>(program)].outputGainDb);
}

// Rows run from the oldest state to the newest, so the general checks drop out one by one: effect
// defaults after version 2, the complete legacy routing after version 9, the quarter-note
// divisions after version 10 and the raised voice ceiling of 8 after version 11.
const std::vector<MigrationCase>& migrationCases()
{
    // An entry with nullopt asserts that the restore left the parameter alone. That is more than
    // leaving it out: a parameter that is not listed goes unchecked unless one of the general
    // checks covers it.
    static const std::vector<MigrationCase> cases {
        { "version-absent.xml", true, std::pair { 0.6f, -0.4f }, true, 8.0f, 0,
          { { "masterGain", 0.0f }, { "osc1Level", 0.7f }, { "osc1PhaseRst", 1.0f }, { "osc2PhaseRst", 1.0f },
            { "osc3PhaseRst", 1.0f }, { "osc1DriveType", 0.0f }, { "osc2DriveType", 0.0f },
            { "osc3DriveType", 0.0f }, { "osc1DriveAmt", 1.0f }, { "osc2DriveAmt", 1.0f },
            { "osc3DriveAmt", 1.0f }, { "wfADrive", 0.0f }, { "wfBDrive", 0.0f }, { "lfo3Mode", 0.0f },
            { "lfo3Retrig", 1.0f }, { "lfo4Mode", 1.0f }, { "lfo4Retrig", std::nullopt },
            { "fltACutoff", std::nullopt } } },
        { "version-negative.xml", true, std::pair { 0.0f, 0.0f }, true, 8.0f, 2,
          { { "masterGain", 0.0f }, { "osc3PhaseRst", 1.0f }, { "osc3DriveAmt", 1.0f } } },
        { "version-1.xml", true, std::pair { -0.25f, 0.0f }, true, 8.0f, 0,
          { { "masterGain", -5.7f }, { "osc1PhaseRst", 1.0f }, { "osc1DriveType", 0.0f }, { "wfBDrive", 0.0f } } },
        { "version-2.xml", true, std::pair { 0.0f, 0.0f }, true, 8.0f, 8,
          { { "masterGain", -6.1f }, { "osc1PhaseRst", 0.0f }, { "osc1DriveType", 3.0f }, { "wfADrive", 0.5f },
            { "fltACutoff", 1200.0f }, { "osc2PhaseRst", std::nullopt }, { "wfBDrive", std::nullopt } } },
        { "version-4.xml", false, std::pair { 0.0f, 0.0f }, true, 8.0f, 12,
          { { "fxDelayBypass", 0.0f }, { "fxDelayMix", 0.6f }, { "fxReverbDecay", 3.5f },
            { "fxDelayTimeMs", std::nullopt }, { "fxReverbTone", std::nullopt }, { "masterGain", -6.1f },
            { "fxTubeDrive", 0.45f }, { "fxTapeHFLoss", 0.4f }, { "fxReverbDrive", 0.0f },
            { "fxDelayFeedbackTone", 1.0f }, { "fxDelayOscillateGain", 0.85f }, { "fxTubeType", 0.0f },
            { "fxTapeSpeed", 1.0f }, { "fxTapeFormulation", 1.0f }, { "fxToneStackBypass", 1.0f } } },
        { "version-7.xml", false, std::pair { 0.0f, 0.0f }, true, 8.0f, 20,
          { { "fxTubeDrive", 0.8f }, { "fxDelayModRate", 0.4f }, { "fxDelayHeadMode", 2.0f },
            { "fxDelayMix", std::nullopt }, { "fxTapeHFLoss", std::nullopt }, { "fxDelayDucking", std::nullopt },
            { "fxTubeStages", 0.0f }, { "fxTubeType", 0.0f }, { "fxToneStackBass", 0.5f },
            { "fxCabBypass", 1.0f }, { "fxTapeWowRate", 0.25f }, { "fxTapeFlutterRate", 0.3f },
            { "fxTapeBias", 0.0f }, { "fxTapeFormulation", 1.0f } } },
        { "version-9.xml", false, std::pair { 0.6f, 0.25f }, true, 8.0f, 3,
          { { "fxTubeType", 3.0f }, { "fxTubeStages", std::nullopt }, { "fxDelayMix", std::nullopt },
            { "masterGain", std::nullopt }, { "osc1PhaseRst", std::nullopt } } },
        { "version-9-partial-routes.xml", false, std::nullopt, true, 8.0f, 3,
          { { "matSlot1Src", 2.0f }, { "matSlot1Tgt", 1.0f }, { "matSlot1Dpt", 0.3f }, { "matSlot2Src", 3.0f },
            { "matSlot2Dpt", 0.0f }, { "matSlot4Src", 9.0f }, { "matSlot4Tgt", 3.0f }, { "matSlot4Dpt", 1.0f },
            { "matSlot9Src", 0.0f }, { "matSlot9Tgt", 17.0f }, { "matSlot9Dpt", 0.0f }, { "matSlot24Tgt", 0.0f } } },
        { "version-10.xml", false, std::nullopt, true, 8.0f, 13,
          { { "lfo3Mode", 0.0f }, { "lfo3Retrig", 1.0f }, { "lfo4Mode", 1.0f }, { "lfo4Retrig", 0.0f },
            { "matSlot1Dpt", -0.45f }, { "matSlot1Src", std::nullopt }, { "matSlot7Tgt", std::nullopt },
            { "fxTubeType", std::nullopt } } },
        { "version-11.xml", false, std::nullopt, false, 8.0f, 30,
          { { "masterGain", -6.1f }, { "lfo3Mode", 2.0f }, { "lfo3Retrig", std::nullopt }, { "lfo2Division", 3.0f },
            { "lfo5Division", std::nullopt }, { "osc1PhaseRst", 0.0f }, { "matSlot3Src", std::nullopt } } },
        { "version-12.xml", false, std::nullopt, false, 4.0f, 31,
          { { "masterGain", -6.1f }, { "osc1PhaseRst", 0.0f }, { "lfo3Mode", 2.0f }, { "lfo3Division", 12.0f },
            { "lfo1Division", std::nullopt }, { "matSlot1Dpt", std::nullopt }, { "fxDelayMix", std::nullopt } } },
    };
    return cases;
}
} // namespace

TEST(StateMigration, EveryVersionStepIsBroughtUpToDate)
{
    for (const auto& c : migrationCases())
    {
        // A new processor for each row keeps values of one state from leaking into the next.
        auto processor = std::make_unique<OsmerinProcessor>();
        // Other values first, so that an added or migrated value differs from
        // one that was merely kept.
        randomiseParameters(*processor, 99);
        // Voices and divisions get fixed values that no row expects, so a missed migration cannot
        // pass by chance: 3 voices against 8 or 4, and division 2 against 7, 3 or 12.
        setNaturalValue(*processor, "voices", 3.0f);
        for (int n = 1; n <= 8; ++n)
            setNaturalValue(*processor, "lfo" + juce::String(n) + "Division", 2.0f);
        // Read back after all the writes, so the record holds what the parameters really took,
        // with any rounding or limiting applied.
        std::map<juce::String, float> before;
        for (auto* entry : processor->getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*>(entry)->getParameterID();
            before[id] = naturalValue(*processor, id);
        }

        const auto text = readTestData(OSMERIN_TEST_DATA_DIR, c.fixture);
        // Empty text ends the whole test here, before it can show up as a long list of wrong
        // parameter values.
        ASSERT_TRUE(text.isNotEmpty()) << c.fixture;
        restoreState(*processor, wrapStateText(text));

        for (const auto& e : c.expects)
            expectValue(*processor, e, before[e.id], c.fixture);
        if (c.effectsAdded)
            for (const auto& id : effectIds(*processor))
            {
                // The default is stored normalised, from 0 to 1, and has to be converted before
                // the comparison in natural units. The 0 passed as `before` is never used, because
                // this expectation has a value.
                auto* parameter = processor->parameters.getParameter(id);
                expectValue(*processor, { id, parameter->convertFrom0to1(parameter->getDefaultValue()) }, 0.0f,
                            c.fixture);
            }
        if (c.routes)
            for (const auto& e : legacyRouteExpectations(c.routes->first, c.routes->second))
                expectValue(*processor, e, before[e.id], c.fixture);
        for (int n = 1; n <= 8; ++n)
        {
            const juce::String id = "lfo" + juce::String(n) + "Division";
            // 7 is the index of the division "1/4". Rows with the flag off list the divisions they
            // care about in `expects`.
            if (c.lfoDivisionsQuarter)
                expectValue(*processor, { id, 7.0f }, before[id], c.fixture);
        }
        expectValue(*processor, { "voices", c.voices }, before["voices"], c.fixture);
        EXPECT_EQ(processor->getCurrentProgram(), c.program) << c.fixture;
        // Shows that the restored program also reached the engine, not just the program number.
        EXPECT_FLOAT_EQ(processor->engine.programGain.load(), gainOfProgram(c.program)) << c.fixture;
        // Guards the check of the defaults above: with an empty list that loop would pass without
        // testing anything.
        EXPECT_EQ(effectIds(*processor).size(), 52) << c.fixture;
    }
}

// Each state stores 4 voices and differs only in its version attribute. A version read as less
// than 12 runs the last step, which turns the 4 into 8; 12 or more leaves it.
TEST(StateMigration, VersionTextIsReadLikeAtoi)
{
    // The voice ceiling shows whether the last migration step ran.
    struct Case
    {
        const char* attribute;
        bool migrated;
    };
    // Leading blanks and a plus sign are accepted and reading stops at the first character that is
    // not a digit, so "1e3" is 1 and migrates, while "12abc" is 12 and does not. Text without
    // digits, a missing attribute and one spelled with another case all count as an old version.
    // Huge numbers keep their sign, so the positive one counts as new and the negative one as old.
    const Case cases[] {
        { "osmerinStateVersion=\"11\"", true },        { "osmerinStateVersion=\"12\"", false },
        { "osmerinStateVersion=\"13\"", false },       { "osmerinStateVersion=\"  +11\"", true },
        { "osmerinStateVersion=\"12abc\"", false },    { "osmerinStateVersion=\"abc\"", true },
        { "osmerinStateVersion=\"\"", true },          { "osmerinStateVersion=\"1e3\"", true },
        { "osmerinStateVersion=\"99999999999999\"", false },
        { "osmerinStateVersion=\"-99999999999999\"", true },
        { "OsmerinStateVersion=\"12\"", true },        { "", true },
    };
    for (const auto& c : cases)
    {
        auto processor = std::make_unique<OsmerinProcessor>();
        restoreState(*processor, wrapStateText(juce::String("<PARAMETERS ") + c.attribute
                                               + "><PARAM id=\"voices\" value=\"4\"/></PARAMETERS>"));
        EXPECT_EQ(naturalValue(*processor, "voices"), c.migrated ? 8.0f : 4.0f) << c.attribute;
    }
}

// Tries both limits of int and the first number beyond each, which must give the limit itself and
// not wrap round to the other sign.
TEST(StateMigration, StateIntegersSaturateInsteadOfOverflowing)
{
    using osmerin::state::parseStateInteger;
    EXPECT_EQ(parseStateInteger("2147483647"), 2147483647);
    EXPECT_EQ(parseStateInteger("2147483648"), 2147483647);
    EXPECT_EQ(parseStateInteger("-2147483648"), std::numeric_limits<int>::min());
    EXPECT_EQ(parseStateInteger("-2147483649"), std::numeric_limits<int>::min());
    // Tabs, newlines and spaces before the number are skipped, but a space after it ends the
    // number, so the 7 is not joined on.
    EXPECT_EQ(parseStateInteger("\t\n 42 7"), 42);
    // A digit has to follow the sign directly; a space or a second sign in between makes the
    // result 0.
    EXPECT_EQ(parseStateInteger("- 4"), 0);
    EXPECT_EQ(parseStateInteger("+-4"), 0);
    // A very long number must stay at the limit through all its further digits, not only for the
    // first one too many.
    EXPECT_EQ(parseStateInteger(juce::String::repeatedString("9", 5000)), 2147483647);
}

// The states carry version 12, which the voice step leaves alone, so each result comes from
// reading the text and not from a migration.
TEST(StateMigration, UntrustedValuesNeverReachTheAudioPath)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };
    // Non-finite text gives the default, a finite number too large for float gives the nearer end
    // of the range, and the rest is read and then clamped. The default of fltACutoff is also its
    // upper end, so only "-1e300", which gives 20, tells the first two rules apart for it.
    const Case cases[] {
        { "fltACutoff", "nan", 20000.0f },      // default
        { "fltACutoff", "-NaN", 20000.0f },
        { "fltACutoff", "inf", 20000.0f },
        { "fltACutoff", "-inf", 20000.0f },
        { "fltACutoff", "1e999", 20000.0f },     // beyond double: non-finite
        { "fltACutoff", "1e300", 20000.0f },     // beyond float: nearer end
        { "fltACutoff", "-1e300", 20.0f },
        { "fltACutoff", "1e99999999999", 20000.0f },
        { "fltACutoff", "5e-99999999999", 20.0f }, // zero, clamped by the range
        { "fltACutoff", "0e99999999999", 20.0f },
        { "masterGain", "abc", 0.0f },           // not a number reads as 0
        { "masterGain", "", 0.0f },
        { "masterGain", "-1000", -60.0f },
        { "masterGain", " 3.5dB", 3.5f },
        { "voices", "1e12", 12.0f },
        { "voices", "-7e30", 1.0f },
        { "lfo1Shape", "3.4e38", 4.0f },
        { "matSlot1Dpt", "nan", 0.0f },
    };
    for (const auto& c : cases)
    {
        auto processor = std::make_unique<OsmerinProcessor>();
        // Starts in the middle of the range, away from both ends, so a value that was merely kept
        // cannot pass for a clamped one.
        setNaturalValue(*processor, c.id, 0.5f * (processor->parameters.getParameter(c.id)->getNormalisableRange().start
                                                  + processor->parameters.getParameter(c.id)->getNormalisableRange().end));
        restoreState(*processor, wrapStateText(juce::String("<PARAMETERS osmerinStateVersion=\"12\"><PARAM id=\"")
                                               + c.id + "\" value=\"" + c.text + "\"/></PARAMETERS>"));
        const float value = naturalValue(*processor, c.id);
        EXPECT_FLOAT_EQ(value, c.expected) << c.id << " = " << c.text;
        const int index = processor->parameters.getParameter(c.id)->getParameterIndex();
        // The snapshot holds its own copy under the parameter's index. Checking it as well catches
        // a value that was corrected in the parameter but not there.
        EXPECT_FLOAT_EQ(processor->snapshot.liveValues[index].load(), c.expected) << c.id << " = " << c.text;
    }
}

// A version 9 state still stores env2FltDepth, and migration has to carry that number over into
// the depth of slot 1.
TEST(StateMigration, RetiredDepthsAreReadSafely)
{
    struct Case
    {
        const char* text;
        float expectedDepth;
    };
    // The depth is limited to 1, so "1e300" gives 1, while non-finite text gives 0.
    // "-1e99999999999" gives 0 and not -1, because it lies beyond double and counts as non-finite.
    const Case cases[] { { "0.6", 0.6f },  { "nan", 0.0f }, { "inf", 0.0f },  { "1e300", 1.0f },
                         { "-1e99999999999", 0.0f }, { "junk", 0.0f }, { "-0.35", -0.35f } };
    for (const auto& c : cases)
    {
        auto processor = std::make_unique<OsmerinProcessor>();
        // The same text goes into lfo2Mode too, so each state tries bad input on a second value
        // that migration deals with.
        restoreState(*processor, wrapStateText(juce::String("<PARAMETERS osmerinStateVersion=\"9\">"
                                                            "<PARAM id=\"env2FltDepth\" value=\"")
                                               + c.text + "\"/><PARAM id=\"lfo2Mode\" value=\"" + c.text
                                               + "\"/></PARAMETERS>"));
        EXPECT_NEAR(naturalValue(*processor, "matSlot1Dpt"), c.expectedDepth, 1e-5f) << c.text;
        // The resulting mode differs with the text, so it is only required to be finite.
        EXPECT_TRUE(std::isfinite(naturalValue(*processor, "lfo2Mode"))) << c.text;
    }
}

// In a version 10 state, mode 2 has to become mode 0 with retrigger on, while modes 0 and 1 stay
// and keep their stored retrigger.
TEST(StateMigration, RetiredLfoSyncModeBecomesRetriggeredCycle)
{
    // The mode is the one the parameter takes from the state, whatever it held
    // before the restore.
    struct Case
    {
        const char* text;
        float mode;
        float retrig;
    };
    // The text counts as the mode it rounds or clamps to: 1.99 becomes 2, 2.9 and 3 are held at 2,
    // 1.2 becomes 1 and -2 is held at 0.
    const Case cases[] { { "2", 0, 1 },   { "2.9", 0, 1 }, { "1.99", 0, 1 }, { "3", 0, 1 },
                         { "1.2", 1, 0 }, { "-2", 0, 0 },  { "0", 0, 0 } };
    for (const auto& c : cases)
        for (float modeBefore : { 0.0f, 2.0f })
        {
            auto processor = std::make_unique<OsmerinProcessor>();
            // From 2, the text "2" brings no change of value, while from 0 it does; both must end
            // in mode 0 with retrigger on.
            setNaturalValue(*processor, "lfo6Mode", modeBefore);
            // Retrigger is stored as 0, so a 1 afterwards can only come from the migration.
            restoreState(*processor, wrapStateText(juce::String("<PARAMETERS osmerinStateVersion=\"10\">"
                                                                "<PARAM id=\"lfo6Mode\" value=\"")
                                                   + c.text + "\"/><PARAM id=\"lfo6Retrig\" value=\"0\"/></PARAMETERS>"));
            EXPECT_EQ(naturalValue(*processor, "lfo6Mode"), c.mode) << c.text << " over mode " << modeBefore;
            EXPECT_EQ(naturalValue(*processor, "lfo6Retrig"), c.retrig) << c.text << " over mode " << modeBefore;
        }
}

TEST(StateMigration, TreeHelpersFollowTheirRules)
{
    using namespace osmerin::state;
    juce::ValueTree tree("PARAMETERS");
    juce::ValueTree other("Other");
    // This child has an ID but no value. It serves two checks: that it keeps a parameter of the
    // same ID from being added, and that it reads as 0.
    other.setProperty("id", "fxDelayMix", nullptr);
    tree.appendChild(other, nullptr);
    addParamIfMissing(tree, "fxDelayMix", 0.25f); // a child of another type counts
    addParamIfMissing(tree, "FXDelayMix", 0.5f);  // identifiers are case-sensitive
    addParamIfMissing(tree, "FXDelayMix", 0.75f);
    // Two children mean that the first call added nothing, the second added one and the third
    // found it there, which is also why the value read below is 0.5 and not 0.75.
    ASSERT_EQ(tree.getNumChildren(), 2);
    EXPECT_EQ(tree.getChild(1).getType().toString(), "PARAM");
    EXPECT_TRUE(tree.getChild(1).getProperty("value").isDouble());
    EXPECT_EQ(readParamValue(tree, "FXDelayMix"), 0.5f);
    EXPECT_EQ(readParamValue(tree, "fxDelayMix"), 0.0f); // no value
    // An absent ID reads the same as one without a value, so a caller cannot tell the two apart by
    // the result.
    EXPECT_EQ(readParamValue(tree, "absent"), 0.0f);

    EXPECT_EQ(modulationTargetNumber("fltACutoff"), 1);
    EXPECT_EQ(modulationTargetNumber("fltBCutoff"), 3);
    EXPECT_EQ(modulationTargetNumber("wfADrive"), 5);
    EXPECT_EQ(modulationTargetNumber("wfBDrive"), 13);
    // An ID that is not a target gives 0, the same number an empty slot holds.
    EXPECT_EQ(modulationTargetNumber("masterGain"), 0);
}
