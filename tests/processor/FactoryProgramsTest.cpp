/*
 * Tests the built-in programs as data, as applied settings and as sound. The preset table is
 * compared with a written list and with the processor's resolved copy; then chosen programs are
 * applied and their parameter values examined for what the program's name says. Last, each program
 * plays one phrase, and the renders are measured, saved, printed and compared in pairs. Wherever a
 * program is selected, a block is processed before its values are read or its phrase is played,
 * because the hand-over happens during audio processing.
 */
#include "processor/PluginProcessor.h"
#include "support/Loudness.h"
#include "support/OfflineRender.h"
#include "support/SignalAnalysis.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>

using osmerin::production::kNumPresets;
using osmerin::production::kPresets;

namespace
{
// One expected entry, at the same position as its preset. Gains are compared exactly, so a change
// to a preset's gain or number of settings must be repeated here.
struct ProgramRow
{
    const char* name;
    float outputGainDb;
    int count;
};

// The program list as the product defines it: names, output gains and the
// number of settings of each program.
constexpr ProgramRow kProgramRows[kNumPresets] {
    { "Init", 0.0f, 1 },
    { "Lyra Drone", -12.32f, 43 },
    { "Glass Marimba", 11.73f, 20 },
    { "Acid Screamer", -11.66f, 29 },
    { "Vapor Choir", -4.96f, 41 },
    { "Circuit Bent", -7.36f, 31 },
    { "Iron Lung", -6.34f, 37 },
    { "Harmonic Cloud", -11.74f, 33 },
    { "Pluck Garden", 14.27f, 30 },
    { "Subterranean", -8.72f, 37 },
    { "Crystalline", 7.4f, 33 },
    { "Tape Saturation", -13.25f, 34 },
    { "Juno Chorus", -5.64f, 39 },
    { "Deep Sub", -5.46f, 18 },
    { "Acid Growl", -11.04f, 25 },
    { "Reese Detuned", -5.29f, 26 },
    { "Neuro Fold", -4.53f, 26 },
    { "Sub Moog", -10.67f, 23 },
    { "Vintage Low", -14.52f, 21 },
    { "Nord Bright", -9.2f, 23 },
    { "Moog Dark", -9.61f, 23 },
    { "Sync Saw", -8.51f, 20 },
    { "Acid Lead", -13.23f, 25 },
    { "Folded Lead", 0.14f, 21 },
    { "Juno Stab", -2.07f, 21 },
    { "OB Brass", -10.21f, 22 },
    { "House Chord", -3.05f, 24 },
    { "Virus Stab", -0.9f, 26 },
    { "Soft Chord", -10.17f, 22 },
    { "Tape Warmth", -11.07f, 53 },
    { "Tube Lead", -9.68f, 31 },
    { "Plate Space", -7.22f, 19 },
    { "Echo Dream", 1.88f, 63 },
    { "Tape Strings", -13.6f, 49 },
    { "Tube Brass", -12.5f, 42 },
};

// Exact match by name, or -1 when there is none, which callers must rule out before using the
// result as an index.
int programIndex(const char* name)
{
    for (int p = 0; p < kNumPresets; ++p)
        if (std::string(kPresets[static_cast<size_t>(p)].name) == name)
            return p;
    return -1;
}

// The parameter values a program leaves in the tree once the hand-over has
// taken it.
class AppliedProgram
{
public:
    // Program 0 is reached by way of program 1, so that choosing it is a real change; other
    // programs are selected directly.
    explicit AppliedProgram(int program) : processor(std::make_unique<OsmerinProcessor>())
    {
        processor->setRateAndBufferSizeDetails(48000.0, 64);
        processor->prepareToPlay(48000.0, 64);
        // A fresh processor reports program 0 without having applied it.
        if (program == processor->getCurrentProgram())
            select(program == 0 ? 1 : 0);
        select(program);
    }

    // Reads the value in the parameter's own units, not from 0 to 1, so a delay time can be
    // compared in milliseconds. The identifier must exist, because the lookup gives null for an
    // unknown one.
    float operator[](const juce::String& id) const { return processor->parameters.getRawParameterValue(id)->load(); }
    // Switches are held as floats, and 0.5 divides off from on.
    bool on(const juce::String& id) const { return (*this)[id] >= 0.5f; }
    // Slots count from 1 as in the identifiers: slot(2, "Shape") reads "osc2Shape".
    float slot(int s, const char* suffix) const { return (*this)["osc" + juce::String(s) + suffix]; }

private:
    // Processes one block without notes, in which the processor takes the program over. The buffer
    // has the 64 samples announced in prepareToPlay.
    void select(int program)
    {
        processor->setCurrentProgram(program);
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }

