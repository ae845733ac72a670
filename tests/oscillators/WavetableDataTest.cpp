/*
 * Checks the wavetable data in three ways: by its spectrum and shape, against values recorded in a
 * reference file, and by rebuilding it and comparing bits. Small helpers make test cycles and
 * measure harmonics, peaks and level summaries. The tests apply them to frames made here or to the
 * shared array builtInTables, which generateBuiltInWavetables fills; a test that reads the array
 * calls the generator first and does not rely on another test having run. The reference file is
 * one flat list, so tables, frames, levels and picks must be walked in exactly its order.
 */
#include "oscillators/MinBlepTable.h"
#include "oscillators/WavetableData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr int kN = Wavetable::kFrameSize;

// Magnitude of harmonic k of one 2048-sample cycle.
double harmonic(const std::vector<float>& x, int k)
{
    std::complex<double> sum;
    for (int i = 0; i < kN; ++i)
        sum += static_cast<double>(x[static_cast<size_t>(i)]) * std::polar(1.0, -2.0 * std::numbers::pi * k * i / kN);
    // A sine of amplitude a that fits the cycle a whole number of times sums to a magnitude of a *
    // kN / 2, so the division gives the amplitude back: 0.5 sums to 512, and 512 / 1024 is 0.5.
    return std::abs(sum) / (kN / 2.0);
}

std::vector<float> cycleOf(std::initializer_list<std::pair<int, float>> partials, float dc = 0.0f)
{
    std::vector<float> x(kN, dc);
    for (auto [k, a] : partials)
        for (int i = 0; i < kN; ++i)
            x[static_cast<size_t>(i)] += a * static_cast<float>(std::sin(2.0 * std::numbers::pi * k * i / kN));
    return x;
}

float peakOf(const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::abs(v));
    return p;
}

const Wavetable& builtIn(size_t index)
{
    generateBuiltInWavetables(44100.0);
    return builtInTables[index];
}
} // namespace

TEST(WavetableData, MipLevelsKeepTheirHarmonics)
{
    WavetableFrame frame;
    // The partials sit around the limits tested below: 64 and 65 lie on either side of the limit
    // of level 4, and 500 lies just under that of level 1. The offset of 0.2 shows whether DC
    // survives.
    const auto input = cycleOf({ { 1, 0.5f }, { 3, 0.25f }, { 64, 0.1f }, { 65, 0.1f }, { 500, 0.05f } }, 0.2f);
    generateMipLevels(frame, input);
    ASSERT_EQ(frame.mipLevels.size(), 12u);
    for (const auto& level : frame.mipLevels)
        ASSERT_EQ(level.size(), static_cast<size_t>(kN));
    for (int i = 0; i < kN; ++i)
        ASSERT_NEAR(frame.mipLevels[0][static_cast<size_t>(i)], input[static_cast<size_t>(i)], 1e-5f) << "level 0 is the frame";

    struct Case
    {
        int level;
        int kept;
        int removed;
    };
    // The cases fit a limit of 1024 harmonics that halves with each level: 512 at level 1, 64 at
    // level 4, 2 at level 9. At level 11 the halving would leave less than one, yet the
    // fundamental must still be there. Harmonic 513 is not in the input, so its check shows that
    // filtering adds nothing.
    for (const Case c : { Case { 1, 500, 513 }, Case { 4, 64, 65 }, Case { 9, 1, 3 }, Case { 10, 1, 3 }, Case { 11, 1, 3 } })
    {
        const auto& level = frame.mipLevels[static_cast<size_t>(c.level)];
        EXPECT_GT(harmonic(level, c.kept), 0.04) << "level " << c.level << " keeps harmonic " << c.kept;
        EXPECT_LT(harmonic(level, c.removed), 1e-5) << "level " << c.level << " drops harmonic " << c.removed;
        double mean = 0.0;
        for (float v : level)
            mean += v;
        EXPECT_NEAR(mean / kN, 0.2, 1e-5) << "level " << c.level << " keeps DC";
    }

    WavetableFrame flat;
    generateMipLevels(flat, std::vector<float>(kN, 0.375f));
    for (const auto& level : flat.mipLevels)
        for (float v : level)
            ASSERT_NEAR(v, 0.375f, 1e-6f);
}

