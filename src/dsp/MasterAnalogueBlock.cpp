/*
 * Colours a stereo pair through three gain-and-rail stages run at four times the host rate, then
 * decimates back and trims the level. prepare must come first, since it derives the coefficients
 * from the rate and clears both channels; setDrive then picks target gains, and processSample
 * glides towards them while it filters. The channels keep separate filter, rail and slew state but
 * share one smoothed drive, so the smoother advances once per oversampled sample, not once per
 * channel.
 */
#include "dsp/MasterAnalogueBlock.h"

#include <cmath>

namespace osmerin::dsp
{

namespace
{
constexpr double kInputRcRate = 454545.45454545465;   // 1 / 2.2 us
constexpr double kDcPoleRate = 62.831853071795862;     // 2 pi 10 Hz
constexpr double kDriveSmoothingSeconds = 0.005;
// ln(10)/20 turns decibels into a natural exponent, and the further quarter spreads them over the
// drive span of 1 to 5.
constexpr double kLn10Over80 = 0.028782313662425573;
constexpr double kSummerGain = -0.46808510638297873; // -22/47
constexpr double kDriveStageGain = 2.099;
constexpr double kOutputAttenuation = -0.31622776601683794;
// Undoes the size of kOutputAttenuation but not its sign; that second inversion cancels the one in
// kSummerGain.
constexpr double kOutputMakeUp = 3.1622776601683795;
constexpr float kSettleTolerance = 2.38418579e-7f; // 2^-22

float finiteOrZero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// Fourth-order series of e^z: the per-step gain change is tiny, so this is
// exact to double rounding and far cheaper than exp.
double expSeries(double z)
{
    return 1.0 + z + z * z / 2.0 + z * z * z / 6.0 + z * z * z * z / 24.0;
}
} // namespace

void MasterAnalogueBlock::prepare(double hostSampleRate)
{
    sampleRate = hostSampleRate;
    oversampledRate = 4.0 * hostSampleRate;
    const double r = oversampledRate;

    inputCoefficient = static_cast<float>(1.0 - std::exp(-kInputRcRate / r));
    dcCoefficient = static_cast<float>(std::exp(-kDcPoleRate / r));
    driveSmoothingCoefficient = static_cast<float>(1.0 - std::exp(-1.0 / (kDriveSmoothingSeconds * r)));

    for (auto& ch : channels)
    {
        // A fresh Channel wipes filter history and rail settings, so the rails and slew limits
        // have to be set after it.
        ch = Channel {};
        ch.summerRail.configure(kSummerThreshold, kSummerCeiling);
        ch.driveRail.configure(kDriveThreshold, kDriveCeiling);
        ch.outputRail.configure(kOutputThreshold, kOutputCeiling);
        // Per-second limits become per-step ones: at 48 kHz, 5000000 / 192000 lets the summer move
        // about 26.04 per oversampled sample.
        ch.summerSlew = { 0.0, kSummerSlewPerSecond / r };
        ch.outputSlew = { 0.0, kOutputSlewPerSecond / r };
    }

    smoothedDrive = 1.0f;
    targetDrive = 1.0f;
    for (int k = 0; k < 3; ++k)
    {
        // Slopes are captured here, so changing stageWeightDb later needs another prepare.
        gainSlopes[k] = stageWeightDb[k] * kLn10Over80;
        stageGains[k] = std::pow(10.0, stageWeightDb[k] * 0.0 / 20.0);
        targetStageGains[k] = stageGains[k];
    }
    noiseState = 314159;
}

void MasterAnalogueBlock::setDrive(float analogDrive)
{
    float d = std::isfinite(analogDrive) ? analogDrive : 1.0f;
    d = d < 1.0f ? 1.0f : (d > 5.0f ? 5.0f : d);
    if (d == targetDrive)
        return;
    targetDrive = d;
    // Maps drive 1..5 to 0..1: drive 3 gives 0.5, and a weight of 1 dB then gives a gain of about
    // 1.059.
    const double u = (static_cast<double>(d) - 1.0) * 0.25;
    for (int k = 0; k < 3; ++k)
        targetStageGains[k] = std::pow(10.0, stageWeightDb[k] * u / 20.0);
}

void MasterAnalogueBlock::stepDriveSmoothing()
{
    if (smoothedDrive == targetDrive)
        return;

    const float old = smoothedDrive;
    float next = old + (targetDrive - old) * driveSmoothingCoefficient;
    const float scale = std::abs(targetDrive) > 1.0f ? std::abs(targetDrive) : 1.0f;
    // Float steps can round away to nothing short of the target, so a stalled or nearly settled
    // value snaps onto it and the early return above can take effect.
    if (next == old || std::abs(targetDrive - next) <= scale * kSettleTolerance)
        next = targetDrive;
    smoothedDrive = next;

    const double delta = static_cast<double>(next) - static_cast<double>(old);
    // Gain is exponential in drive, so a drive change becomes a multiplying factor and no pow is
    // needed per sample.
    for (int k = 0; k < 3; ++k)
        stageGains[k] *= expSeries(delta * gainSlopes[k]);

    // Loading the exact gains drops the rounding error gathered by the repeated products.
    if (next == targetDrive)
        for (int k = 0; k < 3; ++k)
            stageGains[k] = targetStageGains[k];
}

double MasterAnalogueBlock::processOversampled(Channel& ch, double x, double g1, double g2, double g3,
                                               double& summerOut, double& driveOut)
{
    // A non-finite sample would stay in the RC state for good.
    if (! std::isfinite(x))
        x = 0.0;

    // Summer stage.
    const float u = static_cast<float>(x * 5.0 * kSummerGain * g1);
    ch.inputState += (u - ch.inputState) * inputCoefficient;
    double r = ch.summerRail.process(static_cast<double>(ch.inputState));
    // A NaN would slip past both slew comparisons and lodge in the limiter's previous value.
    if (! std::isfinite(r))
        r = 0.0;
    summerOut = ch.summerSlew.process(r);

    // Drive stage with its 10 Hz DC blocker.
    r = ch.driveRail.process(summerOut * kDriveStageGain * g2);
    // y[n] = x[n] - x[n-1] + c * y[n-1]: a constant input cancels in the difference and the
    // remaining output decays.
    const float feedback = dcCoefficient * ch.dcPrevOutput;
    const double y = (r - static_cast<double>(ch.dcPrevInput)) + static_cast<double>(feedback);
    ch.dcPrevInput = static_cast<float>(r);
    ch.dcPrevOutput = static_cast<float>(y);
    driveOut = y;

    // Output stage.
    r = ch.outputRail.process(y * kOutputAttenuation * g3);
    if (! std::isfinite(r))
        r = 0.0;
    return ch.outputSlew.process(r) * kOutputMakeUp;
}

float MasterAnalogueBlock::downsample(Channel& ch, float s0, float s1, float s2, float s3)
{
    // The two pairs share one decimator1, so they go in oldest first.
    const float y0 = ch.decimator1.decimate(s0, s1);
    const float y1 = ch.decimator1.decimate(s2, s3);
    return ch.decimator2.decimate(y0, y1);
}

float MasterAnalogueBlock::downsample(Channel& ch, const float (&s)[4])
{
    return downsample(ch, s[0], s[1], s[2], s[3]);
}

void MasterAnalogueBlock::processSample(float& left, float& right)
{
    float sL[4];
    float sR[4];
    float a0;
    float a1;

    Channel& l = channels[0];
    Channel& r = channels[1];

    l.interpolator1.upsample(finiteOrZero(left), a0, a1);
    l.interpolator2.upsample(a0, sL[0], sL[1]);
    l.interpolator2.upsample(a1, sL[2], sL[3]);
    r.interpolator1.upsample(finiteOrZero(right), a0, a1);
    r.interpolator2.upsample(a0, sR[0], sR[1]);
    r.interpolator2.upsample(a1, sR[2], sR[3]);

    double summerOut;
    double driveOut;
    for (int j = 0; j < 4; ++j)
    {
        stepDriveSmoothing();
        const double g1 = stageGains[0];
        const double g2 = stageGains[1];
        const double g3 = stageGains[2];
        sL[j] = static_cast<float>(processOversampled(l, sL[j], g1, g2, g3, summerOut, driveOut));
        sR[j] = static_cast<float>(processOversampled(r, sR[j], g1, g2, g3, summerOut, driveOut));
    }

    left = static_cast<float>(static_cast<double>(downsample(l, sL)) / kOutputTrim);
    right = static_cast<float>(static_cast<double>(downsample(r, sR)) / kOutputTrim);
}

} // namespace osmerin::dsp
