#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace osmerin::dsp
{

// Reverb stage of every master effects chain: a figure-eight plate tank after
// a bandwidth filter and four input all-passes, fed with the mono sum and
// tapped for a stereo wet signal that is added to the full dry signal.
class DattorroPlateReverb
{
public:
    struct Line
    {
        std::vector<float> buffer;
        std::int32_t writePosition = 0;

        void allocate(int length);
        void clear();
        int size() const { return static_cast<int>(buffer.size()); }
        // The sample written `age` samples before the latest write.
        float tap(int age) const;
        // Returns the oldest sample and writes x in its place.
        float pushPop(float x);
    };

    struct AllpassLine : Line
    {
        float coefficient = 0.5f;
        float process(float x);
    };

    struct ModulatedAllpassLine : AllpassLine
    {
        std::int32_t baseLength = 1;
        float process(float x, float excursion, float sweep);
    };

    // The raw live values of the stage's seven parameters.
    struct Settings
    {
        float bypass = 1.0f;
        float mix = 0.18f;
        float decay = 2.077f;
        float tone = 0.0f;
        float diffusion = 0.0f;
        float modulation = 0.0f;
        float drive = 0.0f;
    };

    // Lengths at 48 kHz.
    static constexpr int kInputAllpassLengths[4] { 229, 173, 611, 447 };
    static constexpr float kInputAllpassCoefficients[4] { 0.75f, 0.75f, 0.625f, 0.625f };
    static constexpr int kTankADelay1 = 1084, kTankAModulated = 7181, kTankADelay2 = 2903, kTankAAllpass = 5998;
    static constexpr int kTankBDelay1 = 1465, kTankBModulated = 6802, kTankBDelay2 = 4283, kTankBAllpass = 5102;
    static constexpr int kTapLengths[7] { 429, 4799, 3212, 3087, 3212, 541, 4314 };
    static constexpr int kTankALoop = kTankADelay1 + kTankAModulated + kTankADelay2 + kTankAAllpass; // 17166
    static constexpr float kMaxExcursion = 26.0f;
    static constexpr float kMaxTailSeconds = 20.0f;

    // Allocates every line for the rate; the only allocating call.
    void prepare(double sampleRate);
    void reset();
    void applySettings(const Settings& s);

    std::pair<float, float> process(float left, float right);

    std::int64_t getTailCounter() const { return tailCounter; }
    bool isBypassed() const { return bypass; }
    int lineLength(int index) const; // 0-3 input all-passes, 4-11 tank A then B in signal order
    int tapOffset(int index) const { return taps[index]; }
    float getDecay() const { return decay; }

private:
    static int scaledLength(int lengthAt48k, double sampleRate);

    AllpassLine inputAllpass[4];
    Line tankADelay1;
    ModulatedAllpassLine tankAModulated;
    Line tankADelay2;
    AllpassLine tankAAllpass;
    float tankADamping = 0.0f;
    float tankAOutput = 0.0f;
    Line tankBDelay1;
    ModulatedAllpassLine tankBModulated;
    Line tankBDelay2;
    AllpassLine tankBAllpass;
    float tankBDamping = 0.0f;
    float tankBOutput = 0.0f;

    float lfoPhases[2] { 0.0f, 3.14159274f };
    float lfoIncrement = 0.0f;
    float bandwidthState = 0.0f;
    int taps[7] {};
    float decay = 0.5f;
    float damping = 0.0005f;
    float bandwidth = 0.9995f;
    float excursion = 0.0f;
    float wetTarget = 0.0f;
    float wetGain = 0.0f;
    float gainSmoothing = 1.0f;
    double sampleRate = 48000.0;
    std::int64_t tailCounter = 0;
    bool bypass = true;
    int tankLoopSamples = kTankALoop;
};

} // namespace osmerin::dsp
