/*
 * Renders each golden case with renderGoldenPhrase and measures how far the result lies from a
 * stored WAV of the same name. One environment variable picks the path: set and not empty, the
 * render is written out and the test ends as skipped; otherwise the reference is read back and
 * compared sample by sample. The verdict is one energy ratio summed over both channels, so a brief
 * large error and a long small one weigh the same when their squared sums agree.
 */
#include "support/GoldenScenario.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

// The engine's output is held to renders recorded from the engine it
// replaced: a faster engine may round differently, but not sound different.
// OSMERIN_RECORD_GOLDEN=<folder> writes the current renders there instead.
namespace
{
using namespace osmerin::test;

// Limit for residual energy over signal energy: -80 dB is a ratio of 1e-8, an RMS error of 1/10000
// of the signal.
constexpr double kMaxResidualDb = -80.0;

juce::File goldenFile(const juce::File& folder, const GoldenCase& golden)
{
    return folder.getChildFile(juce::String(golden.name) + ".wav");
}

bool writeWav(const juce::File& file, const std::vector<std::vector<float>>& channels)
{
    // FileOutputStream appends to an existing file, so an earlier recording has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (! stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    // At 32 bits the WAV writer stores floats, so recording does not quantise the render.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), kGoldenRate, static_cast<unsigned>(channels.size()), 32, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream from here on. Releasing before the null check would leak the
    // stream when no writer was made, and not releasing would delete it twice.
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    // The first channel's length is used for all of them, so the channels must be equally long.
    return writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                        static_cast<int>(channels.front().size()));
}

std::vector<std::vector<float>> readWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(file), true));
    // A missing or unreadable file gives no reader; the empty result then fails the channel count
    // check in the test.
    if (reader == nullptr)
        return {};
    const int n = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), n);
    reader->read(&buffer, 0, n, 0, true, true);
    std::vector<std::vector<float>> out;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
    return out;
}

class GoldenRenderTest : public ::testing::TestWithParam<GoldenCase>
{
};

TEST_P(GoldenRenderTest, MatchesTheRecordedRender)
{
    const auto& golden = GetParam();
    const auto rendered = renderGoldenPhrase(golden);

    if (const char* record = std::getenv("OSMERIN_RECORD_GOLDEN"); record != nullptr && *record != 0)
    {
        const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(record));
        ASSERT_TRUE(folder.createDirectory());
        ASSERT_TRUE(writeWav(goldenFile(folder, golden), rendered));
        GTEST_SKIP() << "recorded " << goldenFile(folder, golden).getFullPathName();
    }

    const auto reference = readWav(goldenFile(juce::File(OSMERIN_TEST_DATA_DIR "/golden"), golden));
    ASSERT_EQ(reference.size(), 2u) << golden.name;
    double signal = 0.0, residual = 0.0;
    for (size_t c = 0; c < 2; ++c)
    {
        ASSERT_EQ(reference[c].size(), rendered[c].size()) << golden.name;
        for (size_t i = 0; i < reference[c].size(); ++i)
        {
            // A NaN must stop the test here: it would make residual NaN, residual > 0.0 would be
            // false, and the -400 branch below would pass.
            ASSERT_TRUE(std::isfinite(rendered[c][i])) << golden.name << " sample " << i;
            const double d = static_cast<double>(rendered[c][i]) - reference[c][i];
            signal += static_cast<double>(reference[c][i]) * reference[c][i];
            residual += d * d;
        }
    }
    ASSERT_GT(signal, 0.0) << golden.name;
    // Identical renders have no finite logarithm and report -400 instead. A residual of 1e-9 on a
    // signal of 1 gives -90 dB and passes.
    const double residualDb = residual > 0.0 ? 10.0 * std::log10(residual / signal) : -400.0;
    RecordProperty("residual_db", std::to_string(residualDb));
    EXPECT_LE(residualDb, kMaxResidualDb) << golden.name << ": residual " << residualDb << " dB";
}

INSTANTIATE_TEST_SUITE_P(Programs, GoldenRenderTest, ::testing::ValuesIn(goldenCases()),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "a-b" becomes "a_b".
                             std::string name;
                             for (char ch : info.param.name)
                                 name += ch == '-' ? '_' : ch;
                             return name;
                         });

} // namespace