    std::unique_ptr<OsmerinProcessor> processor;
};

bool slotSounds(const AppliedProgram& a, int s)
{
    return a.slot(s, "On") >= 0.5f && a.slot(s, "Level") > 0.0f;
}

// The phrase every program plays at 48 kHz: a held chord, its notes sent from
// the top so that a mono program holds the root, then a ten-note line in the
// bass register and a short tail.
constexpr double kRate = 48000.0;
constexpr double kChordSeconds = 1.2;
constexpr double kPhraseSeconds = 4.4;

// Event times count from the renderer's first sample, so the offset must be the number of samples
// already rendered. Events are added note by note, not in time order: the note-off of 62 stands in
// the list before the note-on of 57.
std::vector<osmerin::test::TimedMidi> phrase(long long offset)
{
    auto at = [offset](double seconds) { return offset + static_cast<long long>(seconds * kRate); };
    auto on = [](int note) { return juce::MidiMessage::noteOn(1, note, static_cast<juce::uint8>(100)); };
    std::vector<osmerin::test::TimedMidi> midi;
    for (int note : { 62, 57, 54, 50 })
    {
        midi.push_back({ at(0.0), on(note) });
        midi.push_back({ at(kChordSeconds), juce::MidiMessage::noteOff(1, note) });
    }
    const int line[] { 38, 40, 42, 45, 47, 45, 42, 40, 38, 33 };
    for (int i = 0; i < 10; ++i)
    {
        // The line starts at 1.4 s, 0.2 s after the chord is released. Its tenth note starts at
        // 1.4 + 0.25 * 9 = 3.65 s and ends at 3.85 s, which leaves 0.55 s of tail in the 4.4 s
        // phrase.
        const double start = kChordSeconds + 0.2 + 0.25 * i;
        midi.push_back({ at(start), on(line[i]) });
        midi.push_back({ at(start + 0.2), juce::MidiMessage::noteOff(1, line[i]) });
    }
    return midi;
}

struct Rendered
{
    std::vector<float> left, right;
};

// Selects the program through the host interface and plays the phrase from the
// block after the hand-over.
Rendered renderPhrase(int program)
{
    osmerin::test::OfflineRenderer renderer(kRate, 512);
    auto& p = renderer.processor();
    // Counts the samples used up by the selections: 512 after one, or 1024 for program 0, which
    // first goes through program 1. The phrase is shifted by this amount.
    long long position = 0;
    auto select = [&](int index) {
        p.setCurrentProgram(index);
        renderer.render(512);
        position += 512;
    };
    if (program == p.getCurrentProgram())
        select(program == 0 ? 1 : 0);
    select(program);
    auto out = renderer.render(static_cast<long long>(kPhraseSeconds * kRate), phrase(position));
    return { std::move(out[0]), std::move(out[1]) };
}

// Each program's phrase is kept as a WAV file for listening, next to the
// editor's snapshots: <build>/test-artifacts/programs/.
void keepForListening(int program, const Rendered& r)
{
    auto folder = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                      .getParentDirectory()
                      .getParentDirectory()
                      .getChildFile("test-artifacts")
                      .getChildFile("programs");
    folder.createDirectory();
    // The padded number keeps the files in program order when sorted by name, as in "03 Acid
    // Screamer.wav".
    const auto file = folder.getChildFile(juce::String(program).paddedLeft('0', 2) + " "
                                          + kPresets[static_cast<size_t>(program)].name + ".wav");
    // An output stream opened on an existing file writes at its end, so the previous run's file
    // has to go first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    // Failing to write a listening copy just skips it; the test does not depend on the files.
    if (!stream->openedOk())
        return;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
    if (writer == nullptr)
        return;
    // The writer owns the stream once it has been created. Until then the unique pointer must keep
    // it, so that the early return above still frees it; releasing it earlier would leak it, and
    // not at all would delete it twice.
    stream.release();
    const float* channels[] { r.left.data(), r.right.data() };
    writer->writeFromFloatArrays(channels, 2, static_cast<int>(r.left.size()));
}

double phraseRmsDb(const Rendered& r)
{
    const double l = osmerin::test::rms(r.left), rr = osmerin::test::rms(r.right);
    return osmerin::test::toDb(std::sqrt(0.5 * (l * l + rr * rr)));
}
} // namespace

