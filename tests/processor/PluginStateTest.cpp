/*
 * Tests how a processor's state is written to a block and read back, judged by bytes, parsed XML,
 * parameter values and the engine's program gain. Hand-written documents are wrapped and restored,
 * and a following saveState shows what the processor kept. A program change waits for the next
 * processed block, so tests that start from a program's gain render one first, whereas a restore
 * is expected to set the gain itself. The user table slots are shared by the whole process, so
 * tests that store to them directly hold a UserSlotsGuard.
 */
#include "oscillators/WavetableData.h"
#include "processor/FactoryPresets.h"
#include "processor/PluginProcessor.h"
#include "processor/StateMigration.h"
#include "support/StateBlocks.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

using namespace osmerin::test;

namespace
{
// Expected linear gain, computed from the preset table with the production conversion so that it
// can be compared with the engine's programGain. The program must be a valid index into the table.
float gainOfProgram(int program)
{
    return osmerin::production::programGainFromDb(
        osmerin::production::kPresets[static_cast<size_t>(program)].outputGainDb);
}

// One block is enough for the audio side to take over a published program change, which is why
// tests call this between setCurrentProgram and a look at programGain.
void renderBlock(OsmerinProcessor& processor, int numSamples = 64)
{
    juce::AudioBuffer<float> buffer(2, numSamples);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

// Prepared for blocks of up to 512 samples, so the smaller blocks rendered by the tests stay
// within what was announced.
std::unique_ptr<OsmerinProcessor> preparedProcessor()
{
    auto processor = std::make_unique<OsmerinProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    return processor;
}

// Both arguments go into the text as raw XML, so callers write the quotes themselves and can also
// supply unusual elements or attributes. With no children the root is still written as an opening
// and a closing tag.
juce::MemoryBlock stateWithRoot(const juce::String& rootAttributes, const juce::String& children = {})
{
    return wrapStateText("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS " + rootAttributes + ">" + children
                         + "</PARAMETERS>");
}

// Names come back in document order, so comparing the vectors checks the order as well as the set.
std::vector<juce::String> attributeNames(const juce::XmlElement& element)
{
    std::vector<juce::String> names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.push_back(element.getAttributeName(i));
    return names;
}

// Puts the process-wide user slots back as a test found them.
class UserSlotsGuard
{
public:
    // Only the pointers are copied. The guard must be created before the test changes a slot, and
    // it owns none of the tables.
    UserSlotsGuard()
    {
        for (size_t k = 0; k < saved.size(); ++k)
            saved[k] = userTableSlots[k].load();
    }
    // Runs on an early return from a failed ASSERT too, so one failing test does not leave its
    // tables to the next.
    ~UserSlotsGuard()
    {
        for (size_t k = 0; k < saved.size(); ++k)
            userTableSlots[k].store(saved[k]);
    }

private:
    std::array<Wavetable*, 24> saved {};
};

void writeOneFrameWav(const juce::File& file)
{
    juce::AudioBuffer<float> samples(1, Wavetable::kFrameSize);
    // One sine cycle spans 2048 samples at half scale: sample 512 is a quarter cycle in and has
    // the value 0.5.
    for (int i = 0; i < samples.getNumSamples(); ++i)
        samples.setSample(0, i, 0.5f * std::sin(juce::MathConstants<float>::twoPi * static_cast<float>(i) / 2048.0f));
    juce::WavAudioFormat format;
    // The writer takes over the stream and completes the WAV header when it is destroyed, so the
    // file is ready to be scanned once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 24, {}, 0));
    // ASSERT macros return without a value, which is why this helper is void. A failure leaves
    // only the helper, not the calling test.
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(samples, 0, samples.getNumSamples());
}

bool sameBytes(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // The sizes are compared first so that memcmp never reads past the shorter block.
    return a.getSize() == b.getSize() && std::memcmp(a.getData(), b.getData(), a.getSize()) == 0;
}

// The id must name an existing parameter, because the result is a reference; ids are matched
// exactly, including case.
juce::RangedAudioParameter& parameterOf(OsmerinProcessor& processor, const juce::String& id)
{
    auto* parameter = processor.parameters.getParameter(id);
    EXPECT_NE(parameter, nullptr) << id;
    return *parameter;
}

// The last normalised value the host was told of, per parameter index.
class HostRecorder : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float newValue) override
    {
        // A later message for the same index replaces the earlier one, so the map ends with the
        // final value. An index without an entry was never reported.
        told[index] = newValue;
    }
    // Pure virtual in the base class, so it needs a body; these messages carry no parameter value
    // to record.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    std::map<int, float> told;
};
} // namespace

