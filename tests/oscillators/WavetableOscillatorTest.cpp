#include "oscillators/WavetableOscillator.h"

#include "support/AliasingProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
using osmerin::test::kAliasingFrequencies;
using osmerin::test::kAliasingRate;

// A table whose every frame and level holds the same ramp of values, so a
// read names the level and position it came from.
Wavetable markedTable(int frames)
{
    Wavetable t;
    t.name = "marked";
    t.frames.resize(static_cast<size_t>(frames));
    for (int f = 0; f < frames; ++f)
    {
        auto& levels = t.frames[static_cast<size_t>(f)].mipLevels;
        levels.resize(WavetableFrame::kNumMipLevels);
        for (int l = 0; l < WavetableFrame::kNumMipLevels; ++l)
            levels[static_cast<size_t>(l)].assign(Wavetable::kFrameSize, static_cast<float>(100 * f + l));
    }
    return t;
}

WavetableOscillator steadyOscillator(const Wavetable& table, float position, double frequency)
{
    WavetableOscillator osc;
    osc.driftState = 0;
    osc.prepare(kAliasingRate);
    osc.table = &table;
    osc.position = position;
    osc.setFrequency(static_cast<float>(frequency));
    return osc;
}
} // namespace

TEST(WavetableOscillatorAliasing, MipLevelsKeepTheSweepClean)
{
    generateBuiltInWavetables(48000.0);
    struct Case
    {
        int table;
        float position;
        bool cubic;
    };
    const Case cases[] = {
        { 0, 0.0f, false }, { 0, 0.0f, true }, { 2, 0.0f, false }, { 2, 1.0f, false }, { 7, 1.0f, false },
    };
    for (const auto& c : cases)
        for (double f : kAliasingFrequencies)
        {
            const auto& table = builtInTables[static_cast<size_t>(c.table)];
            auto osc = steadyOscillator(table, c.position, f);
            osc.cubic = c.cubic;
            const double corrected = osmerin::test::measureAliasing([&] { return osc.processSample(); }, kAliasingRate, f);
            auto drifting = steadyOscillator(table, c.position, f);
            drifting.cubic = c.cubic;
            drifting.driftState = 67890;
            const double withDrift = osmerin::test::measureAliasing([&] { return drifting.processSample(); }, kAliasingRate, f);
            // Naive: the full-band level 0 read at the same phases.
            const auto& frame = table.frames[static_cast<size_t>(std::lround(c.position * 63.0f))];
            const auto& level0 = frame.mipLevels[0];
            const double increment = f / kAliasingRate;
            long long n = 0;
            const double naive = osmerin::test::measureAliasing(
                [&] {
                    const double x = static_cast<double>(n++) * increment;
                    const double p = (x - std::floor(x)) * 2048.0;
                    const int i = static_cast<int>(p) & 2047;
                    const float t = static_cast<float>(p - std::floor(p));
                    return level0[static_cast<size_t>(i)] + (level0[static_cast<size_t>((i + 1) & 2047)] - level0[static_cast<size_t>(i)]) * t;
                },
                kAliasingRate, f);
            std::printf("WT %-12s pos %.0f %s %8.2f Hz  naive %7.1f  mip %7.1f  with drift %7.1f dBc\n",
                        table.name.c_str(), c.position, c.cubic ? "cubic " : "linear", f, naive, corrected, withDrift);
            EXPECT_LE(corrected, -50.0) << table.name << " at " << f << " Hz";
        }
}
