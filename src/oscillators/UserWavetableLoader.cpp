/*
 * Turns a folder's WAV files into wavetables and publishes them to the user slots. A scan lists
 * and sorts the candidates, keeps those whose header passes the acceptance rule, and then loads
 * each one or reuses a pooled table with the same path, size and modification time. The pool owns
 * the tables and is guarded by a mutex, while the slots hold plain pointers stored atomically. A
 * file that fails is skipped.
 */
#include "oscillators/UserWavetableLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>

#if ! JUCE_WINDOWS
#include <sys/stat.h>
#endif

namespace
{
constexpr int kFrameSize = Wavetable::kFrameSize;

// Size and modification time of a regular file; false for anything else
// (folders, FIFOs, devices, sockets, dangling links), which must never be
// opened: a FIFO would block the scan.
bool regularFileFacts(const juce::File& file, std::int64_t& size, std::int64_t& modified)
{
#if JUCE_WINDOWS
    if (! file.existsAsFile())
        return false;
    size = file.getSize();
    // Milliseconds here, nanoseconds on the other platforms. The scan only compares the value for
    // equality, so the unit does not matter.
    modified = file.getLastModificationTime().toMilliseconds();
    return true;
#else
    struct stat info {};
    // stat follows links, so a link to a regular file is accepted and a dangling one fails.
    if (::stat(file.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISREG(info.st_mode))
        return false;
    size = static_cast<std::int64_t>(info.st_size);
#if JUCE_MAC
    modified = static_cast<std::int64_t>(info.st_mtimespec.tv_sec) * 1000000000 + info.st_mtimespec.tv_nsec;
#else
    modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
#endif
    return true;
#endif
}

bool isRegularFile(const juce::File& file)
{
    std::int64_t size = 0, modified = 0;
    return regularFileFacts(file, size, modified);
}

// A file stream that notices when the sample data ends before the header
// said: the framework's reader fills the gap with zeros without a word.
class TruncationWatchingStream : public juce::InputStream
{
public:
    explicit TruncationWatchingStream(std::unique_ptr<juce::InputStream> source)
        : inner(std::move(source))
    {
    }

    juce::int64 getTotalLength() override { return inner->getTotalLength(); }
    bool isExhausted() override { return inner->isExhausted(); }
    juce::int64 getPosition() override { return inner->getPosition(); }
    bool setPosition(juce::int64 newPosition) override { return inner->setPosition(newPosition); }

    int read(void* destBuffer, int maxBytesToRead) override
    {
        const int got = inner->read(destBuffer, maxBytesToRead);
        // Latches, so one short read anywhere in the sample data is still known when the whole
        // read is over.
        if (watching && got < maxBytesToRead)
            shortRead = true;
        return got;
    }

    // Off while the reader parses the header, since a short read there does not mean that sample
    // data is missing. loadTable turns it on.
    bool watching = false;
    bool shortRead = false;

private:
    std::unique_ptr<juce::InputStream> inner;
};

// The reader owns the stream; the raw pointer is valid only while the reader lives. Both are null
// when opening failed.
struct OpenedFile
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    TruncationWatchingStream* stream = nullptr;
};

OpenedFile openAudio(const juce::File& file)
{
    OpenedFile opened;
    if (! isRegularFile(file))
        return opened;
    auto input = file.createInputStream();
    if (input == nullptr)
        return opened;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // The format is chosen by the file's extension, not by its content; content that does not fit
    // shows up as a null reader below.
    auto* format = formats.findFormatForFileExtension(file.getFileExtension());
    if (format == nullptr)
        return opened;
    auto watched = std::make_unique<TruncationWatchingStream>(std::move(input));
    auto* stream = watched.get();
    // The true argument makes the framework delete the stream when no reader can be made. The raw
    // pointer would then dangle, so it is handed out only on success.
    opened.reader.reset(format->createReaderFor(watched.release(), true));
    if (opened.reader != nullptr)
        opened.stream = stream;
    return opened;
}

// Judges the header alone. The length must be a whole number of frames, from 1 to 256, which also
// bounds the memory loadTable requests and lets it narrow the length to int.
bool meetsAcceptanceRule(const juce::AudioFormatReader& reader)
{
    const auto length = reader.lengthInSamples;
    const auto bits = reader.bitsPerSample;
    return length >= static_cast<juce::int64>(kFrameSize) * UserWavetableLoader::kMinFrames
           && length <= static_cast<juce::int64>(kFrameSize) * UserWavetableLoader::kMaxFrames
           && length % kFrameSize == 0
           && reader.numChannels >= 1 && reader.numChannels <= static_cast<unsigned int>(UserWavetableLoader::kMaxChannels)
           && (bits == 8 || bits == 16 || bits == 24 || bits == 32)
           && reader.sampleRate > 0.0;
}

bool hasWavName(const juce::File& file)
{
    return file.getFileName().endsWithIgnoreCase(".wav");
}

// Full paths in ascending order of their upper-cased code points; names that
// differ only in case keep a fixed order by their own code points.
bool slotOrder(const juce::File& a, const juce::File& b)
{
    const juce::String pa = a.getFullPathName(), pb = b.getFullPathName();
    auto ia = pa.getCharPointer(), ib = pb.getCharPointer();
    for (;;)
    {
        const juce::juce_wchar ca = juce::CharacterFunctions::toUpperCase(ia.getAndAdvance());
        const juce::juce_wchar cb = juce::CharacterFunctions::toUpperCase(ib.getAndAdvance());
        if (ca != cb)
            return ca < cb;
        // Both paths end here, as the two characters are equal. When only one has ended, its 0
        // sorts it first, so a path comes before its own extensions.
        if (ca == 0)
            break;
    }
    return pa.compare(pb) < 0;
}
} // namespace