TEST(PluginStateSave, BlockLayoutIsTheFrameworkStateBlock)
{
    auto processor = std::make_unique<OsmerinProcessor>();
    juce::MemoryBlock block;
    // The block starts out filled to prove that saving replaces its content. Appending would leave
    // this text at the front, and the magic check below would fail.
    block.append("stale content that must go", 26);
    processor->getStateInformation(block);

    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(std::memcmp(bytes, "VC2!", 4), 0);
    // The length is little-endian: bytes 0x34, 0x12, 0, 0 mean 0x1234, or 4660.
    const auto length = static_cast<size_t>(bytes[4]) | static_cast<size_t>(bytes[5]) << 8
                        | static_cast<size_t>(bytes[6]) << 16 | static_cast<size_t>(bytes[7]) << 24;
    // Four bytes of magic, four of length and one closing zero surround the text, and the length
    // counts only the text. A text of 100 bytes makes a block of 109.
    EXPECT_EQ(length, block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);

    const juce::String text = unwrapStateText(block);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS "));
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    // The length counts UTF-8 bytes, not characters. Equality also shows that no zero byte cuts
    // the text short.
    EXPECT_EQ(static_cast<size_t>(text.getNumBytesAsUTF8()), length);
}

TEST(PluginStateSave, FreshSaveHasTheDocumentLayout)
{
    auto processor = std::make_unique<OsmerinProcessor>();
    // Moves one choice off its first entry, so that the value check at the end sees an index other
    // than zero.
    setNaturalValue(*processor, "lfo1Shape", 2.0f);
    auto xml = juce::parseXML(unwrapStateText(saveState(*processor)));
    ASSERT_NE(xml, nullptr);

    EXPECT_EQ(xml->getTagName(), "PARAMETERS");
    EXPECT_EQ(attributeNames(*xml), (std::vector<juce::String> { "osmerinStateVersion", "currentPreset" }));
    EXPECT_EQ(xml->getStringAttribute("osmerinStateVersion"), "12");
    EXPECT_EQ(xml->getStringAttribute("currentPreset"), "0");

    std::vector<juce::String> ids;
    const juce::XmlElement* last = nullptr;
    for (const auto* child : xml->getChildIterator())
    {
        // After the loop this holds the final child of any tag, which has to be the wavetable
        // element.
        last = child;
        if (child->getTagName() != "PARAM")
            continue;
        EXPECT_EQ(attributeNames(*child), (std::vector<juce::String> { "id", "value" })) << child->toString();
        ids.push_back(child->getStringAttribute("id"));
    }
    EXPECT_EQ(ids.size(), 401u);
    // The 401 parameters and one UserWavetables element, with no room for anything else.
    EXPECT_EQ(xml->getNumChildElements(), 402);
    // Strictly ascending, so this rules out a duplicate id as well as a wrong order. The
    // comparison is case-sensitive.
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_LT(ids[i - 1].compare(ids[i]), 0) << "PARAM order at " << ids[i];

    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->getTagName(), "UserWavetables");
    EXPECT_EQ(attributeNames(*last), (std::vector<juce::String> { "directory" }));
    // This processor was never prepared, so it has no wavetable folder yet and the attribute is
    // written empty rather than left out.
    EXPECT_EQ(last->getStringAttribute("directory"), "");
    EXPECT_EQ(last->getNumChildElements(), 0);

    // Natural units, written as the framework writes a double: a choice is its
    // index, a frequency its hertz.
    auto valueOf = [&xml](const char* id) {
        return xml->getChildByAttribute("id", id)->getStringAttribute("value");
    };
    // Only lfo1Shape was set above; the other two are what a new processor starts with.
    EXPECT_EQ(valueOf("lfo1Shape"), "2.0");
    EXPECT_EQ(valueOf("fltACutoff"), "20000.0");
    EXPECT_EQ(valueOf("voices"), "6.0");
}

TEST(PluginStateSave, SlotElementsNameOnlyFilledSlots)
{
    osmerin::state::UserSlotNames names;
    // The two escaped bytes are one non-ASCII letter in UTF-8. CharPointer_UTF8 is needed because
    // juce::String takes a plain char pointer to be ASCII.
    names[5] = juce::String(juce::CharPointer_UTF8("Gl\xc3\xa4ser"));
    names[23] = juce::String("Last");
    juce::XmlElement root("PARAMETERS");
    osmerin::state::appendUserWavetables(root, juce::File("/tmp/osmerin tables"), names);

    const auto* element = root.getChildByName("UserWavetables");
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->getStringAttribute("directory"), "/tmp/osmerin tables");
    // Empty names produce no element, so the second child carries index 23 and not 1: the index is
    // the slot's position, not a running count.
    ASSERT_EQ(element->getNumChildElements(), 2);
    const auto* first = element->getChildElement(0);
    EXPECT_EQ(attributeNames(*first), (std::vector<juce::String> { "index", "name" }));
    EXPECT_EQ(first->getStringAttribute("index"), "5");
    EXPECT_EQ(first->getStringAttribute("name"), juce::String(juce::CharPointer_UTF8("Gl\xc3\xa4ser")));
    EXPECT_EQ(element->getChildElement(1)->getStringAttribute("index"), "23");
}

