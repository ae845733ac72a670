/*
 * Builds WAV files, malformed files and special file-system entries in temporary folders, scans
 * them and checks which tables land in the global userTableSlots. The fixture first points every
 * slot at one sentinel table, so a slot still named "sentinel" was left alone by the scan, and any
 * other name tells which file filled it. File names carry alphabetical prefixes because scan order
 * decides the slot. The slots are emptied after each test but the table pool is not, so pool sizes
 * are compared with an earlier reading. The last tests cover the default folder, through a
 * redirected HOME, and the processor's own scan.
 */
#include "oscillators/UserWavetableLoader.h"
#include "processor/PluginProcessor.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
constexpr int kFrame = Wavetable::kFrameSize;

// A fresh folder per test, removed afterwards.
struct TempFolder
{
    TempFolder() : folder(osmerin::test::createUniqueTempFolder("osmerin-wavetables"))
    {
        // An ASSERT_ macro returns from its function and cannot be used in a constructor, so a
        // failure here is recorded and the test goes on.
        EXPECT_TRUE(folder.isDirectory());
    }
    // Access is restored first, because one test sets its folder's mode to 0 and the contents
    // could not be deleted otherwise.
    ~TempFolder()
    {
        ::chmod(folder.getFullPathName().toRawUTF8(), 0700);
        // Passing false keeps the deletion from following symbolic links, so only the link goes
        // and not what it points to.
        folder.deleteRecursively(false);
    }
    juce::File file(const char* name) const { return folder.getChildFile(name); }
    juce::File folder;
};

// Asks value for each channel and sample index; the default is a constant 0.25, which the rescan
// test later looks for. With 0 samples the file gets a header and no audio.
void writeWav(const juce::File& file, int samples, int channels = 1, int bits = 16,
              const std::function<float(int, int)>& value = [](int, int) { return 0.25f; })
{
    // JUCE output streams append to an existing file, so a rewrite without this would leave the
    // old audio in front.
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    juce::WavAudioFormat format;
    // The writer takes over the released stream. Its destructor completes the header and closes
    // the file, so the WAV is ready to scan once this function returns.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(stream.release(), 48000.0, static_cast<unsigned int>(channels), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> buffer(channels, std::max(samples, 1));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(c, i, value(c, i));
    if (samples > 0)
        writer->writeFromAudioSampleBuffer(buffer, 0, samples);
}

// A WAV with a hand-made header: what it claims need not be what it holds.
void writeRawWav(const juce::File& file, int format, int channels, int bits, std::uint32_t claimedDataBytes,
                 const juce::MemoryBlock& data)
{
    juce::MemoryOutputStream out;
    // Bytes per sample frame: two 12-bit channels give 2 * 12 / 8 = 3.
    const int blockAlign = channels * bits / 8;
    out.write("RIFF", 4);
    // RIFF counts what follows its first 8 bytes: 4 for "WAVE", 24 for the format chunk, 8 for the
    // data header, then the data. The real size is used here; only the data chunk carries the
    // claimed one.
    out.writeInt(static_cast<int>(36 + data.getSize()));
    out.write("WAVE", 4);
    out.write("fmt ", 4);
    out.writeInt(16);
    // In the WAV standard, format 1 is integer PCM and 3 is floating point.
    out.writeShort(static_cast<short>(format));
    out.writeShort(static_cast<short>(channels));
    out.writeInt(48000);
    out.writeInt(48000 * blockAlign);
    out.writeShort(static_cast<short>(blockAlign));
    out.writeShort(static_cast<short>(bits));
    out.write("data", 4);
    out.writeInt(static_cast<int>(claimedDataBytes));
    out.write(data.getData(), data.getSize());
    file.replaceWithData(out.getData(), out.getDataSize());
}

juce::MemoryBlock floats(const std::vector<float>& values)
{
    return juce::MemoryBlock(values.data(), values.size() * sizeof(float));
}

const std::string& nameIn(int slot)
{
    // Static, so the returned reference stays valid; its text also tells an empty slot from an
    // untouched sentinel.
    static const std::string none = "<none>";
    const auto* table = userTableSlots[static_cast<size_t>(slot)].load();
    return table != nullptr ? table->name : none;
}

// A table that no scan would build, to see which slots a scan leaves alone.
Wavetable& sentinel()
{
    static Wavetable table { "sentinel", {}, kFrame };
    return table;
}

class UserWavetableLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The one-time build empties the slots; let it happen before a test fills them.
        generateBuiltInWavetables(44100.0);
        for (auto& slot : userTableSlots)
            slot.store(&sentinel());
    }
    void TearDown() override
    {
        for (auto& slot : userTableSlots)
            slot.store(nullptr);
    }
    // Takes the folder by value, because scanAndLoad can write to its argument and the caller's
    // File should stay as it was.
    void scan(juce::File folder) { UserWavetableLoader::scanAndLoad(folder); }
};
} // namespace

