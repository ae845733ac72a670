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

// Builds built-in table `index` (0..8) into `table`, outside the registry.
void buildBuiltInTable(size_t index, Wavetable& table);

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