TEST(PluginStateSave, SlotsComeFromTheUserSlotsAndAreNotReadBack)
{
    UserSlotsGuard guard;
    // Static, because the slots hold a bare pointer: if an ASSERT ends the test early, the table
    // must still exist until the guard has put the old pointers back.
    static Wavetable table { std::string(juce::CharPointer_UTF8("Gl\xc3\xa4ser")), {}, Wavetable::kFrameSize };
    // Clears whatever earlier tests left in the process, so that exactly one slot element can be
    // expected.
    for (auto& slot : userTableSlots)
        slot.store(nullptr);
    userTableSlots[5].store(&table);

    auto processor = std::make_unique<OsmerinProcessor>();
    const auto block = saveState(*processor);
    auto xml = juce::parseXML(unwrapStateText(block));
    const auto* element = xml->getChildByName("UserWavetables");
    ASSERT_EQ(element->getNumChildElements(), 1);
    EXPECT_EQ(element->getChildElement(0)->getStringAttribute("index"), "5");
    EXPECT_EQ(element->getChildElement(0)->getStringAttribute("name"),
              juce::String(juce::CharPointer_UTF8("Gl\xc3\xa4ser")));

    // A restore never fills slots from the names; a rescan of the (empty)
    // folder leaves them as they are.
    const auto emptyFolder = juce::File::createTempFile("osmerin-empty");
    // createTempFile only picks an unused name, so the folder itself has to be made here.
    ASSERT_TRUE(emptyFolder.createDirectory());
    // Emptied after the save, so a table found in a slot later could only have come from the
    // restore.
    userTableSlots[5].store(nullptr);
    // Set after the save, so the block carries an empty directory. The restore then keeps this
    // folder, and its rescan finds nothing.
    processor->userWavetableDirectory = emptyFolder;
    restoreState(*processor, block);
    for (const auto& slot : userTableSlots)
        EXPECT_EQ(slot.load(), nullptr);
    emptyFolder.deleteRecursively();
}

TEST(PluginStateRestore, WavetableElementStartsARescanOfTheFolder)
{
    UserSlotsGuard guard;
    const auto folder = juce::File::createTempFile("osmerin-scan");
    ASSERT_TRUE(folder.createDirectory());
    writeOneFrameWav(folder.getChildFile("Sine Cycle.wav"));

    // The presence of the element decides about the scan, not its directory: an empty directory
    // still scans the folder the processor already has.
    struct Case
    {
        const char* name;
        juce::String element;
        bool scanned;
    };
    const Case cases[] {
        { "no element", "", false },
        { "empty directory", "<UserWavetables directory=\"\"/>", true },
        { "the folder itself", "<UserWavetables directory=\"" + folder.getFullPathName() + "\"/>", true },
    };
    for (const auto& c : cases)
    {
        // Done for each case, so that a table loaded by the previous one cannot pass for a new
        // scan.
        for (auto& slot : userTableSlots)
            slot.store(nullptr);
        auto processor = std::make_unique<OsmerinProcessor>();
        processor->userWavetableDirectory = folder;
        restoreState(*processor, stateWithRoot("osmerinStateVersion=\"12\"", c.element));

        const auto* table = userTableSlots[0].load();
        EXPECT_EQ(table != nullptr, c.scanned) << c.name;
        // Ends the case that expects no scan, and keeps the lines below from using a null table.
        if (table == nullptr)
            continue;
        // The table is named after the file without its extension.
        EXPECT_EQ(table->name, "Sine Cycle") << c.name;
        auto xml = juce::parseXML(unwrapStateText(saveState(*processor)));
        const auto* element = xml->getChildByName("UserWavetables");
        // The folder in use is saved, so the case restored with an empty directory writes the real
        // path back.
        EXPECT_EQ(element->getStringAttribute("directory"), folder.getFullPathName()) << c.name;
        ASSERT_EQ(element->getNumChildElements(), 1) << c.name;
        EXPECT_EQ(element->getChildElement(0)->getStringAttribute("name"), "Sine Cycle") << c.name;
    }
    folder.deleteRecursively();
}

