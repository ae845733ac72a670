#include "oscillators/WavetableOscillator.h"
#include "dsp/Random.h"

#include <algorithm>
#include <cmath>

namespace
{
// The lower of the two levels read holds harmonics up to twice the running
// Nyquist frequency less this fraction of an octave, so that what folds over
// lands above 0.13 of the running rate: outside the host band at the 4x rate
// the voices run at.  Without it the top of the lower level folds into the
// audible band whenever the pitch sits in the upper fifth of an octave.
constexpr float kLevelHeadroom = 0.2f;

using osmerin::random::signedDraw;
} // namespace

void WavetableOscillator::reset()
{
    phase = 0.0;
    wrapped = false;
    wrapOvershoot = 0.0;
    positionDrift = 0.0f;
    phaseDrift = 0.0f;
    positionDriftTarget = 0.0f;
    phaseDriftTarget = 0.0f;
}

WavetableOscillator::MipChoice WavetableOscillator::levelFor(float readFrequency, int frameSize, int levelCount) const
{
    if (levelCount <= 0 || frameSize <= 0)
        return {};
    const int top = levelCount - 1;
    const float ratio = readFrequency / static_cast<float>(sampleRate) * static_cast<float>(frameSize);
    const float octave = ratio > 0.0f ? std::log2(ratio) + kLevelHeadroom : 0.0f;
    // A ratio that is not finite reads the top level rather than an index.
    const float m = std::isfinite(octave) ? std::max(0.0f, octave) : static_cast<float>(top);
    const int o = static_cast<int>(std::min(m, static_cast<float>(top)));
    return { o, std::min(top, o + 1), m - static_cast<float>(o) };
}

float WavetableOscillator::readFrame(const WavetableFrame& frame, int frameSize, float readPhase, float readFrequency) const
{
    return readFrame(frame, frameSize, readPhase, levelFor(readFrequency, frameSize, static_cast<int>(frame.mipLevels.size())));
}

float WavetableOscillator::readFrame(const WavetableFrame& frame, int frameSize, float readPhase, const MipChoice& level) const
{
    // A frame with fewer levels than the choice names (or none) reads silence.
    if (frameSize <= 0 || level.upper >= static_cast<int>(frame.mipLevels.size()))
        return 0.0f;

    const float x = std::isfinite(readPhase) ? readPhase : 0.0f;
    const float p = static_cast<float>(frameSize) * x;
    const int i = std::clamp(static_cast<int>(p), 0, frameSize - 1);
    const float t = p - static_cast<float>(i);
    const int n = frameSize;

    auto read = [&](const std::vector<float>& y) {
        if (static_cast<int>(y.size()) < n)
            return 0.0f;
        const float b = y[static_cast<size_t>(i)];
        const float c = y[static_cast<size_t>((i + 1) % n)];
        if (! cubic)
            return b + (c - b) * t;
        const float a = y[static_cast<size_t>((i + n - 1) % n)];
        const float d = y[static_cast<size_t>((i + 2) % n)];
        return b + t * ((c - a) * 0.5f + t * ((a - 2.5f * b + 2.0f * c - 0.5f * d) + t * ((d - a) * 0.5f + 1.5f * (b - c))));
    };

    const float low = read(frame.mipLevels[static_cast<size_t>(level.lower)]);
    if (level.upper != level.lower)
    {
        const float high = read(frame.mipLevels[static_cast<size_t>(level.upper)]);
        return low + (high - low) * level.weight;
    }
    return low;
}

float WavetableOscillator::readPosition(float framePosition, float readPhase, float readFrequency) const
{
    const int count = static_cast<int>(table->frames.size());
    if (count == 1)
        return readFrame(table->frames[0], table->frameSize, readPhase, readFrequency);
    const float clamped = std::isfinite(framePosition) ? std::clamp(framePosition, 0.0f, 1.0f) : 0.0f;
    const float q = clamped * static_cast<float>(count - 1);
    const int k = std::min(count - 1, static_cast<int>(q));
    const auto& first = table->frames[static_cast<size_t>(k)];
    const auto& second = table->frames[static_cast<size_t>(std::min(count - 1, k + 1))];
    const MipChoice level = levelFor(readFrequency, table->frameSize, static_cast<int>(first.mipLevels.size()));
    const float a = readFrame(first, table->frameSize, readPhase, level);
    const float b = second.mipLevels.size() == first.mipLevels.size()
                        ? readFrame(second, table->frameSize, readPhase, level)
                        : readFrame(second, table->frameSize, readPhase, readFrequency);
    return a + (b - a) * (q - static_cast<float>(k));
}

float WavetableOscillator::peekSample() const
{
    if (table == nullptr || table->frames.empty())
        return 0.0f;
    return readPosition(position, static_cast<float>(phase), frequency);
}

float WavetableOscillator::processSample()
{
    if (table == nullptr || table->frames.empty())
    {
        advancePhase(phaseIncrement);
        fmAmount = 0.0f;
        return 0.0f;
    }

    double increment = phaseIncrement;
    float readFrequency = frequency;
    if (std::abs(fmAmount) > 1e-7f)
    {
        const double modulated = static_cast<double>(static_cast<float>(static_cast<double>(frequency) * (1.0 + static_cast<double>(fmAmount))));
        const double nyquist = sampleRate * 0.5;
        increment = std::clamp(modulated, 0.0, nyquist) / sampleRate;
        readFrequency = std::clamp(static_cast<float>(modulated), 20.0f, static_cast<float>(nyquist));
    }

    if (wrapped)
    {
        positionDriftTarget = 0.02f * signedDraw(driftState);
        phaseDriftTarget = 0.0005f * signedDraw(driftState);
    }
    positionDrift += (positionDriftTarget - positionDrift) * 0.002f;
    phaseDrift += (phaseDriftTarget - phaseDrift) * 0.002f;

    float x = static_cast<float>(phase) + phaseDrift;
    if (x >= 1.0f)
        x -= 1.0f;
    if (x < 0.0f)
        x += 1.0f;

    const float out = readPosition(position + positionDrift, x, readFrequency);
    advancePhase(increment);
    fmAmount = 0.0f;
    return out;
}
