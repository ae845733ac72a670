#pragma once

#include "oscillators/Oscillator.h"
#include "oscillators/WavetableData.h"

#include <cstddef>
#include <cstdint>
#include <limits>

// The voice's wavetable oscillator: crossfades the two frames around a
// position, reads each from the two mip levels that suit the frequency, and
// drifts position and phase slowly, re-aimed at every cycle.
class WavetableOscillator final : public Oscillator
{
public:
    WavetableOscillator() = default;

    void reset() override;
    float processSample() override;

    // The two mip levels a read blends and the weight of the upper one; both
    // the same at the top level, which is read alone.
    struct MipChoice
    {
        int lower = 0;
        int upper = 0;
        float weight = 0.0f;
    };

    MipChoice levelFor(float readFrequency, int frameSize, int levelCount) const
    {
        const auto& memo = levelMemo;
        if (readFrequency == memo.frequency && sampleRate == memo.rate && frameSize == memo.frameSize
            && levelCount == memo.levelCount)
            return memo.choice;
        return chooseLevel(readFrequency, frameSize, levelCount);
    }
    float readFrame(const WavetableFrame& frame, int frameSize, float readPhase, const MipChoice& level) const;
    float readFrame(const WavetableFrame& frame, int frameSize, float readPhase, float readFrequency) const;
    // first + (second - first) * mix of the two readFrame calls at one level
    // choice, sharing the index arithmetic and the four reads.
    float readFramePair(const WavetableFrame& first, const WavetableFrame& second, int frameSize, float readPhase,
                        const MipChoice& level, float mix) const;
    float peekSample() const;

    const Wavetable* table = nullptr;
    float position = 0.0f;
    bool cubic = false;
    float fmAmount = 0.0f;
    std::uint32_t driftState = 67890;
    float positionDrift = 0.0f;
    float phaseDrift = 0.0f;
    float positionDriftTarget = 0.0f;
    float phaseDriftTarget = 0.0f;

private:
    float renderSample();
    float readPosition(float framePosition, float readPhase, float readFrequency) const;
    MipChoice chooseLevel(float readFrequency, int frameSize, int levelCount) const;
    float readPlayed(float framePosition, float readPhase, float readFrequency);
    void selectTable();
    void selectFrames(int frame);
    void selectLevels(const MipChoice& level);

    // The level choice of the last call: the frequency mostly holds from one
    // sample to the next, and the choice costs a log2.  Even the const reads
    // update it, which is why the oscillator belongs to one thread.
    struct LevelMemo
    {
        float frequency = std::numeric_limits<float>::quiet_NaN();
        double rate = 0.0;
        int frameSize = 0;
        int levelCount = 0;
        MipChoice choice;
    };
    mutable LevelMemo levelMemo;

    // The frame pair and the four level rows the played position reads,
    // kept while table, frame index and levels stay.  Tables are complete
    // before they are published and never change afterwards, so the row
    // pointers stay valid as long as the table and its frame array do.
    struct PlayedRows
    {
        const Wavetable* table = nullptr;
        const WavetableFrame* framesBegin = nullptr;
        const WavetableFrame* framesEnd = nullptr;
        int frameSize = 0;
        int frameCount = 0;
        int frame = -1;
        int levelCount = 0;
        bool sameLevels = false;
        int lower = -1;
        int upper = -1;
        // false: a shape the rows cannot serve (missing or short levels, or a
        // neighbour frame with other levels); read the general way.
        bool direct = false;
        const float* rows[4] {}; // frame lower, frame upper, next lower, next upper
    };
    PlayedRows played;
};