TEST(PluginStateRoundTrip, SaveRestoreSaveIsByteIdentical)
{
    // Prepared processors, as the host saves them: their wavetable folder is
    // filled in, so the rescan that a restore starts changes nothing.
    for (std::uint32_t seed : { 1u, 2u, 3u })
    {
        // Source and copy are separate processors, so equal bytes can only come from what the
        // block carries or from what every prepared processor shares.
        auto source = preparedProcessor();
        randomiseParameters(*source, seed);
        const auto first = saveState(*source);

        auto copy = preparedProcessor();
        restoreState(*copy, first);
        EXPECT_TRUE(sameBytes(saveState(*copy), first)) << "fresh copy, seed " << seed;
        for (auto* entry : source->getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*>(entry)->getParameterID();
            // Byte equality alone would miss a restore that kept the document but did not set the
            // parameters, so the values are compared as well.
            EXPECT_EQ(naturalValue(*copy, id), naturalValue(*source, id)) << id << ", seed " << seed;
        }

        // Restoring over a processor with other values, and again over itself.
        randomiseParameters(*copy, seed + 100);
        restoreState(*copy, first);
        EXPECT_TRUE(sameBytes(saveState(*copy), first)) << "restored over other values, seed " << seed;
        restoreState(*copy, saveState(*copy));
        EXPECT_TRUE(sameBytes(saveState(*copy), first)) << "restored over itself, seed " << seed;
    }
}

TEST(PluginStateRoundTrip, HostReadsBackTheNormalisedValuesOfTheState)
{
    // As a host drives it: any normalised value on every parameter, save,
    // other values, restore.  A switch keeps a raw value such as 0.733 and a
    // choice a raw value between its steps unless the restore sets them.
    for (std::uint32_t seed : { 21u, 22u, 23u })
    {
        auto processor = preparedProcessor();
        randomiseParameters(*processor, seed);
        // The pairs are chosen so that saved and earlier values fall on the same side of a switch
        // in some rows and on different sides in others. On the same side the natural value does
        // not change, and only the normalised one shows whether the restore set it.
        struct Raw
        {
            const char* id;
            float saved;
            float before; // set before the restore
        };
        const Raw raws[] {
            { "osc1PhaseRst", 0.9f, 0.733f }, // on, on
            { "osc2On", 0.3f, 0.1f },         // off, off
            { "osc3On", 0.2f, 0.6f },         // off, on: the restore moves it
            { "wfBStrike", 0.55f, 0.45f },    // on, off
            { "osc1Mode", 0.3f, 0.6f },       // both between the steps around "Add"
            { "fltAMode", 0.8f, 0.4f },
        };
        // Comes after randomiseParameters, which would otherwise overwrite these chosen values.
        for (const auto& r : raws)
            parameterOf(*processor, r.id).setValueNotifyingHost(r.saved);
        const auto first = saveState(*processor);

        randomiseParameters(*processor, seed + 100);
        for (const auto& r : raws)
            parameterOf(*processor, r.id).setValueNotifyingHost(r.before);
        // Stored in getParameters order, which is also the parameter index, so the loop below can
        // look values up by getParameterIndex.
        std::vector<float> before;
        for (auto* entry : processor->getParameters())
            before.push_back(entry->getValue());

        HostRecorder host;
        // Attached only around the restore, so the map holds nothing from the setup. It is removed
        // again before the recorder goes out of scope.
        processor->addListener(&host);
        restoreState(*processor, first);
        processor->removeListener(&host);

        auto xml = juce::parseXML(unwrapStateText(first));
        ASSERT_NE(xml, nullptr);
        int compared = 0;
        for (const auto* child : xml->getChildWithTagNameIterator("PARAM"))
        {
            auto& parameter = parameterOf(*processor, child->getStringAttribute("id"));
            // Uses the parameter's own conversion from the saved number, so the comparison can be
            // exact. A switch saved as 0.9 is written as on and has to come back as 1.0, not 0.9.
            const float expected =
                parameter.convertTo0to1(static_cast<float>(child->getDoubleAttribute("value")));
            EXPECT_EQ(parameter.getValue(), expected) << parameter.getParameterID() << ", seed " << seed;
            ++compared;
        }
        // Without a count the loop would also pass on a document with no PARAM elements.
        EXPECT_EQ(compared, 401);

        for (auto* entry : processor->getParameters())
        {
            const int k = entry->getParameterIndex();
            // A parameter that did not move needs no message to the host, so it is left out.
            if (entry->getValue() == before[static_cast<size_t>(k)])
                continue;
            const auto id = dynamic_cast<juce::RangedAudioParameter*>(entry)->getParameterID();
            // Checked before the lookup below, because operator[] on a map would insert 0 for a
            // missing index and hide the cause.
            ASSERT_EQ(host.told.count(k), 1u) << id << " moved without the host being told, seed " << seed;
            EXPECT_EQ(host.told[k], entry->getValue()) << id << ", seed " << seed;
        }
        // It stood at 0.733 before the restore and was on in both states, so only an explicit set
        // takes it to 1.
        EXPECT_EQ(parameterOf(*processor, "osc1PhaseRst").getValue(), 1.0f);
        // With three choices 0.3 * 2 = 0.6 and 0.6 * 2 = 1.2 both round to choice 1, whose
        // normalised value is 1 / 2 = 0.5.
        EXPECT_EQ(parameterOf(*processor, "osc1Mode").getValue(), 0.5f);
        EXPECT_TRUE(sameBytes(saveState(*processor), first)) << "seed " << seed;
    }
}