TEST_F(UserWavetableLoaderTest, SlotsFollowUpperCasePathOrder)
{
    TempFolder dir;
    for (const char* name : { "b.wav", "A2.wav", "a.wav", "A.wav", "z.wav", "_x.wav", "LOUD.WAV", "notes.txt", "c.wav.bak" })
        writeWav(dir.file(name), kFrame);
    // This inner file, notes.txt and c.wav.bak all hold valid audio, so only their place or name
    // can keep them out.
    dir.file("sub").createDirectory();
    writeWav(dir.file("sub").getChildFile("inner.wav"), kFrame);

    scan(dir.folder);
    // In upper case '.' sorts before '2', so both A files precede A2, and '_' sorts after 'Z', so
    // _x comes last. "A" and "a" tie there, and the capital is expected first.
    const char* expected[] = { "A", "a", "A2", "b", "LOUD", "z", "_x" };
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(nameIn(i), expected[i]) << "slot " << i;
    EXPECT_EQ(nameIn(7), "sentinel") << "slots beyond the files keep what they held";
}

TEST_F(UserWavetableLoaderTest, LengthsChannelsAndLevels)
{
    TempFolder dir;
    // A rejected file uses up no slot: a_2047 yields nothing, so b_one is expected in slot 0. With
    // e_over and f_empty also dropped, slot 3 stays untouched, which puts the limit at 256 frames.
    writeWav(dir.file("a_2047.wav"), 2047);
    writeWav(dir.file("b_one.wav"), kFrame, 2, 16, [](int c, int) { return c == 0 ? 0.5f : -0.75f; });
    // 32-bit samples are stored as floats, so the 2.0 peak survives writing. It sits at index 7 of
    // the second frame, whose other samples are 1.0.
    writeWav(dir.file("c_levels.wav"), 2 * kFrame, 1, 32, [](int, int i) { return i < kFrame ? 0.5f : (i == kFrame + 7 ? 2.0f : 1.0f); });
    writeWav(dir.file("d_max.wav"), 256 * kFrame);
    writeWav(dir.file("e_over.wav"), 257 * kFrame);
    writeWav(dir.file("f_empty.wav"), 0);

    scan(dir.folder);
    ASSERT_EQ(nameIn(0), "b_one");
    ASSERT_EQ(nameIn(1), "c_levels");
    ASSERT_EQ(nameIn(2), "d_max");
    EXPECT_EQ(nameIn(3), "sentinel");

    const auto* one = userTableSlots[0].load();
    ASSERT_EQ(one->frames.size(), 1u);
    EXPECT_NEAR(one->frames[0].mipLevels[0][100], 0.5f, 1e-3f) << "the first channel of a stereo file";
    const auto* levels = userTableSlots[1].load();
    ASSERT_EQ(levels->frames.size(), 2u);
    EXPECT_NEAR(levels->frames[0].mipLevels[0][10], 0.5f, 1e-4f) << "a quiet frame keeps its level";
    // 1.0 / 2 = 0.5. Scaling is per frame: one factor for the whole file would have brought the
    // first frame down to 0.25.
    EXPECT_NEAR(levels->frames[1].mipLevels[0][10], 0.5f, 1e-3f) << "a frame peaking at 2 is halved";
    EXPECT_EQ(userTableSlots[2].load()->frames.size(), 256u);
}