TEST(WavetableData, BuiltInTablesHaveTheirShape)
{
    generateBuiltInWavetables(44100.0);
    ASSERT_TRUE(tablesReady.load());
    for (size_t t = 0; t < builtInTables.size(); ++t)
    {
        const auto& table = builtInTables[t];
        EXPECT_EQ(table.name, osmerin::wavetables::kBuiltInTableNames[t]);
        EXPECT_EQ(table.frameSize, kN);
        ASSERT_EQ(table.frames.size(), 64u) << table.name;
        for (const auto& frame : table.frames)
        {
            ASSERT_EQ(frame.mipLevels.size(), 12u) << table.name;
            for (const auto& level : frame.mipLevels)
            {
                ASSERT_EQ(level.size(), static_cast<size_t>(kN)) << table.name;
                ASSERT_TRUE(std::all_of(level.begin(), level.end(), [](float v) { return std::isfinite(v); })) << table.name;
            }
        }
    }
    // The explicit return type matters: without it the lambda would copy a 2048-sample vector on
    // every call.
    auto level0 = [](size_t t, size_t j) -> const std::vector<float>& { return builtInTables[t].frames[j].mipLevels[0]; };

    // Basic Analog: frame 0 the captured saw, frame 63 the captured sine.
    const auto saw = captureVAShape(SubShape::saw, 0.5f);
    const auto sine = captureVAShape(SubShape::sine, 0.5f);
    for (int i = 0; i < kN; i += 7)
    {
        ASSERT_NEAR(level0(0, 0)[static_cast<size_t>(i)], saw[static_cast<size_t>(i)], 1e-5f);
        ASSERT_NEAR(level0(0, 63)[static_cast<size_t>(i)], sine[static_cast<size_t>(i)], 1e-5f);
    }

    // PWM: the share of the cycle above zero follows the width.
    auto highShare = [](const std::vector<float>& x) {
        return static_cast<double>(std::count_if(x.begin(), x.end(), [](float v) { return v > 0.0f; })) / kN;
    };
    EXPECT_NEAR(highShare(level0(2, 0)), 0.5, 0.01);
    EXPECT_NEAR(highShare(level0(2, 63)), 0.05, 0.01);

    // Harmonics Sweep: frame 0 one harmonic, frame 63 sixty-four of them.
    EXPECT_NEAR(harmonic(level0(1, 0), 1), 1.0, 1e-3);
    EXPECT_LT(harmonic(level0(1, 0), 2), 1e-5);
    EXPECT_GT(harmonic(level0(1, 63), 64), 1e-4);
    EXPECT_LT(harmonic(level0(1, 63), 65), 1e-5);

    // Digital frames 43..63 hold two levels of +-1.
    for (size_t j = 43; j < 64; ++j)
    {
        for (int i = 0; i < kN; i += 5)
            ASSERT_TRUE(std::abs(std::abs(level0(7, j)[static_cast<size_t>(i)]) - 1.0f) < 0.2f) << "frame " << j;
    }

    // Shape Morph ends on the pure sine; normalised tables peak at 1.
    EXPECT_NEAR(harmonic(level0(8, 63), 1), 1.0, 1e-3);
    EXPECT_LT(harmonic(level0(8, 63), 3), 1e-5);
    // Wavefolded: below the first cell's threshold the folder is linear, so
    // frame 0 is the plain triangle; the drive of frame 63 folds it.
    for (int i = 0; i < kN; i += 11)
    {
        const double u = static_cast<double>(i) / kN;
        ASSERT_NEAR(level0(6, 0)[static_cast<size_t>(i)], u < 0.5 ? 4.0 * u - 1.0 : 3.0 - 4.0 * u, 0.01) << i;
    }
    // A plain triangle of peak 1 has amplitudes of about 0.017 and 0.010 at harmonics 7 and 9.
    // Folding must lift their sum above four times that, roughly 0.11.
    EXPECT_GT(harmonic(level0(6, 63), 7) + harmonic(level0(6, 63), 9), 4.0 * (harmonic(level0(6, 0), 7) + harmonic(level0(6, 0), 9)));

    for (size_t t : { 1u, 3u, 4u, 5u, 6u, 8u })
        for (size_t j : { 0u, 31u, 63u })
            EXPECT_NEAR(peakOf(level0(t, j)), 1.0f, 1e-5f) << builtInTables[t].name << " frame " << j;

    // A second call with another rate changes nothing.
    const float* before = builtInTables[4].frames[9].mipLevels[3].data();
    const float value = before[100];
    generateBuiltInWavetables(96000.0);
    EXPECT_EQ(builtInTables[4].frames[9].mipLevels[3].data(), before);
    EXPECT_EQ(before[100], value);
}