TEST(PluginStateRestore, ParameterTheStateDoesNotNameKeepsItsOwnNormalisedValue)
{
    auto processor = preparedProcessor();
    randomiseParameters(*processor, 31);
    parameterOf(*processor, "osc3PhaseRst").setValueNotifyingHost(0.733f);
    parameterOf(*processor, "lfo2Shape").setValueNotifyingHost(0.45f);
    // Read before the restore, since the document below names only masterGain and this value has
    // to survive.
    const float cutoff = naturalValue(*processor, "fltBCutoff");
    restoreState(*processor, stateWithRoot("osmerinStateVersion=\"12\"", "<PARAM id=\"masterGain\" value=\"-3\"/>"));

    EXPECT_EQ(parameterOf(*processor, "osc3PhaseRst").getValue(), 1.0f);
    auto& shape = parameterOf(*processor, "lfo2Shape");
    // 0.45 * 4 = 1.8 rounds to choice 2, whose normalised value is 2 / 4 = 0.5.
    EXPECT_EQ(shape.getValue(), shape.convertTo0to1(2.0f)) << "0.45 of five choices is \"Saw\"";
    auto& filter = parameterOf(*processor, "fltBCutoff");
    EXPECT_EQ(filter.getValue(), filter.convertTo0to1(cutoff));
    EXPECT_EQ(naturalValue(*processor, "fltBCutoff"), cutoff);
    // Holds for all parameters, named or not: after a restore the normalised value is exactly what
    // the natural value converts to, with no raw remainder.
    for (auto* entry : processor->getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(entry);
        EXPECT_EQ(parameter->getValue(), parameter->convertTo0to1(naturalValue(*processor, parameter->getParameterID())))
            << parameter->getParameterID();
    }
}

TEST(PluginStateRoundTrip, RestoredDocumentKeepsItsOrderAndExtrasAndGetsOneFreshWavetableElement)
{
    auto processor = std::make_unique<OsmerinProcessor>();
    // Mixes attributes out of the usual order, an old version number, unknown content, two
    // wavetable elements in different case and an id that differs from a real one only in case.
    restoreState(*processor,
                 stateWithRoot("author=\"x\" currentPreset=\"3\" osmerinStateVersion=\"5\" zeta=\"z\"",
                               "<PARAM id=\"voices\" value=\"4\"/>"
                               "<userwavetables directory=\"\"><Slot index=\"2\" name=\"a\"/></userwavetables>"
                               "<PARAM id=\"env2FltDepth\" value=\"0.6\"/>"
                               "<PARAM id=\"MasterGain\" value=\"3\"/>"
                               "<Extra kind=\"note\"><Inner depth=\"2\"/></Extra>"
                               "<UserWavetables directory=\"/elsewhere\"/>"
                               "<PARAM id=\"masterGain\" value=\"-3\"/>"));

    // Each round restores what it has just saved, so anything added once per save, such as another
    // wavetable element, would show up from the second round on.
    for (int round = 0; round < 3; ++round)
    {
        const auto block = saveState(*processor);
        auto xml = juce::parseXML(unwrapStateText(block));
        ASSERT_NE(xml, nullptr);
        EXPECT_EQ(attributeNames(*xml),
                  (std::vector<juce::String> { "author", "currentPreset", "osmerinStateVersion", "zeta" }))
            << "round " << round;
        // The version is updated in its old place among the attributes, while the unknown ones on
        // either side stay.
        EXPECT_EQ(xml->getStringAttribute("osmerinStateVersion"), "12") << "round " << round;
        EXPECT_EQ(xml->getStringAttribute("currentPreset"), "3") << "round " << round;

        std::vector<juce::String> order;
        int wavetableElements = 0;
        for (const auto* child : xml->getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase("UserWavetables"))
                ++wavetableElements;
            // Elements without an id give just the tag and a colon, which is why "Extra:" is
            // expected below.
            order.push_back(child->getTagName() + ":" + child->getStringAttribute("id"));
        }
        EXPECT_EQ(wavetableElements, 1) << "round " << round;
        // Protects begin() + 5 and back(): five kept children and the wavetable element make at
        // least six.
        ASSERT_GE(order.size(), 6u);
        const std::vector<juce::String> head(order.begin(), order.begin() + 5);
        EXPECT_EQ(head, (std::vector<juce::String> { "PARAM:voices", "PARAM:env2FltDepth", "PARAM:MasterGain",
                                                     "Extra:", "PARAM:masterGain" }))
            << "round " << round;
        // Both old wavetable elements are gone from their places, and the single new one stands at
        // the end.
        EXPECT_EQ(order.back(), "UserWavetables:") << "round " << round;
        EXPECT_NE(xml->getChildByName("Extra")->getChildByName("Inner"), nullptr) << "round " << round;
        restoreState(*processor, block);
    }
    // The parameter named only in another case is no parameter at all.
    EXPECT_FLOAT_EQ(naturalValue(*processor, "masterGain"), -3.0f);
}

