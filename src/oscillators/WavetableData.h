#pragma once

#include "oscillators/BezierOscillator.h"
#include "oscillators/BuiltInTableNames.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One frame of a wavetable: twelve band-limited versions of 2048 samples;
// level i keeps harmonics up to max(1, 1024 >> i).
struct WavetableFrame
{
    static constexpr int kNumMipLevels = 12;
    std::vector<std::vector<float>> mipLevels;
};

// A named table of frames, each of frameSize samples.
struct Wavetable
{
    static constexpr int kFrameSize = 2048;
    std::string name;
    std::vector<WavetableFrame> frames;
    int frameSize = kFrameSize;
};

// Where a pooled user table came from; an unchanged file reuses its table.
struct UserTableSource
{
    std::string path;
    std::int64_t size = 0;
    std::int64_t modificationTime = 0;
    Wavetable* table = nullptr;
};

// Divides every sample by the largest magnitude when that exceeds threshold.
void normaliseToPeak(std::vector<float>& samples, float threshold);

// Replaces frame.mipLevels by the twelve levels of the first 2048 samples.
void generateMipLevels(WavetableFrame& frame, const std::vector<float>& samples);

// Builds the nine built-in tables once per process (the rate changes nothing),
// empties the user slots and then sets tablesReady.
void generateBuiltInWavetables(double sampleRate);

// Builds the nine built-in tables into `tables`, outside the registry: the
// once-only build's body. The frames are shared out among threadCount threads
// (0: one per CPU this process may run on, at most 16), the calling thread
// one of them, all joined before it returns; every frame comes out the same
// whatever the count.
void buildBuiltInTables(std::array<Wavetable, 9>& tables, int threadCount = 0);

// Builds built-in table `index` (0..8) alone into `table`, on this thread.
void buildBuiltInTable(size_t index, Wavetable& table);

// The 2048 samples of frame `frame` (0..63) of built-in table `index`, before
// their mip levels.
std::vector<float> builtInFrameSamples(size_t index, int frame);

// One DC-free, band-limited cycle of 2048 samples of a plain shape.
std::vector<float> captureVAShape(SubShape shape, float pulseWidth);

// The process-wide registry.  The audio thread reads tablesReady and the user
// slots with acquire loads; writers store with release after a table is
// complete.  Pool entries are never freed while the process runs.
extern std::array<Wavetable, 9> builtInTables;
extern std::vector<std::unique_ptr<Wavetable>> tablePool;
extern std::vector<UserTableSource> tablePoolSources;
extern std::mutex tablePoolMutex;
extern std::array<std::atomic<Wavetable*>, osmerin::wavetables::kNumUserSlots> userTableSlots;
extern std::once_flag tablesOnceFlag;
extern std::atomic<bool> tablesReady;