TEST(FactoryProgramTable, NamesGainsAndCountsMatchTheProgramList)
{
    int total = 0;
    for (int p = 0; p < kNumPresets; ++p)
    {
        const auto& preset = kPresets[static_cast<size_t>(p)];
        // Should kNumPresets grow without a new row, the row would be filled with zeros and the
        // name check would fail on its null name.
        const auto& row = kProgramRows[p];
        EXPECT_STREQ(preset.name, row.name) << p;
        EXPECT_EQ(preset.outputGainDb, row.outputGainDb) << row.name;
        EXPECT_EQ(preset.count, row.count) << row.name;
        total += preset.count;
    }
    // A second guard on the counts, which also notices when a preset and its row are edited
    // together.
    EXPECT_EQ(total, 1031);
}

TEST(FactoryProgramTable, EverySettingResolvesOntoItsParameter)
{
    auto processor = std::make_unique<OsmerinProcessor>();
    const auto& tables = processor->factoryPrograms;
    // Stops here if the tables did not resolve, since the loops below index into them.
    ASSERT_TRUE(tables.isClean());

    std::set<std::string> identifiers;
    for (int p = 0; p < kNumPresets; ++p)
    {
        const auto& preset = kPresets[static_cast<size_t>(p)];
        ASSERT_EQ(tables.programCounts[p], preset.count) << preset.name;
        // Starts empty for each program, whereas identifiers collects across programs.
        std::set<int> indices;
        for (int k = 0; k < preset.count; ++k)
        {
            const auto& setting = preset.params[static_cast<size_t>(k)];
            const auto& resolved = tables.programs[p][k];
            const std::string where = std::string(preset.name) + " / " + setting.id;
            ASSERT_GE(resolved.index, 0) << where;
            // Insertion fails on an index already present, so a program that sets one parameter
            // twice is reported.
            EXPECT_TRUE(indices.insert(resolved.index).second) << where << " is repeated";
            // The master gain and the number of voices must stay out of the programs, so that
            // choosing a program leaves both alone.
            EXPECT_STRNE(setting.id, "masterGain") << preset.name;
            EXPECT_STRNE(setting.id, "voices") << preset.name;
            identifiers.insert(setting.id);

            // The value written is the value the parameter holds: inside the
            // range and on its grid, so nothing is clamped or snapped away.
            const auto* parameter = tables.parameterPointers[resolved.index];
            const float held = parameter->convertFrom0to1(resolved.normalised);
            // The tolerance grows with the value, because rounding through the 0 to 1 range does
            // too: 0.0001 for values up to 1, and 2 for a value of 20000.
            EXPECT_NEAR(held, setting.value, 1.0e-4f * std::max(1.0f, std::abs(setting.value))) << where;
        }
        // Slots past the count must be empty; a leftover identifier there would be a setting that
        // the count leaves out.
        for (int k = preset.count; k < osmerin::production::FactoryPreset::kMaxParams; ++k)
            EXPECT_EQ(preset.params[static_cast<size_t>(k)].id, nullptr) << preset.name << " slot " << k;
    }
    // The number of different parameters used by the programs together, so it changes when a
    // setting brings in a parameter no other program touches.
    EXPECT_EQ(identifiers.size(), 160u);
}