TEST(PluginStateRestore, RejectedBlocksChangeNothing)
{
    auto processor = preparedProcessor();
    randomiseParameters(*processor, 7);
    // Starts from a program other than 0 and 2, so that both a reset to the default and an
    // accepted document would be noticed.
    processor->setCurrentProgram(13);
    renderBlock(*processor);
    const auto before = saveState(*processor);
    const float gainBefore = processor->engine.programGain.load();

    // A good block with visible effects. Several cases below damage one part of it, so each is
    // refused for that part alone.
    const auto valid = stateWithRoot("osmerinStateVersion=\"12\" currentPreset=\"2\"",
                                     "<PARAM id=\"masterGain\" value=\"-20\"/>");
    auto withLength = [&valid](std::uint32_t length) {
        juce::MemoryBlock block(valid);
        auto* bytes = static_cast<unsigned char*>(block.getData());
        // Overwrites the four length bytes, lowest first: 0x80000010 becomes 0x10, 0, 0, 0x80.
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<unsigned char>(length >> (8 * i));
        return block;
    };
    juce::MemoryBlock wrongMagic(valid);
    static_cast<char*>(wrongMagic.getData())[0] = 'W';

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    // Eight bytes are magic and length with no text. The length with its top bit set is negative
    // when read as a signed 32-bit number. The later cases have a good header around text that
    // gives no usable PARAMETERS root.
    const Case cases[] {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock(valid.getData(), 8) },
        { "wrong magic", wrongMagic },
        { "length zero", withLength(0) },
        { "length with top bit", withLength(0x80000010u) },
        { "root PARAM", wrapStateText("<PARAM id=\"masterGain\" value=\"-20\"/>") },
        { "no element", wrapStateText("just text") },
        { "unclosed", wrapStateText("<PARAMETERS currentPreset=\"2\"><PARAM id=\"masterGain\" value=\"-20\"/>") },
        { "DTD", wrapStateText("<?xml version=\"1.0\"?><!DOCTYPE PARAMETERS [<!ENTITY x \"&&x;\">]>"
                               "<PARAMETERS currentPreset=\"2\" note=\"&x;\"/>") },
    };
    for (const auto& c : cases)
    {
        // Called directly, so that the pointer and size of the empty block arrive unchanged.
        processor->setStateInformation(c.block.getData(), static_cast<int>(c.block.getSize()));
        // The saved bytes, the program and the engine's gain are checked separately, because the
        // gain is not part of the document.
        EXPECT_TRUE(sameBytes(saveState(*processor), before)) << c.name;
        EXPECT_EQ(processor->getCurrentProgram(), 13) << c.name;
        EXPECT_EQ(processor->engine.programGain.load(), gainBefore) << c.name;
    }

    // Also a null pointer with a size.
    processor->setStateInformation(nullptr, 100);
    EXPECT_TRUE(sameBytes(saveState(*processor), before));
}

TEST(PluginStateRestore, UnwrappingAcceptsWhatTheFrameworkAccepts)
{
    const juce::String text = "<PARAMETERS osmerinStateVersion=\"12\" currentPreset=\"4\">"
                              "<PARAM id=\"masterGain\" value=\"-20\"/></PARAMETERS>";
    auto longLength = wrapStateText(text);
    // Byte 5 counts in units of 256, so 0x40 there claims 16384 bytes more than the text has.
    static_cast<unsigned char*>(longLength.getData())[5] = 0x40; // far beyond the block
    auto lowerCase = wrapStateText(text.replace("PARAMETERS", "parameters"));
    auto earlyZero = wrapStateText(text + juce::String("\n<garbage"));
    // The text begins after the 8 header bytes, so this index is the line break just behind the
    // root element. The stored length still covers the garbage after it.
    static_cast<char*>(earlyZero.getData())[8 + text.getNumBytesAsUTF8()] = 0;

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    const Case cases[] { { "length beyond the block", longLength },
                         { "root in lower case", lowerCase },
                         { "text ends at its first zero", earlyZero } };
    for (const auto& c : cases)
    {
        auto processor = std::make_unique<OsmerinProcessor>();
        restoreState(*processor, c.block);
        EXPECT_FLOAT_EQ(naturalValue(*processor, "masterGain"), -20.0f) << c.name;
        EXPECT_EQ(processor->getCurrentProgram(), 4) << c.name;
        auto saved = juce::parseXML(unwrapStateText(saveState(*processor)));
        // Whatever case the root had when read, it is written in capitals.
        EXPECT_EQ(saved->getTagName(), "PARAMETERS") << c.name;
    }
}

