/*
 * Feeds damaged saved states to one prepared processor and checks that it survives them. Two seed
 * states, one saved from a processor with moved parameters and one read from a test file, are
 * altered by corruptBlock, either in the binary wrapper or in the document text through
 * corruptText. A Corrupter seeded from the case number makes the choices. Each restore is followed
 * by a range check of the tree and the live values, and every tenth one by a short render that
 * must stay finite.
 */
#include "processor/PluginProcessor.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace osmerin::test;

namespace
{
// Fixed-seed corruptions of real states: every case is reproducible from the
// case number.
class Corrupter
{
public:
    // The shifts and XORs in next() turn a state of 0 into 0 again, so a zero seed would repeat
    // forever and is replaced by 1.
    explicit Corrupter(std::uint32_t seed) : state(seed != 0 ? seed : 1u) {}

    std::uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

    // Gives 0 to n - 1. For n of 0 or less it returns 0 without drawing a number, which also
    // avoids a division by zero.
    int below(int n) { return n > 0 ? static_cast<int>(next() % static_cast<std::uint32_t>(n)) : 0; }

    template <typename T, size_t N>
    const T& pick(const T (&items)[N])
    {
        return items[below(static_cast<int>(N))];
    }

private:
    std::uint32_t state;
};

std::string replaceValueTexts(std::string text, Corrupter& rng)
{
    static const char* const kTexts[] { "nan", "NaN", "-nan", "inf", "-inf", "1e999", "-1e999", "1e300",
                                        "3.5e38", "1e99999999999", "-4e-99999999999", "0x10", "", "  ",
                                        "99999999999999999999999999", "1.#INF", "--1", "1e", ".", "e5",
                                        "2147483648", "-2147483649", "\xc3\xa9", "&#0;", "7abc" };
    const std::string key = "value=\"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    {
        // Leaves about three of four values alone, so a damaged document still holds many good
        // values next to the bad ones.
        if (rng.below(4) != 0)
            continue;
        const size_t start = at + key.size();
        const size_t end = text.find('"', start);
        if (end == std::string::npos)
            break;
        // The text may change length here, but the start of the match does not move, so searching
        // on from at + 1 still finds the next value.
        text.replace(start, end - start, rng.pick(kTexts));
    }
    return text;
}

std::string corruptText(std::string text, Corrupter& rng)
{
    static const char* const kVersions[] { "", "-1", "-2147483649", "2147483648", "99999999999999999999",
                                           "11.5", " 3", "abc", "1e9", "0x0B", "\xef\xbf\xbd" };
    static const char* const kTags[] { "parameters", "Parameters", "PARAMETER", "PARAM", "paramS", "" };
    static const char* const kInserts[] { "<", ">", "\"", "&", "&#x110000;", "&#99999999999;", "<!--", "]]>",
                                          "<![CDATA[", "\xff", "\xc3", "\xf0\x9f", "<PARAM id=\"voices\"/>",
                                          "<UserWavetables directory=\"relative\"/>", "\0" };
    const int kind = rng.below(7);
    auto replaceFirst = [&text](const std::string& from, const std::string& to) {
        // Only the first match changes, so an opening tag can end up different from its closing
        // tag. Text without a match stays as it is.
        if (const auto at = text.find(from); at != std::string::npos)
            text.replace(at, from.size(), to);
    };
    switch (kind)
    {
        case 0: // values
            return replaceValueTexts(text, rng);
        case 1: // version and program texts
            replaceFirst("osmerinStateVersion=\"12\"",
                         std::string("osmerinStateVersion=\"") + rng.pick(kVersions) + "\"");
            // The match ends at the opening quote, so the new text goes in front of the old
            // number: "abc" before 13 gives "abc13".
            replaceFirst("currentPreset=\"", std::string("currentPreset=\"") + rng.pick(kVersions));
            return text;
        case 2: // tags and their case
            replaceFirst("PARAMETERS", rng.pick(kTags));
            if (rng.below(2) == 0)
                replaceFirst("<PARAM ", "<param ");
            if (rng.below(2) == 0)
                replaceFirst("UserWavetables", "USERWAVETABLES");
            return text;
        case 3: // random bytes
            for (int n = 1 + rng.below(16); n > 0 && ! text.empty(); --n)
                text[static_cast<size_t>(rng.below(static_cast<int>(text.size())))] = static_cast<char>(rng.next());
            return text;
        case 4: // markup fragments
            for (int n = 1 + rng.below(4); n > 0; --n)
            {
                // The last entry of kInserts is a zero byte, which reads as an empty string when
                // converted from a C string. The empty case below therefore inserts one real zero
                // byte.
                const std::string insert = rng.pick(kInserts);
                text.insert(static_cast<size_t>(rng.below(static_cast<int>(text.size()) + 1)),
                            insert.empty() ? std::string(1, '\0') : insert);
            }
            return text;
        case 5: // a deleted span
        {
            // The start is at most the last character, and 0 for an empty text, so erase gets a
            // valid position. A count that runs past the end is cut off there.
            const auto from = static_cast<size_t>(rng.below(static_cast<int>(text.size())));
            text.erase(from, static_cast<size_t>(1 + rng.below(200)));
            return text;
        }
        default: // identifiers
            replaceFirst("id=\"masterGain\"", "id=\"MASTERGAIN\"");
            replaceFirst("id=\"voices\"", "id=\"\"");
            return replaceValueTexts(text, rng);
    }
}