TEST_F(UserWavetableLoaderTest, BadInputIsSkippedOrCleaned)
{
    std::vector<float> withNaN(kFrame, 0.5f);
    withNaN[3] = std::numeric_limits<float>::quiet_NaN();
    withNaN[9] = std::numeric_limits<float>::infinity();
    withNaN[11] = -std::numeric_limits<float>::infinity();
    const juce::MemoryBlock shortData(5000, true);

    struct Case
    {
        // make creates the entry at the given path and may put helper files, such as link targets,
        // in the folder; loaded says whether a table is expected from it.
        const char* name;
        std::function<void(const TempFolder&, const juce::File&)> make;
        bool loaded;
    };
    // Opening a FIFO that has no writer can block, and /dev/zero never ends, so these entries have
    // to be turned away without an attempt to read them through.
    const Case cases[] = {
        { "not audio", [](const TempFolder&, const juce::File& f) { f.replaceWithText("just some text, not a RIFF file"); }, false },
        { "claims 300 frames", [&](const TempFolder&, const juce::File& f) { writeRawWav(f, 1, 1, 16, 300u * kFrame * 2u, shortData); }, false },
        { "truncated data", [&](const TempFolder&, const juce::File& f) { writeRawWav(f, 1, 1, 16, 2u * kFrame * 2u, shortData); }, false },
        { "huge channel count", [&](const TempFolder&, const juce::File& f) { writeRawWav(f, 1, 65535, 16, 65535u * 2u * kFrame, shortData); }, false },
        { "12-bit samples", [&](const TempFolder&, const juce::File& f) { writeRawWav(f, 1, 2, 12, 3u * kFrame, juce::MemoryBlock(3 * kFrame, true)); }, false },
        { "64-bit float", [&](const TempFolder&, const juce::File& f) { writeRawWav(f, 3, 1, 64, 8u * kFrame, juce::MemoryBlock(8 * kFrame, true)); }, false },
        { "no samples", [](const TempFolder&, const juce::File& f) { writeRawWav(f, 1, 1, 16, 0, {}); }, false },
        { "8-bit samples", [](const TempFolder&, const juce::File& f) { writeWav(f, kFrame, 1, 8); }, true },
        { "NaN and infinite floats", [&](const TempFolder&, const juce::File& f) { writeRawWav(f, 3, 1, 32, kFrame * 4u, floats(withNaN)); }, true },
        { "FIFO", [](const TempFolder&, const juce::File& f) { ::mkfifo(f.getFullPathName().toRawUTF8(), 0600); }, false },
        { "link to a FIFO", [](const TempFolder& d, const juce::File& f) {
              ::mkfifo(d.file("pipe").getFullPathName().toRawUTF8(), 0600);
              ::symlink(d.file("pipe").getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()); }, false },
        { "link to a device", [](const TempFolder&, const juce::File& f) { ::symlink("/dev/zero", f.getFullPathName().toRawUTF8()); }, false },
        { "dangling link", [](const TempFolder& d, const juce::File& f) {
              ::symlink(d.file("gone.wav").getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()); }, false },
        { "folder named .wav", [](const TempFolder&, const juce::File& f) { f.createDirectory(); }, false },
        { "link to a good file", [](const TempFolder& d, const juce::File& f) {
              // The .bin name keeps the target itself out of the scan, so the table comes through
              // the link and carries the link's name.
              writeWav(d.file("target.bin"), kFrame);
              ::symlink(d.file("target.bin").getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()); }, true },
    };
    for (const auto& c : cases)
    {
        // Puts the sentinel back for each case; otherwise slot 1 could still hold b_case from an
        // earlier case that loaded.
        SetUp();
        TempFolder dir;
        // Sorts before b_case, so it must reach slot 0 whatever happens to its neighbour.
        writeWav(dir.file("a_good.wav"), kFrame);
        c.make(dir, dir.file("b_case.wav"));
        const auto start = std::chrono::steady_clock::now();
        scan(dir.folder);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 10.0) << c.name;
        EXPECT_EQ(nameIn(0), "a_good") << c.name;
        EXPECT_EQ(nameIn(1), c.loaded ? "b_case" : "sentinel") << c.name;
        // For a skipped case slot 1 holds the sentinel, which has no frames, so the loop passes
        // over it.
        for (int s = 0; s < 2; ++s)
            for (const auto& frame : userTableSlots[static_cast<size_t>(s)].load()->frames)
                for (const auto& level : frame.mipLevels)
                    for (float v : level)
                        ASSERT_TRUE(std::isfinite(v)) << c.name;
    }
}