TEST(PluginStateRestore, ImplausiblyDeepDocumentIsIgnored)
{
    // Deep enough to exhaust the stack of a recursive parser.
    juce::MemoryOutputStream out;
    out << "<PARAMETERS currentPreset=\"2\">";
    for (int i = 0; i < 200000; ++i)
        out << "<a>";
    out << "</PARAMETERS>";
    auto processor = std::make_unique<OsmerinProcessor>();
    restoreState(*processor, wrapStateText(out.toString()));
    // The root asks for program 2, so staying at 0 shows that nothing of the document was applied.
    EXPECT_EQ(processor->getCurrentProgram(), 0);
}

TEST(PluginStateRestore, CurrentProgramAndGainComeFromTheState)
{
    struct Case
    {
        const char* attribute;
        int expectedProgram; // -1: left as it was
    };
    // A missing attribute means program 0, while a number outside 0 to 34 leaves the program
    // alone. Parsing skips leading space, takes a sign and stops at the first non-digit.
    // 4294967298 is 2^32 + 2 and would turn into program 2 if it were cut to 32 bits. Attribute
    // names are case-sensitive, so "CurrentPreset" counts as missing.
    const Case cases[] {
        { "", 0 },
        { "currentPreset=\"13\"", 13 },
        { "currentPreset=\" +34xyz\"", 34 },
        { "currentPreset=\"0\"", 0 },
        { "currentPreset=\"35\"", -1 },
        { "currentPreset=\"-1\"", -1 },
        { "currentPreset=\"4294967298\"", -1 },
        { "currentPreset=\"-99999999999999999999\"", -1 },
        { "CurrentPreset=\"13\"", 0 },
    };
    for (const auto& c : cases)
    {
        auto processor = preparedProcessor();
        // Program 5 is not the result asked for by any case, so a reset, a change and no change
        // can be told apart.
        processor->setCurrentProgram(5);
        renderBlock(*processor);
        ASSERT_FLOAT_EQ(processor->engine.programGain.load(), gainOfProgram(5));

        restoreState(*processor, stateWithRoot(juce::String("osmerinStateVersion=\"12\" ") + c.attribute));
        const int expected = c.expectedProgram < 0 ? 5 : c.expectedProgram;
        EXPECT_EQ(processor->getCurrentProgram(), expected) << c.attribute;
        // No block is rendered after the restore, so the gain must have been set by the restore
        // itself.
        EXPECT_FLOAT_EQ(processor->engine.programGain.load(), gainOfProgram(expected)) << c.attribute;
    }
    EXPECT_FLOAT_EQ(gainOfProgram(0), 1.0f);
}

TEST(PluginStateRestore, WavetableFolderIsTakenOnlyWhenNamedAndAbsolute)
{
    const auto existing = juce::File::createTempFile("osmerin-tables");
    ASSERT_TRUE(existing.createDirectory());
    // Only a name, never created, so the test can tell whether a restore makes the folder.
    const auto missing = juce::File::createTempFile("osmerin-missing");
    const auto earlier = juce::File::createTempFile("osmerin-earlier");
    ASSERT_TRUE(earlier.createDirectory());

    struct Case
    {
        const char* name;
        juce::String element;
        juce::File expected;
    };
    // The tag is matched without regard to case but the attribute name is not, and only the first
    // wavetable element counts. A relative path or one starting with a tilde is not absolute, so
    // the earlier folder stays. A missing folder is accepted as long as its path is absolute.
    const Case cases[] {
        { "no element", "", earlier },
        { "empty directory", "<UserWavetables directory=\"\"/>", earlier },
        { "no directory attribute", "<UserWavetables/>", earlier },
        { "existing absolute", "<UserWavetables directory=\"" + existing.getFullPathName() + "\"/>", existing },
        { "tag in another case", "<USERWAVETABLES directory=\"" + existing.getFullPathName() + "\"/>", existing },
        { "first of several", "<UserWavetables directory=\"" + existing.getFullPathName()
                                  + "\"/><UserWavetables directory=\"" + missing.getFullPathName() + "\"/>",
          existing },
        { "missing absolute", "<UserWavetables directory=\"" + missing.getFullPathName() + "\"/>", missing },
        { "relative", "<UserWavetables directory=\"Osmerin/Wavetables\"/>", earlier },
        { "home shorthand", "<UserWavetables directory=\"~/Wavetables\"/>", earlier },
        { "directory name in another case", "<UserWavetables Directory=\"" + existing.getFullPathName() + "\"/>",
          earlier },
    };
    for (const auto& c : cases)
    {
        auto processor = std::make_unique<OsmerinProcessor>();
        // A known folder that differs from each case's directory, so keeping it and replacing it
        // give different results.
        processor->userWavetableDirectory = earlier;
        restoreState(*processor, stateWithRoot("osmerinStateVersion=\"12\"", c.element));
        EXPECT_EQ(processor->userWavetableDirectory, c.expected) << c.name;
        EXPECT_FALSE(missing.exists()) << c.name << ": a folder named by a state is never created";

        // The next save has to name the folder in use, including one that does not exist and one
        // the document did not supply.
        auto saved = juce::parseXML(unwrapStateText(saveState(*processor)));
        EXPECT_EQ(saved->getChildByName("UserWavetables")->getStringAttribute("directory"),
                  c.expected.getFullPathName())
            << c.name;
    }
    existing.deleteRecursively();
    earlier.deleteRecursively();
}