TEST(WavetableData, CapturedCyclesAreDcFreeAndFollowTheirCorners)
{
    for (SubShape shape : { SubShape::saw, SubShape::square, SubShape::triangle, SubShape::sine })
    {
        const auto cycle = captureVAShape(shape, 0.5f);
        double mean = 0.0;
        for (float v : cycle)
            mean += v;
        EXPECT_NEAR(mean / kN, 0.0, 1e-6) << static_cast<int>(shape);
        EXPECT_LT(peakOf(cycle), 1.35f) << static_cast<int>(shape);
    }

    // The triangle's corners are rounded by its correction but never jump:
    // it stays on the drawn triangle played one ramp delay late through the
    // same DC blocker.
    const auto triangle = captureVAShape(SubShape::triangle, 0.5f);
    const double delay = MinBlepTable::instance().rampDelay / kN;
    const float coefficient = 1.0f - 94.24778f / 901120.0f;
    float lastIn = 0.0f, lastOut = 0.0f;
    std::vector<float> drawn(kN);
    // Eleven cycles run through the blocker and only the last is stored, which gives the filter's
    // start ten cycles to die down. Step n = 10 * kN + 1 fills index 0 and n = 11 * kN fills index
    // kN - 1.
    for (int n = 1; n <= 11 * kN; ++n)
    {
        double x = static_cast<double>(n) / kN - delay;
        // In the first steps the delay can exceed n / kN; floor brings the negative phase back
        // into 0 to 1.
        x -= std::floor(x);
        const float v = static_cast<float>(x < 0.5 ? 4.0 * x - 1.0 : 3.0 - 4.0 * x);
        const float y = coefficient * lastOut + v - lastIn;
        lastIn = v;
        lastOut = y;
        if (n > 10 * kN)
            drawn[static_cast<size_t>(n - 10 * kN - 1)] = y;
    }
    // The captured cycle has no mean, so the mean is taken off the drawn one too. This also
    // removes a constant offset that the blocker may still hold.
    double drawnMean = 0.0;
    for (float v : drawn)
        drawnMean += v / kN;
    double worst = 0.0;
    for (int i = 0; i < kN; ++i)
        worst = std::max(worst, std::abs(triangle[static_cast<size_t>(i)] - (drawn[static_cast<size_t>(i)] - drawnMean)));
    EXPECT_LT(worst, 0.002);
}

TEST(WavetableData, BuiltInRecipesCanBeBuiltAlone)
{
    Wavetable digital;
    buildBuiltInTable(7, digital);
    const auto& shared = builtIn(7);
    ASSERT_EQ(digital.frames.size(), shared.frames.size());
    EXPECT_EQ(digital.frames[50].mipLevels[2], shared.frames[50].mipLevels[2]);
}

