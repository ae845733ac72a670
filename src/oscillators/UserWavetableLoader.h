#pragma once

#include "oscillators/WavetableData.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// Turns the WAV files of one folder into user wavetables and publishes them
// in the 24 user slots.  Runs on the message thread, never in the audio
// callback; every failure is silent.
class UserWavetableLoader
{
public:
    static constexpr int kMinFrames = 1;
    static constexpr int kMaxFrames = 256;
    // Readers are asked for one channel, but the framework reads whole frames
    // through a small scratch buffer; wider files are not read at all.
    static constexpr int kMaxChannels = 64;

    // Fills in the default folder when `directory` is empty, creates that
    // default folder when it is missing (never a folder named elsewhere),
    // then loads up to 24 accepted files into slots 0, 1, ...
    static void scanAndLoad(juce::File& directory);

    // "Osmerin/Wavetables" in the user's documents folder.
    static juce::File defaultFolder();

    // The folder a saved state names: empty unless the text is an absolute
    // path ("~" and relative paths do not count).
    static juce::File folderFromStateText(const juce::String& text);

    // The folder's regular files named *.wav in any case, in slot order.
    static std::vector<juce::File> listCandidates(const juce::File& folder);

    // True when the file opens as audio that a table can be built from.
    static bool isAcceptable(const juce::File& file);

    // Reads and builds the table of one file; null when it cannot.
    static std::unique_ptr<Wavetable> loadTable(const juce::File& file);
};