TEST(PluginStateRestore, RestoreDropsAPublishedProgramChange)
{
    auto processor = preparedProcessor();
    processor->setCurrentProgram(13);
    renderBlock(*processor);
    const auto program13 = saveState(*processor);

    // Program 8 is published but not taken when program 13's state comes back:
    // its gain must not win at the next block, and the values that the state
    // shares with program 8 must reach the audio thread as well.
    auto fresh = preparedProcessor();
    fresh->setCurrentProgram(8);
    // Makes sure the change is still waiting; had it been taken already, the restore would have
    // nothing to withdraw.
    ASSERT_GE(fresh->snapshot.publishedSlot.load(), 0);
    restoreState(*fresh, program13);
    EXPECT_EQ(fresh->snapshot.publishedSlot.load(), -1);
    // If the withdrawn change were still reachable, this block would take it and set program 8's
    // gain.
    renderBlock(*fresh);

    EXPECT_EQ(fresh->getCurrentProgram(), 13);
    EXPECT_FLOAT_EQ(fresh->engine.programGain.load(), gainOfProgram(13));
    EXPECT_EQ(fresh->chainState[0].load(), 3);
    EXPECT_EQ(fresh->chainState[1].load(), 0);
    // Compares live and raw values for every parameter, since a value equal in the state and in
    // program 8 does not change on restore and could be missed.
    for (int k = 0; k < RenderParameterSnapshot::kNumParameters; ++k)
        EXPECT_EQ(fresh->snapshot.liveValues[k].load(), fresh->snapshot.rawValues[k]->load())
            << fresh->snapshot.parameterPointers[k]->getParameterID();

    // The withdrawn change left nothing claimed: the next change goes through.
    const int dropped = fresh->snapshot.droppedRequests.load();
    fresh->setCurrentProgram(20);
    renderBlock(*fresh);
    // The count is compared with its value just before the change, so only a request dropped by
    // this change matters.
    EXPECT_EQ(fresh->snapshot.droppedRequests.load(), dropped);
    EXPECT_FLOAT_EQ(fresh->engine.programGain.load(), gainOfProgram(20));
}

TEST(PluginStateRestore, ConcurrentBlocksNeverBringBackAnOlderGain)
{
    auto processor = preparedProcessor();
    // Names a program but no parameters, so the gain is what tells one state from another.
    const auto stateOf = [](int program) {
        return stateWithRoot("osmerinStateVersion=\"12\" currentPreset=\"" + juce::String(program) + "\"");
    };

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 32);
        juce::MidiBuffer midi;
        // Paced like a device callback, so a restore meets changes both
        // published and already taken.
        for (int n = 0; running.load(); ++n)
        {
            processor->processBlock(buffer, midi);
            blocks.fetch_add(1);
            // The pauses cycle through 200, 500, 800 and 1100 microseconds, which shifts the
            // blocks against the main loop.
            std::this_thread::sleep_for(std::chrono::microseconds(200 + 300 * (n % 4)));
        }
    });

    int failures = 0;
    for (int i = 0; i < 300; ++i)
    {
        // Requested programs run from 1 to 30 while restored ones run from 34 down to 5. They
        // never match in one pass, because 1 + r = 34 - r has no whole solution.
        const int requested = 1 + i % 30;
        const int restored = 34 - i % 30;
        processor->setCurrentProgram(requested);
        // Yielding in every third pass gives the audio thread a chance to take the change before
        // the restore begins.
        if (i % 3 == 0)
            std::this_thread::yield();
        restoreState(*processor, stateOf(restored));
        const int seen = blocks.load();
        // Two more blocks are needed: the first to finish may have started before the restore, but
        // the second started after it.
        while (blocks.load() < seen + 2)
            std::this_thread::yield();
        // Counted rather than asserted, because leaving the test here would destroy a thread that
        // is still joinable and end the process.
        if (processor->engine.programGain.load() != gainOfProgram(restored))
            ++failures;
    }
    running.store(false);
    audio.join();
    EXPECT_EQ(failures, 0);
    // True when exactly one of the two chains is in state 3; which one depends on how the changes
    // met the blocks.
    EXPECT_TRUE((processor->chainState[0].load() == 3) != (processor->chainState[1].load() == 3));
}
