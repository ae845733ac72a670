#pragma once

#include "dsp/AnalyticRemoteRail.h"
#include "dsp/OversamplingFilter.h"

#include <cstdint>

namespace osmerin::dsp
{

// The analogue-style master stage after the voice sum and before the effects
// chain: summer, drive and output stages of a console path, run per channel at
// four times the host rate in double precision.
class MasterAnalogueBlock
{
public:
    struct SlewLimiter
    {
        double previous = 0.0;
        double maxStep = 1e30;

        double process(double target)
        {
            double step = target - previous;
            if (step > maxStep)
                step = maxStep;
            else if (step < -maxStep)
                step = -maxStep;
            previous += step;
            return previous;
        }
    };

    struct Channel
    {
        OversamplingFilter interpolator1; // host rate to 2x
        OversamplingFilter interpolator2; // 2x to 4x, two calls per host sample
        OversamplingFilter decimator1;    // 4x to 2x
        OversamplingFilter decimator2;    // 2x to host rate
        AnalyticRemoteRail summerRail { 8.0, 10.0, 0.0 };
        AnalyticRemoteRail driveRail { 8.0, 10.0, 0.0 };
        AnalyticRemoteRail outputRail { 8.0, 10.0, 0.0 };
        SlewLimiter summerSlew;
        SlewLimiter outputSlew;
        float inputState = 0.0f;
        float dcPrevInput = 0.0f;
        float dcPrevOutput = 0.0f;
    };

    static constexpr double kSummerThreshold = 8.0;
    static constexpr double kSummerCeiling = 10.0;
    static constexpr double kDriveThreshold = 8.0;
    static constexpr double kDriveCeiling = 10.0;
    static constexpr double kOutputThreshold = 12.297496293627189;
    static constexpr double kOutputCeiling = 17.0;
    static constexpr double kSummerSlewPerSecond = 5000000.0;
    static constexpr double kOutputSlewPerSecond = 8000000.0;
    static constexpr double kOutputTrim = 8.705961;

    void prepare(double hostSampleRate);

    // Once per block, before the sample loop; takes the live "analogDrive".
    void setDrive(float analogDrive);

    // Once per oversampled sample, before that sample's two channel calls.
    void stepDriveSmoothing();

    // One 4x sample of one channel through the three stages; returns the
    // output stage and reports the summer and drive stage outputs.
    double processOversampled(Channel& channel, double x, double g1, double g2, double g3,
                              double& summerOut, double& driveOut);

    static float downsample(Channel& channel, const float (&oversampled)[4]);
    static float downsample(Channel& channel, float s0, float s1, float s2, float s3);

    // The whole per-host-sample sequence for a stereo pair, in place:
    // interpolation, four smoothing steps with both channels, decimation and
    // the output trim.  Bit-identical to performing the steps one by one.
    void processSample(float& left, float& right);

    Channel channels[2];
    double sampleRate = 48000.0;
    double oversampledRate = 192000.0;
    double stageWeightDb[3] { 1.0, 1.0, 1.0 };
    float inputCoefficient = 1.0f;
    float dcCoefficient = 0.999f;
    float driveSmoothingCoefficient = 1.0f;
    float smoothedDrive = 1.0f;
    float targetDrive = 1.0f;
    double stageGains[3] { 1.0, 1.0, 1.0 };
    double targetStageGains[3] { 1.0, 1.0, 1.0 };
    double gainSlopes[3] { 0.0, 0.0, 0.0 };
    std::uint32_t noiseState = 314159;
};

} // namespace osmerin::dsp
