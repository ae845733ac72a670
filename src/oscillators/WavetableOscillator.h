#pragma once

#include "dsp/Random.h"
#include "oscillators/Oscillator.h"
#include "oscillators/WavetableData.h"

#include <algorithm>
#include <cmath>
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

    // Four successive samples, equal to four processSample calls with
    // setFrequency(f) before each and, when fm is not null, fmAmount = fm[i]
    // before sample i.  afterEach(i) is called once sample i has advanced the
    // phase: the wrap bookkeeping (wrapped, wrapOvershoot) it sees is the one
    // processSample would have left, though out[i] is not written yet.
    static constexpr int kSubSamples = 4;
    template <typename AfterEach>
    void processSubSamples(float f, const float* fm, float (&out)[kSubSamples], AfterEach&& afterEach)
    {
        if (table == nullptr || table->frames.empty())
        {
            for (int i = 0; i < kSubSamples; ++i)
            {
                if (fm != nullptr)
                    fmAmount = fm[i];
                setFrequency(f);
                out[i] = processSample();
                afterEach(i);
            }
            return;
        }
        // The reads depend on none of what the steps change, so the four
        // steps run first and the four reads together after them.
        SubSampleReads reads;
        for (int i = 0; i < kSubSamples; ++i)
        {
            if (fm != nullptr)
                fmAmount = fm[i];
            setFrequency(f);
            const ReadInputs r = stepSample();
            reads.position[i] = r.position;
            reads.phase[i] = r.phase;
            reads.frequency[i] = r.frequency;
            afterEach(i);
        }
        readSubSamples(reads, out);
    }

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
    // Where a sample reads: the drifted frame position, phase and the
    // frequency that chooses the levels.
    struct ReadInputs
    {
        float position;
        float phase;
        float frequency;
    };

    // A sample of a playable table without its read: the drift steps, the
    // read inputs and the phase advance.
    [[gnu::always_inline]] ReadInputs stepSample()
    {
        double increment = phaseIncrement;
        float readFrequency = frequency;
        if (std::abs(fmAmount) > 1e-7f)
        {
            const double modulated
                = static_cast<double>(static_cast<float>(static_cast<double>(frequency) * (1.0 + static_cast<double>(fmAmount))));
            const double nyquist = sampleRate * 0.5;
            increment = std::clamp(modulated, 0.0, nyquist) / sampleRate;
            readFrequency = std::clamp(static_cast<float>(modulated), 20.0f, static_cast<float>(nyquist));
        }

        if (wrapped)
        {
            positionDriftTarget = 0.02f * osmerin::random::signedDraw(driftState);
            phaseDriftTarget = 0.0005f * osmerin::random::signedDraw(driftState);
        }
        positionDrift += (positionDriftTarget - positionDrift) * 0.002f;
        phaseDrift += (phaseDriftTarget - phaseDrift) * 0.002f;

        float x = static_cast<float>(phase) + phaseDrift;
        if (x >= 1.0f)
            x -= 1.0f;
        if (x < 0.0f)
            x += 1.0f;

        const ReadInputs r { position + positionDrift, x, readFrequency };
        advancePhase(increment);
        fmAmount = 0.0f;
        return r;
    }

    // The read inputs of four sub-samples, laid out for the lanes.
    struct SubSampleReads
    {
        float position[kSubSamples];
        float phase[kSubSamples];
        float frequency[kSubSamples];
    };
    void readSubSamples(const SubSampleReads& reads, float (&out)[kSubSamples]);
    float renderSample();
    float readPosition(float framePosition, float readPhase, float readFrequency) const;
    MipChoice chooseLevel(float readFrequency, int frameSize, int levelCount) const;
    float readPlayed(float framePosition, float readPhase, float readFrequency);
    void selectTable();
    void selectFrames(int frame);
    int selectFramesAt(float framePosition, float& fraction);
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