juce::File UserWavetableLoader::defaultFolder()
{
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Osmerin/Wavetables");
}

// An empty result is not an error for scanAndLoad, which replaces it with the default folder.
juce::File UserWavetableLoader::folderFromStateText(const juce::String& text)
{
    // JUCE counts "~" as absolute; a home-relative path is not.
    if (text.isEmpty() || text.startsWithChar('~') || ! juce::File::isAbsolutePath(text))
        return {};
    return juce::File(text);
}

std::vector<juce::File> UserWavetableLoader::listCandidates(const juce::File& folder)
{
    std::vector<juce::File> candidates;
    if (! folder.isDirectory())
        return candidates;
    // The name is tested first, so other files cost no further query to the file system.
    for (const auto& entry : folder.findChildFiles(juce::File::findFiles, false, "*"))
        if (hasWavName(entry) && isRegularFile(entry))
            candidates.push_back(entry);
    // The order of the directory listing is not relied on; sorting gives the same files the same
    // slots on each scan.
    std::sort(candidates.begin(), candidates.end(), slotOrder);
    return candidates;
}

// Reads no sample data, so a file accepted here can still fail in loadTable, for example when it
// is cut short.
bool UserWavetableLoader::isAcceptable(const juce::File& file)
{
    const auto opened = openAudio(file);
    return opened.reader != nullptr && meetsAcceptanceRule(*opened.reader);
}

std::unique_ptr<Wavetable> UserWavetableLoader::loadTable(const juce::File& file)
{
    auto opened = openAudio(file);
    if (opened.reader == nullptr || ! meetsAcceptanceRule(*opened.reader))
        return nullptr;
    const int length = static_cast<int>(opened.reader->lengthInSamples);
    std::vector<float> samples(static_cast<size_t>(length), 0.0f);
    float* destination[1] = { samples.data() };
    // Set after the header has been parsed and before the first sample is read, so that only
    // missing sample data counts.
    opened.stream->watching = true;
    // One destination channel is requested, so a file with more channels contributes its first.
    const bool read = opened.reader->read(destination, 1, 0, length);
    // Both tests are needed: the read can report success although the gap was filled with zeros.
    if (! read || opened.stream->shortRead)
        return nullptr;

    auto table = std::make_unique<Wavetable>();
    table->name = file.getFileNameWithoutExtension().toStdString();
    table->frameSize = kFrameSize;
    const int frameCount = length / kFrameSize;
    table->frames.resize(static_cast<size_t>(frameCount));
    std::vector<float> frame(kFrameSize);
    for (int i = 0; i < frameCount; ++i)
    {
        for (int k = 0; k < kFrameSize; ++k)
        {
            const float v = samples[static_cast<size_t>(i * kFrameSize + k)];
            // Replaced before the peak is sought, because a single NaN or infinity in a float file
            // could spoil the scaling of the whole frame.
            frame[static_cast<size_t>(k)] = std::isfinite(v) ? v : 0.0f;
        }
        // Each frame is scaled by itself, so level differences between frames are not kept. It
        // comes before the mip levels because they are built from the scaled frame.
        normaliseToPeak(frame, 1.0f);
        generateMipLevels(table->frames[static_cast<size_t>(i)], frame);
    }
    return table;
}

// The argument is both input and output: an empty one is replaced, so the caller learns which
// folder was used.
void UserWavetableLoader::scanAndLoad(juce::File& directory)
{
    if (directory.getFullPathName().isEmpty())
        directory = defaultFolder();
    if (! juce::File::isAbsolutePath(directory.getFullPathName()))
        return;
    if (! directory.isDirectory())
    {
        // The scan ends here even if the folder was just created, since a new folder has nothing
        // to load.
        if (directory == defaultFolder())
            (void) directory.createDirectory();
        return;
    }

    std::vector<juce::File> accepted;
    for (const auto& file : listCandidates(directory))
    {
        // Tested before opening the next file, so files beyond the last slot are not opened.
        if (static_cast<int>(accepted.size()) == osmerin::wavetables::kNumUserSlots)
            break;
        if (isAcceptable(file))
            accepted.push_back(file);
    }

    // The slot number is the place in the accepted list. If a file fails from here on, its slot
    // keeps what it held and later files do not move up.
    for (size_t e = 0; e < accepted.size(); ++e)
    {
        const auto& file = accepted[e];
        std::int64_t size = 0, modified = 0;
        if (! regularFileFacts(file, size, modified))
            continue;
        const std::string path = file.getFullPathName().toStdString();

        Wavetable* table = nullptr;
        {
            // The lock covers only the search. Loading happens without it, so a slow disk does not
            // hold up other users of the pool.
            const std::lock_guard<std::mutex> lock(tablePoolMutex);
            // All three facts must match, so a file edited in place is loaded again as a new
            // table.
            for (const auto& source : tablePoolSources)
                if (source.path == path && source.size == size && source.modificationTime == modified)
                    table = source.table;
        }
        if (table == nullptr)
        {
            auto loaded = loadTable(file);
            if (loaded == nullptr)
                continue;
            // Taken before ownership moves into the pool. Growing the pool moves the owning
            // pointers, not the table, so this address stays valid.
            table = loaded.get();
            const std::lock_guard<std::mutex> lock(tablePoolMutex);
            tablePool.push_back(std::move(loaded));
            tablePoolSources.push_back({ path, size, modified, table });
        }
        // Stored last, when the table is complete. The release order lets a thread that loads the
        // pointer with acquire see all of its contents.
        userTableSlots[e].store(table, std::memory_order_release);
    }
}