juce::MemoryBlock corruptBlock(const juce::MemoryBlock& original, Corrupter& rng)
{
    const std::string text = unwrapStateText(original).toStdString();
    switch (rng.below(5))
    {
        case 0: // truncated block, header included
        {
            juce::MemoryBlock block(original);
            // The new size runs from 0 to one less than the original, so at least one byte is lost
            // and even the header may be cut.
            block.setSize(static_cast<size_t>(rng.below(static_cast<int>(original.getSize()))));
            return block;
        }
        case 1: // a wrong length field
        {
            juce::MemoryBlock block(original);
            static const std::uint32_t kLengths[] { 0u, 1u, 8u, 0x7fffffffu, 0x80000000u, 0xffffffffu };
            // Half the cases take a boundary value. The others take a random length below twice
            // the block size, which can be too short or too long.
            const auto length = rng.below(2) == 0 ? rng.pick(kLengths) : rng.next() % (2 * original.getSize());
            // The length sits in bytes 4 to 7, lowest byte first: a length of 8 is written as 8,
            // 0, 0, 0.
            for (int i = 0; i < 4; ++i)
                static_cast<unsigned char*>(block.getData())[4 + i] = static_cast<unsigned char>(length >> (8 * i));
            return block;
        }
        case 2: // random bytes anywhere in the block
        {
            juce::MemoryBlock block(original);
            for (int n = 1 + rng.below(8); n > 0; --n)
                static_cast<unsigned char*>(block.getData())[rng.below(static_cast<int>(block.getSize()))]
                    = static_cast<unsigned char>(rng.next());
            return block;
        }
        default: // a corrupted document, wrapped properly
        {
            std::string corrupted = corruptText(text, rng);
            // One document in three is damaged a second time, so different kinds of damage can
            // meet in one text.
            if (rng.below(3) == 0)
                corrupted = corruptText(corrupted, rng);
            juce::MemoryBlock block;
            juce::MemoryOutputStream out(block, false);
            out.writeInt(0x21324356);
            out.writeInt(static_cast<int>(corrupted.size()));
            out.write(corrupted.data(), corrupted.size());
            out.writeByte(0);
            // The stream may reserve more memory than it has written. Flushing trims the block, so
            // its size matches the wrapped document when it is returned.
            out.flush();
            return block;
        }
    }
}

// Every parameter finite and inside its range, in the tree and on the audio side.
int parametersOutOfRange(OsmerinProcessor& processor)
{
    int bad = 0;
    for (int k = 0; k < RenderParameterSnapshot::kNumParameters; ++k)
    {
        auto* parameter = processor.snapshot.parameterPointers[k];
        const auto& range = parameter->getNormalisableRange();
        // NaN fails both range comparisons, so the finite test is needed to catch it. One
        // parameter can add up to 3 to the count: tree value, live value and normalised value.
        for (float v : { processor.snapshot.rawValues[k]->load(), processor.snapshot.liveValues[k].load() })
            if (! std::isfinite(v) || v < range.start || v > range.end)
                ++bad;
        if (! std::isfinite(parameter->getValue()))
            ++bad;
    }
    return bad;
}

// Starts a note in one block and releases it in the next, so the restored settings are used for
// both the attack and the release. The samples are read after the second block.
bool renderIsFinite(OsmerinProcessor& processor, int note)
{
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, note, 0.9f), 3);
    processor.processBlock(buffer, midi);
    midi.clear();
    midi.addEvent(juce::MidiMessage::noteOff(1, note), 100);
    processor.processBlock(buffer, midi);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite(buffer.getSample(c, i)))
                return false;
    return true;
}
} // namespace

TEST(StateFuzz, CorruptedStatesNeverBreakAPlayingProcessor)
{
    // Seeds: a current state with every parameter moved, and an old one that
    // takes every migration step.
    auto source = std::make_unique<OsmerinProcessor>();
    randomiseParameters(*source, 2024);
    // The path goes into the saved state, so restores meet a directory that does not exist.
    source->userWavetableDirectory = juce::File("/nonexistent/osmerin/tables");
    const juce::MemoryBlock seeds[] {
        saveState(*source),
        wrapStateText(readTestData(OSMERIN_TEST_DATA_DIR, "version-absent.xml")),
    };

    auto processor = std::make_unique<OsmerinProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, 128);
    processor->prepareToPlay(48000.0, 128);

    constexpr int kCases = 3000;
    const auto start = std::chrono::steady_clock::now();
    int rangeFailures = 0, audioFailures = 0;
    for (int i = 0; i < kCases; ++i)
    {
        // Adding 1 keeps the first case from multiplying by 0. The factor is odd, so different
        // case numbers give different seeds.
        Corrupter rng(0x9e3779b9u * static_cast<std::uint32_t>(i + 1));
        const auto block = corruptBlock(seeds[i % 2], rng);
        // The same processor takes the cases in turn, so what it holds before a restore comes from
        // earlier cases.
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));

        const int bad = parametersOutOfRange(*processor);
        rangeFailures += bad;
        EXPECT_EQ(bad, 0) << "case " << i;
        // The notes stay between 36 and 83, well inside the MIDI range.
        if (i % 10 == 0 && ! renderIsFinite(*processor, 36 + i % 48))
        {
            ++audioFailures;
            ADD_FAILURE() << "non-finite audio after case " << i;
        }
        // Stops a broad failure from filling the log. The range count adds single values, so one
        // bad case can be enough to end the loop.
        if (rangeFailures + audioFailures > 20)
            break;
    }
    // Restoring a state that names a missing directory must not create it.
    EXPECT_FALSE(juce::File("/nonexistent/osmerin/tables").exists());
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The limit covers corruption, restores and renders together, about 20 ms for each of the 3000
    // cases.
    EXPECT_LT(seconds, 60.0) << "restores must not hang";
}