TEST_F(UserWavetableLoaderTest, AtMostTwentyFourFilesAndFilledSlotsSurviveABadFolder)
{
    TempFolder dir;
    // Two digits keep name order equal to number order, so t24 and t25 are the ones left out.
    for (int i = 0; i < 26; ++i)
        writeWav(dir.file(juce::String::formatted("t%02d.wav", i).toRawUTF8()), kFrame);
    scan(dir.folder);
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(nameIn(i), juce::String::formatted("t%02d", i).toStdString());

    // Pointers are kept rather than names, so a table rebuilt under the same name would count as a
    // change.
    std::vector<Wavetable*> before;
    for (auto& slot : userTableSlots)
        before.push_back(slot.load());
    TempFolder bad;
    bad.file("a.wav").replaceWithText("nothing here");
    ::mkfifo(bad.file("b.wav").getFullPathName().toRawUTF8(), 0600);
    scan(bad.folder);
    scan(dir.file("t00.wav")); // a file, not a folder
    TempFolder locked;
    writeWav(locked.file("a.wav"), kFrame);
    ::chmod(locked.folder.getFullPathName().toRawUTF8(), 0);
    scan(locked.folder);
    if (::geteuid() != 0) // the superuser reads it anyway
        for (size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(userTableSlots[i].load(), before[i]) << "slot " << i;
    // Slot 0 is left out because the superuser's scan can load the locked a.wav there; the others
    // must hold for every user.
    for (size_t i = 1; i < before.size(); ++i)
        EXPECT_EQ(userTableSlots[i].load(), before[i]) << "slot " << i;
}

TEST_F(UserWavetableLoaderTest, RescansReuseUnchangedFilesSoMemoryStaysBounded)
{
    TempFolder dir;
    for (const char* name : { "a.wav", "b.wav", "c.wav" })
        writeWav(dir.file(name), 4 * kFrame);
    scan(dir.folder);
    // The lambda holds the lock only while reading the size, so the scans below run without it.
    const auto poolAfterFirst = [] {
        std::lock_guard<std::mutex> lock(tablePoolMutex);
        return tablePool.size();
    }();
    const Wavetable* first = userTableSlots[1].load();
    for (int i = 0; i < 20; ++i)
        scan(dir.folder);
    {
        std::lock_guard<std::mutex> lock(tablePoolMutex);
        EXPECT_EQ(tablePool.size(), poolAfterFirst);
        // Both containers must grow together, one source entry per table.
        EXPECT_EQ(tablePoolSources.size(), tablePool.size());
    }
    EXPECT_EQ(userTableSlots[1].load(), first);

    // A changed file gets a table of its own; the old one stays alive.
    writeWav(dir.file("b.wav"), 4 * kFrame, 1, 16, [](int, int) { return -0.5f; });
    // The rewritten file has the same length as before, so its size shows no change; a time 10
    // seconds ahead differs even where file times are coarse.
    dir.file("b.wav").setLastModificationTime(juce::Time::getCurrentTime() + juce::RelativeTime::seconds(10));
    scan(dir.folder);
    std::lock_guard<std::mutex> lock(tablePoolMutex);
    // Only b.wav adds a table; a.wav and c.wav reuse theirs.
    EXPECT_EQ(tablePool.size(), poolAfterFirst + 1);
    EXPECT_NE(userTableSlots[1].load(), first);
    EXPECT_NEAR(userTableSlots[1].load()->frames[0].mipLevels[0][5], -0.5f, 1e-3f);
    EXPECT_NEAR(first->frames[0].mipLevels[0][5], 0.25f, 1e-3f);
}

TEST_F(UserWavetableLoaderTest, OnlyTheDefaultFolderIsEverCreated)
{
    TempFolder home;
    const char* oldHome = std::getenv("HOME");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", home.folder.getFullPathName().toRawUTF8(), 1);

    // An empty File asks for the default folder, and the scan writes the path it chose back into
    // it.
    juce::File directory;
    UserWavetableLoader::scanAndLoad(directory);
    const auto expected = home.folder.getChildFile("Documents").getChildFile("Osmerin/Wavetables");
    EXPECT_EQ(directory, expected);
    EXPECT_TRUE(expected.isDirectory()) << "the default folder is created";
    EXPECT_EQ(nameIn(0), "sentinel");

    // Two missing levels, so creation of the parent alone would be noticed too.
    juce::File named = home.file("from-state").getChildFile("Wavetables");
    UserWavetableLoader::scanAndLoad(named);
    EXPECT_FALSE(named.exists()) << "a folder a state names is never created";
    EXPECT_FALSE(home.file("from-state").exists());

    // The checks above are EXPECT_ ones, which continue after a failure, so HOME is put back for
    // later tests. A variable that was unset is removed, not left empty.
    if (oldHome != nullptr)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");

    // Text that is not an absolute path gives an empty File, which a scan takes as the default
    // folder.
    EXPECT_EQ(UserWavetableLoader::folderFromStateText("relative/tables"), juce::File());
    EXPECT_EQ(UserWavetableLoader::folderFromStateText(""), juce::File());
    EXPECT_EQ(UserWavetableLoader::folderFromStateText("~/tables"), juce::File());
    EXPECT_EQ(UserWavetableLoader::folderFromStateText("/somewhere/tables"), juce::File("/somewhere/tables"));
}

TEST_F(UserWavetableLoaderTest, TheProcessorScansItsFolder)
{
    TempFolder dir;
    writeWav(dir.file("pad.wav"), kFrame);
    auto processor = std::make_unique<OsmerinProcessor>();
    processor->userWavetableDirectory = dir.folder;
    processor->scanAndLoadUserWavetables();
    EXPECT_EQ(nameIn(0), "pad");
    // The scan may write to the folder it is given, so a usable one must come back unchanged.
    EXPECT_EQ(processor->userWavetableDirectory, dir.folder);
}
