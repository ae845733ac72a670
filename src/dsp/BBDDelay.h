#pragma once

#include "engine/LutADAA.h"

#include <array>
#include <cstdint>
#include <utility>

namespace osmerin::dsp
{

// Delay stage of every master effects chain: a stereo bucket-brigade line of
// 4096 buckets per channel, clocked rather than sampled, with a compander,
// clock-following anti-alias and reconstruction filters, saturating buckets,
// clock modulation and noise, cross-coupled feedback, extra heads, ducking and
// a dry/wet mix.  Works at the nominal level 0.3466 that the chain scales to.
class BBDDelay
{
public:
    static constexpr int kBuckets = 4096;
    static constexpr int kMaxTicksPerSample = 5;
    static constexpr float kNominalLevel = 0.3466f;
    static constexpr float kMinDelaySeconds = 0.02f;
    static constexpr float kMaxDelaySeconds = 1.0f;
    static constexpr float kMaxFeedback = 0.85f;

    // Note length in beats of the "fxDelayDivision" choices.
    static constexpr std::array<float, 8> kDelayDivisionBeats { 0.125f, 0.25f, 0.33333334f, 0.5f, 0.75f, 1.0f, 1.5f, 2.0f };

    struct Rail
    {
        float buckets[kBuckets] {};
        std::int64_t writeIndex = 0;
        float lastOutput = 0.0f;
        float inputFilter[4] {};
        float outputFilter[6] {};
        float dcPrevInput = 0.0f;
        float dcPrevOutput = 0.0f;
        LutADAA saturator;

        void clear();
    };

    // The delay's per-block inputs: the chain's flags and tempo and the raw
    // live values of its parameters.
    struct Settings
    {
        bool bypass = true;
        bool sync = false;
        double tempo = 120.0;
        float mix = 0.25f;
        float timeMs = 375.0f;
        float division = 5.0f;
        float feedback = 0.35f;
        float compandAmount = 0.0f;
        float bbdDrive = 0.0f;
        float clockNoise = 0.0f;
        float modRate = 0.0f;
        float modDepth = 0.0f;
        float feedbackTone = 1.0f;
        float oscillate = 0.0f;
        float oscillateGain = 0.85f;
        float headMode = 0.0f;
        float tap1Level = 0.0f;
        float tap2Level = 0.0f;
        float ducking = 0.0f;
        float stereoOffset = 0.0f;
    };

    BBDDelay() = default;
    BBDDelay(const BBDDelay&) = delete;
    BBDDelay& operator=(const BBDDelay&) = delete;

    void prepare(double sampleRate);
    // Back to the default state; curves and the remembered drive stay.
    void reset();
    void applySettings(const Settings& s);
    void setColorParameters(float compandAmount, float bbdDrive, float clockNoise);

    std::pair<float, float> process(float left, float right);

    std::int64_t getTailCounter() const { return tailCounter; }
    std::int64_t getTailLength() const { return tailLength; }
    bool isBypassed() const { return bypass; }
    bool isSilent() const { return bypass && tailCounter <= 0; }
    float getDelayTime() const { return delayTime; }
    double getClockHz(int line) const { return line == 0 ? left.clockHz : right.clockHz; }
    double getClockPhase(int line) const { return line == 0 ? left.clockPhase : right.clockPhase; }

private:
    struct LineClock
    {
        double clockPhase = 0.0;
        double logClock = 0.0;
        double clockHz = 0.0;
        float inputCoefficient = 0.0f;
        float reconstructionCoefficient = 0.0f;
    };

    void setClock(LineClock& clock, double logClock);
    void setClockDefaults();
    void writeTicks(Rail& rail, LineClock& clock, float input, float feedbackIn, double modulation);
    float readHead(const Rail& rail, float position) const;
    std::int64_t computeTailLength(float t, float fb) const;

    Rail rails[2];
    double sampleRate = 48000.0;
    LineClock left;
    double logClockTarget = 0.0;
    double clockSmoothing = 0.0;
    LineClock right;
    double rightClockOffset = 0.0; // ln(1 + stereo offset)
    float dcCoefficient = 0.0f;
    float feedbackTarget = 0.35f;
    float feedback = 0.35f;
    float feedbackRampUnit = 0.0f;
    float inputGain = 0.0f;
    float inputGainTarget = 0.0f;
    float dryGain = 1.0f;
    float dryGainTarget = 1.0f;
    float wetGain = 0.0f;
    float wetGainTarget = 0.0f;
    float gainStep = 0.0f;
    float delayTime = 0.375f;
    std::int64_t tailLength = 0;
    std::int64_t tailCounter = 0;
    bool bypass = true;
    bool running = false;
    float compEnvelope[2] {};
    float compAttack = 0.0f;
    float compRelease = 0.0f;
    float compandAmount = 0.0f;
    float drive = -1.0f;
    float clockNoiseAmount = 0.0f;
    std::uint32_t clockNoiseState = 1;
    float clockNoiseLevel = 0.0f;
    float clockNoiseCoefficient = 0.0f;
    double lfoPhase = 0.0;
    double lfoIncrement = 0.0; // 2 pi (0.1 * 80^rate) / fs, per block
    float toneStates[2] {};
    float toneCoefficient = 1.0f;
    float duckEnvelope = 0.0f;
    float duckAttack = 0.0f;
    float duckRelease = 0.0f;
    float modRate = 0.0f;
    float modDepth = 0.0f;
    float feedbackTone = 1.0f;
    float oscillate = 0.0f;
    float oscillateGain = 0.85f;
    std::int32_t headMode = 0;
    float tap1Level = 0.0f;
    float tap2Level = 0.0f;
    float ducking = 0.0f;
    float stereoOffset = 0.0f;
};

} // namespace osmerin::dsp