TEST(FactoryProgramTable, NamesKeepTheirPromises)
{
    // Pairs a program with a test on its applied values; the text in the middle is printed when
    // the test fails.
    struct Promise
    {
        const char* program;
        const char* what;
        std::function<bool(const AppliedProgram&)> holds;
    };
    // Takes the folder's prefix, "wfA" or "wfB". Being switched in is not enough, as a fold amount
    // of zero would make the name untrue.
    auto folderOn = [](const AppliedProgram& a, const char* f) {
        const juce::String w(f);
        return !a.on(w + "Bypass") && a[w + "Fold"] > 0.0f;
    };
    auto tapeOn = [](const AppliedProgram& a) { return !a.on("fxTapeBypass") && a["fxTapeMix"] > 0.0f; };
    auto tubeOn = [](const AppliedProgram& a) { return !a.on("fxTubeDriveBypass") && a["fxTubeMix"] > 0.0f; };
    // The sweep is looked for in modulation slot 1 alone, so a program that moves it to another
    // slot fails here even if it sounds the same.
    auto resonantFilter = [](const AppliedProgram& a) {
        return !a.on("fltABypass") && a["fltAResonance"] >= 0.7f && a["matSlot1Dpt"] > 0.0f;
    };
    const Promise promises[] {
        { "Neuro Fold", "both wavefolders fold", [&](const auto& a) { return folderOn(a, "wfA") && folderOn(a, "wfB"); } },
        { "Folded Lead", "a wavefolder folds", [&](const auto& a) { return folderOn(a, "wfA"); } },
        { "Circuit Bent", "the bent folder folds",
          [&](const auto& a) { return folderOn(a, "wfB") && a["wfBTopology"] == 2.0f; } },
        { "Tape Saturation", "the tape stage saturates", [&](const auto& a) { return tapeOn(a) && a["fxTapeDrive"] >= 0.7f; } },
        { "Tape Warmth", "the tape stage runs", tapeOn },
        { "Tape Strings", "the tape stage wows", [&](const auto& a) { return tapeOn(a) && a["fxTapeWowDepth"] > 0.0f; } },
        { "Tube Lead", "the tube drives", tubeOn },
        { "Tube Brass", "the tube drives", tubeOn },
        { "Echo Dream", "the delay repeats",
          [](const auto& a) { return !a.on("fxDelayBypass") && a["fxDelayMix"] > 0.0f && a["fxDelayFeedback"] > 0.0f; } },
        { "Plate Space", "the plate reverb is on", [](const auto& a) { return !a.on("fxReverbBypass") && a["fxReverbMix"] > 0.0f; } },
        { "Juno Chorus", "the bucket-brigade line runs as a chorus",
          [](const auto& a) { return !a.on("fxDelayBypass") && a["fxDelayTimeMs"] <= 30.0f && a["fxDelayModDepth"] > 0.0f; } },
        { "Sync Saw", "a sounding saw is hard-synced to an earlier running slot",
          [](const auto& a) {
              // Starts at slot 2 because the source must be an earlier slot.
              for (int s = 2; s <= 3; ++s)
              {
                  const int master = static_cast<int>(a.slot(s, "SyncSrc"));
                  // The range test on master comes before its "On" lookup, which keeps a source of
                  // 0 from asking for "osc0On". Slot 3 synced to slot 2 passes when slot 2 is on,
                  // even at level zero; slot 3 naming itself does not.
                  if (slotSounds(a, s) && a.slot(s, "Mode") == 0.0f && a.slot(s, "Shape") == 0.0f && master >= 1
                      && master < s && a.slot(master, "On") >= 0.5f)
                      return true;
              }
              return false;
          } },
        { "Reese Detuned", "two sounding saws detuned against each other",
          [](const auto& a) {
              // Visits the pairs 1-2, 1-3 and 2-3. Both slots need the same coarse tuning and fine
              // values at least 10 apart, so -6 and 6 pass while -4 and 4 do not.
              for (int s = 1; s <= 3; ++s)
                  for (int t = s + 1; t <= 3; ++t)
                      if (slotSounds(a, s) && slotSounds(a, t) && a.slot(s, "Shape") == 0.0f && a.slot(t, "Shape") == 0.0f
                          && a.slot(s, "Coarse") == a.slot(t, "Coarse") && std::abs(a.slot(s, "Fine") - a.slot(t, "Fine")) >= 10.0f)
                          return true;
              return false;
          } },
        { "Sub Moog", "a sounding slot adds its sub oscillator",
          [](const auto& a) {
              for (int s = 1; s <= 3; ++s)
                  if (slotSounds(a, s) && a.slot(s, "SubOn") >= 0.5f && a.slot(s, "SubLevel") > 0.0f)
                      return true;
              return false;
          } },
        { "Acid Screamer", "a resonant filter swept by its envelope", resonantFilter },
        { "Acid Growl", "a resonant filter swept by its envelope", resonantFilter },
        { "Acid Lead", "a resonant filter swept by its envelope", resonantFilter },
        { "Vapor Choir", "a slot sings the formant table",
          [](const auto& a) { return slotSounds(a, 1) && a.slot(1, "Mode") == 2.0f && a.slot(1, "Table") == 3.0f; } },
        { "Harmonic Cloud", "a sounding additive slot",
          [](const auto& a) {
              for (int s = 1; s <= 3; ++s)
                  if (slotSounds(a, s) && a.slot(s, "Mode") == 1.0f)
                      return true;
              return false;
          } },
        { "Glass Marimba", "struck: the amplifier decays to silence",
          [](const auto& a) { return a["ampSustain"] == 0.0f && a["ampDecay"] < 2.0f; } },
        { "Pluck Garden", "plucked: the amplifier decays to silence",
          [](const auto& a) { return a["ampSustain"] == 0.0f && a["ampDecay"] < 1.0f; } },
    };
    for (const auto& promise : promises)
    {
        const int program = programIndex(promise.program);
        // Ends the test on a misspelt name, before -1 can be used as a program number.
        ASSERT_GE(program, 0) << promise.program;
        // Each promise gets its own processor, so nothing set by an earlier program can make it
        // pass.
        EXPECT_TRUE(promise.holds(AppliedProgram(program))) << promise.program << ": " << promise.what;
    }
}