namespace
{
constexpr int kTables = 9;
constexpr int kFrames = 64;
constexpr int kLevels = WavetableFrame::kNumMipLevels;
// With 12 levels this is 9 * 64 * 12 = 6912, so the reference holds 2 * 6912 + 4096 = 17920
// floats.
constexpr int kLevelCount = kTables * kFrames * kLevels;
constexpr int kPickedSamples = 4096;

// What the reference file holds of every level, in table, frame, level order.
struct LevelSummary
{
    double energy = 0.0;     // sum of squares
    double projection = 0.0; // sum of the samples under a fixed random sign pattern
};

LevelSummary summarise(const std::vector<float>& level)
{
    // Energy does not notice a flipped sign or a swap of samples; the projection is there to catch
    // those. The raw output of mt19937 is fixed by the standard, so the signs are the same on
    // every platform. Another seed or draw order would no longer fit the reference file.
    static const auto signs = [] {
        std::mt19937 generator(20240611u);
        std::array<double, kN> s {};
        for (auto& v : s)
            v = (generator() & 1u) != 0 ? 1.0 : -1.0;
        return s;
    }();
    LevelSummary summary;
    for (size_t i = 0; i < static_cast<size_t>(kN); ++i)
    {
        const double x = level[i];
        summary.energy += x * x;
        summary.projection += x * signs[i];
    }
    return summary;
}

struct PickedSample
{
    uint32_t table, frame, level, index;
};

std::vector<PickedSample> pickedSamples()
{
    std::mt19937 generator(16u);
    std::vector<PickedSample> picks(kPickedSamples);
    for (auto& p : picks)
    {
        // Each draw has its own statement, so the order of the four is defined. The reference
        // values follow this sequence; reordering the draws would pair them with the wrong
        // samples.
        p.table = generator() % kTables;
        p.frame = generator() % kFrames;
        p.level = generator() % kLevels;
        p.index = generator() % kN;
    }
    return picks;
}

// Reference data of the built-in tables, recorded from the build that ran
// JUCE's own FFT: little-endian float32, an energy and a projection for every
// level, then the values of the picked samples.
std::vector<float> readReference()
{
    std::ifstream in(OSMERIN_TEST_DATA_DIR "/built-in-tables.f32", std::ios::binary);
    // A file that cannot be opened gives no bytes and so an empty result, which the size check in
    // the test reports before a value is read.
    const std::vector<char> bytes { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    std::vector<float> values(bytes.size() / 4);
    for (size_t k = 0; k < values.size(); ++k)
    {
        uint32_t word = 0;
        // Building the word from the highest byte down makes the result independent of the host's
        // byte order: the bytes 00 00 80 3F become 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b)
            word = (word << 8) | static_cast<uint8_t>(bytes[4 * k + static_cast<size_t>(b)]);
        std::memcpy(&values[k], &word, sizeof word);
    }
    return values;
}
} // namespace

// The tables stay within 1e-6 of the recorded ones at every sample. The
// picked samples check that directly; the energy and the projection of each
// level are held to what that bound allows over a whole level.
TEST(WavetableData, BuiltInTablesMatchTheRecordedOnes)
{
    const auto reference = readReference();
    ASSERT_EQ(reference.size(), static_cast<size_t>(2 * kLevelCount + kPickedSamples));
    generateBuiltInWavetables(44100.0);
    constexpr double kSampleBound = 1e-6;

    size_t k = 0;
    for (size_t t = 0; t < kTables; ++t)
        for (size_t j = 0; j < kFrames; ++j)
            for (size_t l = 0; l < kLevels; ++l, k += 2)
            {
                const auto summary = summarise(builtInTables[t].frames[j].mipLevels[l]);
                const double energy = reference[k];
                // If each sample is off by at most d, the sum of squares moves by at most 2d times
                // the sum of magnitudes plus N * d * d, and the sum of magnitudes is at most
                // sqrt(N * energy). For a full-scale sine with energy 1024 that is about 0.0029,
                // and the rounding of the record adds 0.0001.
                const double energyBound = 2.0 * kSampleBound * std::sqrt(kN * energy) + kN * kSampleBound * kSampleBound
                                           + 1e-7 * energy; // the float32 record
                ASSERT_NEAR(summary.energy, energy, energyBound) << builtInTables[t].name << " frame " << j << " level " << l;
                ASSERT_NEAR(summary.projection, reference[k + 1], kN * kSampleBound + 1e-7 * std::abs(reference[k + 1]))
                    << builtInTables[t].name << " frame " << j << " level " << l;
            }

    double worst = 0.0;
    for (const auto& p : pickedSamples())
    {
        const float value = builtInTables[p.table].frames[p.frame].mipLevels[p.level][p.index];
        // k goes on from where the level summaries ended. It moves forward here, so the exact
        // comparison below finds the same value at k - 1.
        const double error = std::abs(static_cast<double>(value) - reference[k++]);
        worst = std::max(worst, error);
        if (p.table == 7) // "Digital" keeps the transform it was recorded with
            ASSERT_EQ(value, reference[k - 1]) << "Digital frame " << p.frame << " level " << p.level << " sample " << p.index;
        ASSERT_LE(error, kSampleBound) << builtInTables[p.table].name << " frame " << p.frame << " level " << p.level
                                       << " sample " << p.index;
    }
    RecordProperty("worstPickedError", std::to_string(worst));
}

namespace
{
// The "Shape Morph" recipe as it was before its samples were mirrored: every
// sample summed over every partial.
std::vector<float> shapeMorphSummedInFull(int j)
{
    // Shape 0 alternates in sign over all harmonics (1, -1/2, 1/3), shape 2 over the odd ones
    // alone (1, -1/9, 1/25).
    auto amplitude = [](int shape, int h) {
        const bool odd = (h & 1) != 0;
        switch (shape)
        {
            case 0: return odd ? 1.0 / h : -1.0 / h;
            case 1: return odd ? 1.0 / h : 0.0;
            case 2: return odd ? (((h - 1) / 2) % 2 == 0 ? 1.0 : -1.0) / (static_cast<double>(h) * h) : 0.0;
            default: return h == 1 ? 1.0 : 0.0;
        }
    };
    std::array<float, kN> sines {};
    for (int m = 0; m < kN; ++m)
        sines[static_cast<size_t>(m)] = static_cast<float>(std::sin(2.0 * std::numbers::pi * m / kN));
    // The 63 steps cover three morphs of 21 frames each. Frame 31 gives x = 1.476, so shape 1
    // fades into shape 2 with w = 0.476. Frame 63 gives x = 3; the min holds k at 2 and w becomes
    // 1, which leaves shape 3 alone.
    const float x = 3.0f * static_cast<float>(j) / 63.0f;
    const int k = std::min(static_cast<int>(x), 2);
    const float w = x - static_cast<float>(k);
    std::vector<float> s(kN, 0.0f);
    // The partials are added in float from the lowest up. That order is part of the result,
    // because float rounding depends on it and the test compares bits.
    for (int h = 1; h <= 1024; ++h)
    {
        const float a = (1.0f - w) * static_cast<float>(amplitude(k, h)) + w * static_cast<float>(amplitude(k + 1, h));
        if (std::abs(a) < 1e-8f)
            continue;
        for (int i = 0; i < kN; ++i)
            s[static_cast<size_t>(i)] += a * sines[static_cast<size_t>((h * i) & (kN - 1))];
    }
    float peak = 0.0f;
    for (float v : s)
        peak = std::max(peak, std::abs(v));
    if (peak > 0.0f)
        for (float& v : s)
            v /= peak;
    return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    // The sizes are compared first so that memcmp does not read past the shorter vector. Comparing
    // bytes tells +0 from -0, which == would not.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}
} // namespace

TEST(WavetableData, ShapeMorphFramesEqualTheFullSums)
{
    for (int j = 0; j < kFrames; ++j)
        ASSERT_TRUE(sameBits(builtInFrameSamples(8, j), shapeMorphSummedInFull(j))) << "frame " << j;
}

// However many threads share the frames out, every table comes out bit for
// bit the same: the registry's build (one thread per CPU), five and one.
TEST(WavetableData, BuiltInTablesDoNotDependOnTheThreadCount)
{
    generateBuiltInWavetables(44100.0);
    for (int threads : { 5, 1 })
    {
        // Each thread count gets fresh tables, so data from an earlier build cannot stand in for a
        // frame that was not written.
        auto tables = std::make_unique<std::array<Wavetable, 9>>();
        buildBuiltInTables(*tables, threads);
        for (size_t t = 0; t < kTables; ++t)
        {
            ASSERT_EQ((*tables)[t].name, builtInTables[t].name);
            ASSERT_EQ((*tables)[t].frames.size(), builtInTables[t].frames.size());
            for (size_t j = 0; j < kFrames; ++j)
                for (size_t l = 0; l < kLevels; ++l)
                    ASSERT_TRUE(sameBits((*tables)[t].frames[j].mipLevels[l], builtInTables[t].frames[j].mipLevels[l]))
                        << threads << " threads, " << builtInTables[t].name << " frame " << j << " level " << l;
        }
    }
}