// Every program plays the same phrase; after its output gain the programs lie
// within 3 dB of each other in RMS over the phrase, none clips and every sample
// is finite.  "Init" has every oscillator off and stays silent.  The table is
// printed with the K-weighted integrated loudness for comparison.  The phrase
// is in D: in C the plate of "Plate Space" rings with the chord and lifts that
// program well above its level in the other keys.
TEST(FactoryProgramLoudness, ProgramsAreEvenAfterTheirGain)
{
    // Kept in memory for the pairwise comparison at the end: 211200 samples in two channels, about
    // 1.7 MB per program.
    std::vector<Rendered> renders;
    std::vector<double> rmsDb(kNumPresets), peaks(kNumPresets), lufs(kNumPresets);
    for (int p = 0; p < kNumPresets; ++p)
    {
        renders.push_back(renderPhrase(p));
        const auto& r = renders.back();
        // Saved before the checks, so that a program that fails them can still be listened to.
        keepForListening(p, r);
        const std::string name = kPresets[static_cast<size_t>(p)].name;
        ASSERT_TRUE(osmerin::test::allFinite(r.left) && osmerin::test::allFinite(r.right)) << name;
        rmsDb[p] = phraseRmsDb(r);
        peaks[p] = osmerin::test::toDb(std::max(osmerin::test::peak(r.left), osmerin::test::peak(r.right)));
        lufs[p] = osmerin::test::integratedLoudness(r.left, r.right, kRate);
        EXPECT_LT(peaks[p], 0.0) << name << " clips";
    }

    // Printed ahead of the level checks, so the figures are there to read when one of those fails.
    std::printf("%-16s %9s %9s %9s\n", "program", "rms dB", "LUFS", "peak dBFS");
    for (int p = 0; p < kNumPresets; ++p)
        std::printf("%-16s %9.2f %9.2f %9.2f\n", kPresets[static_cast<size_t>(p)].name, rmsDb[p], lufs[p], peaks[p]);

    EXPECT_LT(rmsDb[0], -80.0) << "Init";
    // Skips element 0, "Init", whose silence would stretch the spread far beyond 3 dB. The
    // distance of either result from begin() is still its program number.
    const auto [lowest, highest] = std::minmax_element(rmsDb.begin() + 1, rmsDb.end());
    EXPECT_LE(*highest - *lowest, 3.0) << kPresets[static_cast<size_t>(lowest - rmsDb.begin())].name << " at " << *lowest
                                       << " dB, " << kPresets[static_cast<size_t>(highest - rmsDb.begin())].name << " at "
                                       << *highest << " dB";

    // Selecting any program changes the sound: no two programs render alike.
    for (int a = 0; a < kNumPresets; ++a)
        for (int b = a + 1; b < kNumPresets; ++b)
        {
            // The squared difference is set against the energy of both renders, summed over both
            // channels. Identical renders give 0 and unrelated ones a ratio near 1. A plain change
            // of level counts only if large: half the amplitude gives 0.25 / 1.25 = 0.2 and
            // passes, 0.8 of it gives 0.04 / 1.64 = 0.02 and fails.
            double difference = 0.0, reference = 0.0;
            auto compare = [&](const std::vector<float>& x, const std::vector<float>& y) {
                for (size_t i = 0; i < x.size(); ++i)
                {
                    // Widened to double before subtracting, so small differences are not rounded
                    // away in float.
                    difference += (static_cast<double>(x[i]) - y[i]) * (static_cast<double>(x[i]) - y[i]);
                    reference += static_cast<double>(x[i]) * x[i] + static_cast<double>(y[i]) * y[i];
                }
            };
            compare(renders[a].left, renders[b].left);
            compare(renders[a].right, renders[b].right);
            EXPECT_GT(difference, 0.1 * reference) << kPresets[static_cast<size_t>(a)].name << " and "
                                                   << kPresets[static_cast<size_t>(b)].name << " sound alike";
        }
}
