/*
 * Checks the wave folder against worked values, against identities its diode maths must satisfy,
 * and bit for bit against a scalar copy of its processing. The early tests build a prepared
 * folder, feed it constants or sines, and read its output and its public state. The reference
 * namespace repeats a sample's whole path: settings summed and clamped, drive gain, strike
 * envelope, one topology, output clip, dry/wet mix. The last test runs that copy beside three
 * entry points of WaveFolder on each SIMD target. Both sides carry histories and solver caches
 * between samples, so they must receive the same settings, strikes and inputs in the same order.
 */
#include "dsp/Antiderivative.h"
#include "engine/DiodeStage.h"
#include "engine/WaveFolder.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace
{
// The host rate; the folder's test signals run at four times this, 192 kHz.
constexpr double kHostRate = 48000.0;

// Clears bypass after prepare, because a bypassed folder returns its input before touching any
// state. Settings not named here keep the folder's defaults, which the expected values below rely
// on.
WaveFolder makeFolder(WaveFolder::Topology topology, int subVariant = 0)
{
    WaveFolder folder;
    folder.prepare(kHostRate);
    folder.bypass = false;
    folder.topology = topology;
    folder.subVariant = subVariant;
    return folder;
}

// Labels failure messages. The sub-variant matters to the Serge topology alone, where a non-zero
// value selects the Lockhart chain.
const char* topologyName(WaveFolder::Topology t, int subVariant)
{
    switch (t)
    {
        case WaveFolder::Topology::Buchla:
            return "Buchla";
        case WaveFolder::Topology::Serge:
            return subVariant == 0 ? "Serge" : "Lockhart";
        case WaveFolder::Topology::Bent:
            return "Bent";
        default:
            return "WaveMult";
    }
}

struct TopologyCase
{
    WaveFolder::Topology topology;
    int subVariant;
};
// Serge is listed twice because its two sub-variants run different diode chains with separate
// histories and caches.
constexpr TopologyCase kTopologies[] { { WaveFolder::Topology::Buchla, 0 },
                                       { WaveFolder::Topology::Serge, 0 },
                                       { WaveFolder::Topology::Serge, 1 },
                                       { WaveFolder::Topology::Bent, 0 },
                                       { WaveFolder::Topology::WaveMult, 0 } };

// The index n counts sub-samples, not host samples: at the default 192 kHz a 1000 Hz sine repeats
// every 192 steps.
float sine(double amplitude, double frequency, int n, double rate = 4.0 * kHostRate)
{
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * n / rate));
}
} // namespace

TEST(WaveFolder, PrepareSetsStrikeAndLowPassCoefficients)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        WaveFolder folder;
        folder.prepare(rate);
        // The low-pass runs at four times the host rate, hence 4 * rate in the tangent. With A1 =
        // (t - 1) / (t + 1) and B = t / (t + 1), the gain at DC is 2B / (1 + A1) = 1, so the
        // filter leaves a constant level alone.
        const double t = std::tan(8331.5037173201308 / (4.0 * rate));
        EXPECT_FLOAT_EQ(folder.lowpassA1, static_cast<float>((t - 1.0) / (t + 1.0))) << rate;
        EXPECT_FLOAT_EQ(folder.lowpassB, static_cast<float>(t / (t + 1.0))) << rate;
        // After 0.15 * rate calls the strike level has been multiplied by exp(-4.605), about 0.01.
        EXPECT_FLOAT_EQ(folder.strikeDecay, static_cast<float>(std::exp(-4.605 / (0.15 * rate)))) << rate;
        EXPECT_EQ(folder.strikeDepth, 1.0f);
        // A step this far above 1 completes the attack within a single sample.
        EXPECT_EQ(folder.strikeAttackStep, 10000.0f);
    }
}

// The two ways to get the input back differ in what they leave behind. Bypass returns at once, so
// lastDrive keeps its starting -1. Zero fold still runs the folder and mixes in none of the
// result, so the clip history moves and raising the fold later does not start from stale state.
TEST(WaveFolder, BypassAndZeroFoldReturnTheInput)
{
    for (const auto& t : kTopologies)
    {
        WaveFolder bypassed = makeFolder(t.topology, t.subVariant);
        bypassed.bypass = true;
        bypassed.drive = 0.5f;
        WaveFolder dry = makeFolder(t.topology, t.subVariant);
        dry.fold = 0.0f;
        dry.drive = 0.6f;
        for (int n = 0; n < 200; ++n)
        {
            const float x = sine(0.8, 700.0, n);
            ASSERT_EQ(bypassed.processSampleDirect(x), x) << topologyName(t.topology, t.subVariant);
            ASSERT_EQ(dry.processSampleDirect(x), x) << topologyName(t.topology, t.subVariant);
        }
        EXPECT_EQ(bypassed.lastDrive, -1.0f) << topologyName(t.topology, t.subVariant);
        EXPECT_NE(dry.clipHistory, 0.0f) << topologyName(t.topology, t.subVariant);
    }
}

// The gain is exp(ln 20 * d) with d = drive + driveMod clamped to 0..1. So 0.77 gives exp(2.307),
// about 10.04; 0.5 + 0.5 gives 20; and 0.2 - 0.5 clamps to 0 and gives 1.
TEST(WaveFolder, DriveGainIsTwentyToTheDrive)
{
    struct Case
    {
        float drive;
        float mod;
        float gain;
    };
    const Case cases[] { { 0.0f, 0.0f, 1.0f }, { 0.77f, 0.0f, 10.04f }, { 0.5f, 0.5f, 20.0f }, { 0.2f, -0.5f, 1.0f } };
    for (const auto& c : cases)
    {
        WaveFolder folder = makeFolder(WaveFolder::Topology::Buchla);
        folder.drive = c.drive;
        folder.driveMod = c.mod;
        // The gain is computed while a sample is processed, so one has to run before driveGain can
        // be read.
        folder.processSampleDirect(0.1f);
        EXPECT_NEAR(folder.driveGain, c.gain, 0.01f) << "drive " << c.drive << " mod " << c.mod;
    }
}

TEST(WaveFolder, StrikeStartsAtFiveTimesTheGainAndEndsAfterItsDecay)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        WaveFolder folder;
        folder.prepare(rate);
        folder.bypass = false;
        folder.topology = WaveFolder::Topology::Buchla;
        folder.outputLPF = false;
        folder.fold = 1.0f;
        folder.strike = true;
        folder.triggerStrike();

        // A constant 0.05 stays inside the first cell at five times the gain:
        // the folder gives 5 * 0.25 and the clip tanh of it.
        folder.processSampleDirect(0.05f);
        // The Buchla cells remember two earlier inputs and the clip one, so two samples are spent
        // filling them before the third is compared with the steady value.
        folder.processSampleDirect(0.05f);
        // The level has already decayed twice by the third sample, by a factor near 0.9994 each
        // time at 48 kHz. The gain is therefore slightly below 5, which the tolerance allows for.
        EXPECT_NEAR(folder.processSampleDirect(0.05f), std::tanh(1.25f), 1e-3f) << rate;

        int samples = 3;
        // The count starts at 3 for the samples already taken. The limit of 100000 turns a strike
        // that does not end into a failure instead of an endless loop.
        while (folder.strikeState != WaveFolder::StrikeState::Idle && samples < 100000)
        {
            folder.processSampleDirect(0.05f);
            ++samples;
        }
        // The strike ends when its level drops below 0.001. That takes ln(1000) / 4.605 * 0.15 s =
        // 0.225 s, or 10800 calls at 48 kHz.
        EXPECT_NEAR(samples, 0.225 * rate, 4.0) << rate;
        EXPECT_NEAR(folder.processSampleDirect(0.05f), std::tanh(0.25f), 1e-3f) << rate;
    }
}

// With a constant input the antiderivative quotients have no step left to divide by, so each
// topology must fall back to its plain curve. Full fold removes the dry signal, and the output is
// tanh of the folded value.
TEST(WaveFolder, ConstantInputsSettleOnEachTransfer)
{
    struct Case
    {
        const char* name;
        WaveFolder::Topology topology;
        float symmetry;
        float foldLevel;
        float x;
        float folded;
    };
    // The symmetry is added to x first and also moves the fold edges. In the case reflected at Tu,
    // 0.5 + 1 = 1.5 lies 0.5 past Tu = 1 and folds back to 0.5. With symmetry 0 both edges are 0.5
    // from zero, so 0.8 overshoots by 0.3 and returns to 0.2.
    const Case cases[] {
        // Buchla: 5x below the first threshold.
        { "Buchla 0.3", WaveFolder::Topology::Buchla, 0.0f, 0.5f, 0.3f, 1.5f },
        // WaveMult with symmetry 1 and fold level 0.5: Tu = 1, Tl = 0, P = 1,
        // offset by the symmetry before the fold.
        { "WaveMult rising", WaveFolder::Topology::WaveMult, 1.0f, 0.5f, -0.5f, 0.5f },
        { "WaveMult reflected at Tu", WaveFolder::Topology::WaveMult, 1.0f, 0.5f, 0.5f, 0.5f },
        { "WaveMult reflected at Tl", WaveFolder::Topology::WaveMult, 1.0f, 0.5f, -1.25f, 0.25f },
        { "WaveMult symmetric", WaveFolder::Topology::WaveMult, 0.0f, 0.5f, 0.8f, 0.2f },
        { "Bent plain", WaveFolder::Topology::Bent, 0.0f, 0.5f, 0.9f, BuchlaFolder::transfer(0.9f) },
    };
    for (const auto& c : cases)
    {
        WaveFolder folder = makeFolder(c.topology);
        folder.outputLPF = false;
        folder.fold = 1.0f;
        folder.symmetry = c.symmetry;
        folder.foldLevel = c.foldLevel;
        float y = 0.0f;
        // Four equal samples are enough to flush the two-sample memory of the Buchla cells and
        // then the one-sample memory of the clip.
        for (int n = 0; n < 4; ++n)
            y = folder.processSampleDirect(c.x);
        EXPECT_NEAR(y, std::tanh(c.folded), 2e-3f) << c.name;
    }

    // The output clip of a constant 20 after the history has caught up.
    WaveFolder clip = makeFolder(WaveFolder::Topology::Buchla);
    // This call only loads 20 into the clip history, so that the next one sees no step.
    clip.outputClip(20.0f);
    EXPECT_FLOAT_EQ(clip.outputClip(20.0f), std::tanh(20.0f));
    // From 20 to -1 the clip returns the mean of tanh over that span: (0.4338 - 19.3069) / -21,
    // about 0.899. For an argument of 20, ln cosh equals 20 - ln 2 to well within the tolerance.
    EXPECT_NEAR(clip.outputClip(-1.0f), (std::log(std::cosh(1.0)) - (20.0 - std::log(2.0))) / -21.0, 1e-5);
}

// Zero is not below zero, so +0 takes the branch that subtracts the diode term. The result is
// -0.0295 for Serge and -0.0147 for Lockhart, and silence therefore leaves a small constant at the
// output.
TEST(WaveFolder, DiodeStagesAtSilenceGiveTheirTransferAtPlusZero)
{
    // -Vt * W(1): the stage maps +0 to a small negative value.
    SergeFolder serge;
    LockhartFolder lockhart;
    EXPECT_NEAR(serge.sergeStage(0.0f, 0), -0.052f * 0.5671433f, 1e-6f);
    EXPECT_NEAR(lockhart.lockhartStage(0.0f, 0), -0.026f * 0.5671433f, 1e-6f);
    EXPECT_NEAR(serge.sergeStage(0.0f, 0), -0.0295f, 1e-4f);
    EXPECT_NEAR(lockhart.lockhartStage(0.0f, 0), -0.0147f, 1e-4f);

    for (int variant : { 0, 1 })
    {
        WaveFolder folder = makeFolder(WaveFolder::Topology::Serge, variant);
        folder.fold = 1.0f;
        std::vector<float> y;
        // The offset travels through up to six stages, each with one sample of memory. Forty
        // samples let it settle, so the last two outputs must agree.
        for (int n = 0; n < 40; ++n)
            y.push_back(folder.processSampleDirect(0.0f));
        EXPECT_NEAR(y[39], y[38], 1e-6f) << "variant " << variant;
        EXPECT_LT(std::abs(y[39]), 0.05f) << "variant " << variant;
    }
}

TEST(WaveFolder, DiodeAntiderivativeIsConsistentWithTheStage)
{
    // G' = g everywhere, G continuous at 0 and beyond the omega cap (|x| > 500 Vt).
    for (double vt : { SergeFolder::kThermalVoltage, LockhartFolder::kThermalVoltage })
    {
        double cache = 0.5;
        // The two arguments lie on either side of the 1e-10 limit below which the reference
        // returns a fixed value instead of solving for omega. A gap between the branches would
        // show as a click near zero crossings.
        EXPECT_NEAR(osmerin::diode::stageAntiderivative(1e-11f, vt, cache), osmerin::diode::stageAntiderivative(1e-8f, vt, cache), 1e-9) << vt;
        // The cap lies at 26 for Vt = 0.052 and at 13 for Vt = 0.026, so 25.9 and 26.2, and 12.9
        // and 13.2, straddle the two in turn. One cache serves the whole list, which makes the
        // solver start from distant values as well.
        for (float x : { -40.0f, -3.0f, -0.2f, 0.01f, 0.05f, 0.7f, 5.0f, 12.9f, 13.2f, 25.9f, 26.2f, 60.0f })
        {
            // The antiderivative is a float that grows like x * x / 2, so its rounding error grows
            // too. A step that widens with x keeps the difference above that error, and the
            // tolerance below widens likewise.
            const float h = std::max(1e-3f, 1e-4f * std::abs(x));
            const double slope = (static_cast<double>(osmerin::diode::stageAntiderivative(x + h, vt, cache))
                                  - osmerin::diode::stageAntiderivative(x - h, vt, cache))
                                 / (2.0 * h);
            EXPECT_NEAR(slope, osmerin::diode::stageTransfer(x, vt, cache), 2e-3 * std::max(1.0f, std::abs(x))) << "Vt " << vt << " x " << x;
        }
    }
}

// Omega is the w that solves w + ln w = a, so the result is checked by substitution, without a
// second solver. The starts include one below 0.01 and one near the root for a = 500, about 493.8.
TEST(WaveFolder, WrightOmegaArrivesFromAnyCachedStart)
{
    for (double start : { 0.5, 0.001, 40.0, 494.0 })
        for (double a : { 0.0, 0.3, 1.0, 7.5, 60.0, 250.0, 500.0 })
        {
            double cache = start;
            const double w = osmerin::diode::wrightOmega(a, cache);
            EXPECT_NEAR(w + std::log(w), a, 1e-9 * std::max(1.0, a)) << "start " << start << " a " << a;
            // The cache must hold the returned root, because the next solve of that stage starts
            // from it.
            EXPECT_EQ(cache, w);
        }
}

TEST(WaveFolder, DiodeChainsStayBoundedOnPlainSines)
{
    // The unguarded chains divided cache-dependent antiderivatives by 1e-7
    // and reached 1e6 on a unit sine.
    for (int variant : { 0, 1 })
        for (double amplitude : { 0.1, 1.0, 5.0, 20.0 })
            for (double frequency : { 20.0, 110.0, 1000.0, 5000.0 })
            {
                WaveFolder folder = makeFolder(WaveFolder::Topology::Serge, variant);
                folder.fold = 1.0f;
                std::array<float, SergeFolder::kStages> sergeHistory {};
                std::array<float, LockhartFolder::kStages> lockhartHistory {};
                SergeFolder serge;
                LockhartFolder lockhart;
                float worst = 0.0f;
                // At 192 kHz, 20000 samples cover a little over two cycles of the lowest
                // frequency, 20 Hz.
                for (int n = 0; n < 20000; ++n)
                {
                    const float u = sine(amplitude, frequency, n);
                    // The chains are called directly, without drive or output clip, so nothing
                    // downstream can hide a spike. The caller owns the histories and has to pass
                    // the same array for each sample.
                    const float y = variant == 0 ? serge.process(u, sergeHistory) : lockhart.process(u, lockhartHistory);
                    worst = std::max(worst, std::abs(y));
                }
                EXPECT_LT(worst, 0.35f) << (variant == 0 ? "Serge" : "Lockhart") << " amplitude " << amplitude << " frequency " << frequency;
            }
}

// The used folder is reset in the middle of a strike, while the fresh one was never struck. Exact
// equality afterwards needs the strike state cleared along with the histories, the low-pass and
// the solver caches, since a different solver start can change the last bits.
TEST(WaveFolder, ResetClearsHistoriesAndCaches)
{
    for (const auto& t : kTopologies)
    {
        WaveFolder used = makeFolder(t.topology, t.subVariant);
        used.drive = 0.7f;
        used.strike = true;
        used.triggerStrike();
        for (int n = 0; n < 500; ++n)
            used.processSampleDirect(sine(0.9, 300.0, n));
        used.reset();
        WaveFolder fresh = makeFolder(t.topology, t.subVariant);
        fresh.drive = 0.7f;
        fresh.strike = true;
        for (int n = 0; n < 50; ++n)
        {
            const float x = sine(0.5, 900.0, n);
            ASSERT_EQ(used.processSampleDirect(x), fresh.processSampleDirect(x)) << topologyName(t.topology, t.subVariant) << " sample " << n;
        }
    }
}

// ---------------------------------------------------------------------------
// The folder as it was before its stages ran in SIMD lanes, kept as the
// reference the faster code is held to: every stage and the output clip,
// with the standard library's functions throughout.
namespace reference
{
float sign(float x)
{
    return x < 0.0f ? -1.0f : 1.0f;
}

// The floor of 1 makes the small-step limits absolute for quiet signals and proportional to the
// level for loud ones.
float magnitudeScale(float a, float b)
{
    return std::max(1.0f, std::max(std::abs(a), std::abs(b)));
}

// A cell contributes nothing up to its threshold and follows a straight line beyond it. The sign
// on the offset keeps the curve odd.
float cellCurve(float x, int i)
{
    if (std::abs(x) <= BuchlaFolder::thresholds[i])
        return 0.0f;
    return BuchlaFolder::slopes[i] * x - BuchlaFolder::offsets[i] * sign(x);
}

// The integral of the cell curve, even in x. C1v is the integration constant outside the
// threshold; it has to join the zero inside, or a quotient across the threshold would include a
// jump.
float cellAntiderivative1(float x, int i)
{
    if (std::abs(x) <= BuchlaFolder::thresholds[i])
        return 0.0f;
    return BuchlaFolder::slopes[i] * x * x / 2.0f - BuchlaFolder::offsets[i] * std::abs(x) + BuchlaFolder::C1v[i];
}

// The second integral, odd in x, hence the sign on the C2v term. Both this and the first integral
// are needed because the Buchla cells are smoothed to second order.
float cellAntiderivative2(float x, int i)
{
    if (std::abs(x) <= BuchlaFolder::thresholds[i])
        return 0.0f;
    const float s = sign(x);
    return BuchlaFolder::slopes[i] * x * x * x / 6.0f - BuchlaFolder::offsets[i] * s * x * x / 2.0f
           + BuchlaFolder::C1v[i] * x + BuchlaFolder::C2v[i] * s;
}

// The mean of the first integral between prev and x, got from the second integral. When the step
// is below 1% of the magnitude, subtracting two nearly equal floats would lose too many digits, so
// the midpoint value stands in: from 1.99 to 2, the step 0.01 is under the limit 0.02.
float calcD(float x, float prev, int cell)
{
    const float d = x - prev;
    const float mid = cellAntiderivative1((x + prev) * 0.5f, cell);
    if (std::abs(d) < 0.01f * magnitudeScale(x, prev))
        return mid;
    return osmerin::regularisedQuotient(cellAntiderivative2(x, cell) - cellAntiderivative2(prev, cell), mid, d);
}

// Five cells smoothed over three successive inputs. Each takes twice the difference of two
// neighbouring means divided by the step across both intervals.
struct Buchla
{
    std::array<float, 5> previousInput {}, inputBeforePrevious {};

    float process(float x)
    {
        std::array<float, 5> y {};
        for (int i = 0; i < 5; ++i)
        {
            const float p1 = previousInput[i];
            const float p2 = inputBeforePrevious[i];
            const float d = x - p2;
            // The test uses the step over two samples, not one: x may equal p2 although p1 lies
            // far away, and the division would then fail. The weights 1, 2, 1 centre the
            // replacement on p1 in that case.
            if (std::abs(d) < 0.01f * std::max(magnitudeScale(x, p1), magnitudeScale(p1, p2)))
                y[i] = cellCurve((x + 2.0f * p1 + p2) * 0.25f, i);
            else
            {
                const float mid = cellCurve((x + p2) * 0.5f, i);
                const float d1 = calcD(x, p1, i);
                const float d0 = calcD(p1, p2, i);
                y[i] = osmerin::regularisedQuotient(2.0f * (d1 - d0), mid, d);
            }
            inputBeforePrevious[i] = p1;
            previousInput[i] = x;
        }
        // The direct path is linear and creates no new harmonics, so it takes the current sample
        // without smoothing.
        float out = 5.0f * x;
        for (int i = 0; i < 5; ++i)
            out += BuchlaFolder::weights[i] * y[i];
        return out;
    }
};

// The integral of transfer below: 2.5 * x * x belongs to the direct 5 * x, and the cells add their
// own first integrals.
float buchlaAntiderivative(float x)
{
    float f = 2.5f * x * x;
    for (int i = 0; i < 5; ++i)
        f += BuchlaFolder::weights[i] * cellAntiderivative1(x, i);
    return f;
}

float transfer(float x)
{
    float y = 5.0f * x;
    for (int i = 0; i < 5; ++i)
        y += BuchlaFolder::weights[i] * cellCurve(x, i);
    return y;
}

// Bends the integral of the Buchla curve instead of the curve itself, so the quotient in the Bent
// topology needs no further integral. At bend -1 the result is 0.7 of the integral plus 0.3 of x^3
// / 3; a positive bend adds a sine of the integral, and shape then blends towards its tanh.
float f1Bent(float x, float bend, float shape)
{
    float f = buchlaAntiderivative(x);
    if (bend < 0.0f)
        f += -0.3f * bend * (x * x * x / 3.0f - f);
    else if (bend > 0.0f)
        f += 0.2f * bend * std::sin(std::numbers::pi_v<float> * f);
    if (shape > 0.001f)
        f += shape * (std::tanh(f) - f);
    return f;
}

// The derivative of f1Bent by the chain rule, used where the step is too small to divide by. Any
// change to f1Bent has to be repeated here, or the output would jump between the two branches.
float bentSlope(float x, float bend, float shape)
{
    float f = buchlaAntiderivative(x);
    float s = transfer(x);
    if (bend < 0.0f)
    {
        s += -0.3f * bend * (x * x - s);
        f += -0.3f * bend * (x * x * x / 3.0f - f);
    }
    else if (bend > 0.0f)
    {
        // The slope needs f as it was before the sine is added, so this line must stay ahead of
        // the update of f. The shape part below needs the updated value.
        s *= 1.0f + 0.2f * bend * std::numbers::pi_v<float> * std::cos(std::numbers::pi_v<float> * f);
        f += 0.2f * bend * std::sin(std::numbers::pi_v<float> * f);
    }
    if (shape > 0.001f)
    {
        const float t = std::tanh(f);
        // The derivative of f + shape * (tanh f - f) with respect to f is 1 - shape * tanh(f)^2.
        s *= 1.0f - shape * t * t;
    }
    return s;
}

// Newton's method on w + ln w = argument. The starting value lies below the root for the
// non-negative arguments used here (at 0 the root is 0.567), and as the function is increasing and
// concave, the steps approach from below and w stays positive for the logarithm.
double solveFromBelow(double argument)
{
    double w = argument > 1.0 ? argument - std::log(argument) : 0.5;
    for (int i = 0; i < 60; ++i)
    {
        const double step = (w + std::log(w) - argument) * w / (1.0 + w);
        w -= step;
        if (std::abs(step) <= 1.0e-15 * w)
            break;
    }
    return w;
}

// Up to three Halley steps on w * exp(w) = exp(argument), starting from the root of the previous
// solve. Callers cap the argument at 500, which keeps exp well within the range of a double.
double wrightOmega(double argument, double& cache)
{
    const double z = std::exp(argument);
    double w = cache;
    if (w < 0.01)
        w = z > 1.0 ? std::log(z) : z;
    double step = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        const double ew = std::exp(w);
        const double f = w * ew - z;
        step = f / (ew * (w + 1.0) - (w + 2.0) * f / (2.0 * w + 2.0));
        w -= step;
        if (std::abs(step) < 1.0e-12)
            break;
    }
    // A distant start does not arrive in three steps: from 494 towards argument 0, a step moves w
    // by only about 2. The conditions are negated so that a NaN also leads to the slower solver.
    if (!(std::abs(step) < 1.0e-6 * std::max(1.0, w)) || !(w > 0.0))
        w = solveFromBelow(argument);
    cache = w;
    return w;
}

// Integrates the stage curve as x^2 / 2 - Vt^2 * (w^2 / 2 + w), which is even in x. The constant
// w0 is omega at argument 0, so the shortcut near zero returns the value the full formula tends
// to.
float stageAntiderivative(float x, double vt, double& cache)
{
    constexpr double w0 = 0.56714329040978387;
    if (std::abs(x) < 1.0e-10f)
        return static_cast<float>(-(vt * vt) * (w0 * w0 / 2.0 + w0));
    const double magnitude = std::abs(static_cast<double>(x));
    const double fullArgument = magnitude / vt;
    const double w = wrightOmega(std::min(fullArgument, 500.0), cache);
    const double xd = x;
    double g = xd * xd / 2.0 - vt * vt * (w * w / 2.0 + w);
    // Beyond the cap w stays fixed, and the curve is x less a constant Vt * w. Its integral has to
    // continue with a linear term from the cap onwards, or the slope would no longer match
    // stageTransfer.
    if (fullArgument > 500.0)
        g -= vt * w * (magnitude - 500.0 * vt);
    return static_cast<float>(g);
}

// Moves x towards zero by Vt * w. With Vt = 0.052 the curve jumps at zero, from about +0.0295 just
// below it to -0.0295 at +0.
float stageTransfer(float x, double vt, double& cache)
{
    const double w = wrightOmega(std::min(std::abs(static_cast<double>(x)) / vt, 500.0), cache);
    const float magnitude = static_cast<float>(vt * w);
    return x < 0.0f ? x + magnitude : x - magnitude;
}

float processStage(float x, float p, double vt, double& cache)
{
    // All three solves run before the small-step test, even when two results go unused. Each
    // leaves its root in the shared cache for the next, so skipping or reordering one could change
    // the low bits of later samples.
    const float a = stageAntiderivative(x, vt, cache);
    const float b = stageAntiderivative(p, vt, cache);
    const float mid = stageTransfer((p + x) * 0.5f, vt, cache);
    const float d = x - p;
    // The floor of this limit is Vt, not 1, because the curve bends on the scale of Vt.
    if (std::abs(d) < 1.0e-3f * std::max(static_cast<float>(vt), std::max(std::abs(x), std::abs(p))))
        return mid;
    return osmerin::regularisedQuotient(a - b, mid, d, 1.0e-7f);
}

// WaveFolder::processActive as it was, over the folder's own settings and
// state (read from and written back to a WaveFolder, so that both start from
// the same state and take the same settings).
struct Folder
{
    Buchla buchla;
    std::array<double, 6> sergeCache { 0.5, 0.5, 0.5, 0.5, 0.5, 0.5 };
    std::array<float, 6> sergeHistory {};
    std::array<double, 4> lockhartCache { 0.5, 0.5, 0.5, 0.5 };
    std::array<float, 4> lockhartHistory {};
    // A clamped drive cannot be -1, so the first sample is sure to compute the gain.
    float lastDrive = -1.0f, driveGain = 1.0f;
    WaveFolder::StrikeState strikeState = WaveFolder::StrikeState::Idle;
    float strikeLevel = 0.0f;
    float clipHistory = 0.0f, lowpassX1 = 0.0f, lowpassY1 = 0.0f, bentHistory = 0.0f, waveMultHistory = 0.0f;

    float process(const WaveFolder& s, float x)
    {
        if (s.bypass)
            return x;
        const float d = std::clamp(s.drive + s.driveMod, 0.0f, 1.0f);
        // Changes up to 1e-5 keep the old gain. Since lastDrive moves only together with the gain,
        // a slow drift adds up until it passes the limit.
        if (std::abs(d - lastDrive) > 1.0e-5f)
        {
            driveGain = std::exp(2.995732f * d);
            lastDrive = d;
        }
        const float fold = std::clamp(s.fold + s.foldMod, 0.0f, 1.0f);
        const float symmetry = std::clamp(s.symmetry + s.symmetryMod, -1.0f, 1.0f);
        const float bend = std::clamp(s.bend + s.bendMod, -1.0f, 1.0f);
        const float shape = std::clamp(s.shape + s.shapeMod, 0.0f, 1.0f);
        const float multiples = std::clamp(s.multiples + s.multiplesMod, 1.0f, 9.0f);
        const float foldLevel = std::clamp(s.foldLevel + s.foldLevelMod, 0.1f, 1.0f);
        const float harmonics = std::clamp(s.harmonics + s.harmonicsMod, 0.0f, 1.0f);

        float gain = driveGain;
        if (s.strike)
        {
            // The sample that completes the attack already gets the full gain; decay starts with
            // the next one. Turning strike off freezes the state where it is.
            if (strikeState == WaveFolder::StrikeState::Attack)
            {
                strikeLevel += s.strikeAttackStep;
                if (strikeLevel >= 1.0f)
                {
                    strikeLevel = 1.0f;
                    strikeState = WaveFolder::StrikeState::Decay;
                }
            }
            else if (strikeState == WaveFolder::StrikeState::Decay)
            {
                strikeLevel *= s.strikeDecay;
                if (strikeLevel < 0.001f)
                {
                    strikeLevel = 0.0f;
                    strikeState = WaveFolder::StrikeState::Idle;
                }
            }
            if (strikeState != WaveFolder::StrikeState::Idle)
                gain = driveGain * (1.0f + 4.0f * strikeLevel * s.strikeDepth);
        }

        // Symmetry is added after the gain, so the drive does not scale it.
        const float u = gain * x + symmetry;
        float y;
        switch (s.topology)
        {
            case WaveFolder::Topology::Buchla:
                y = buchla.process(u);
                if (s.outputLPF)
                {
                    const float out = s.lowpassB * (y + lowpassX1) - s.lowpassA1 * lowpassY1;
                    lowpassX1 = y;
                    lowpassY1 = out;
                    y = out;
                }
                break;
            case WaveFolder::Topology::Serge:
            {
                const bool serge = s.subVariant == 0;
                const double vt = serge ? 0.052 : 0.026;
                const int stages = serge ? 6 : 4;
                float v = u;
                for (int k = 0; k < stages; ++k)
                {
                    float& p = serge ? sergeHistory[k] : lockhartHistory[k];
                    const float next = processStage(v, p, vt, serge ? sergeCache[k] : lockhartCache[k]);
                    // The history takes the input of the stage, so it has to be stored before v
                    // becomes the output.
                    p = v;
                    v = next;
                }
                y = v;
                break;
            }
            case WaveFolder::Topology::Bent:
            {
                const float p = bentHistory;
                const float a = f1Bent(u, bend, shape);
                const float b = f1Bent(p, bend, shape);
                const float m = bentSlope((p + u) * 0.5f, bend, shape);
                const float step = u - p;
                bentHistory = u;
                y = std::abs(step) < 0.001f * std::max(1.0f, std::max(std::abs(u), std::abs(p)))
                        ? m
                        : osmerin::regularisedQuotient(a - b, m, step);
                break;
            }
            default:
                y = waveMult(u, multiples, foldLevel, harmonics, symmetry);
                break;
        }

        const float q = clipHistory;
        const float dc = y - q;
        const float m = std::tanh((y + q) / 2.0f);
        const float c = std::abs(dc) < 0.001f * std::max(1.0f, std::max(std::abs(y), std::abs(q)))
                            ? m
                            : osmerin::regularisedQuotient(osmerin::lnCosh(y) - osmerin::lnCosh(q), m, dc);
        // The history holds the value before clipping, as the next quotient needs the clip's
        // input. The mix below uses the raw x, before drive and symmetry.
        clipHistory = y;
        return x + fold * (c - x);
    }

    float waveMult(float u, float effectiveMultiples, float effectiveFoldLevel, float effectiveHarmonics, float effectiveSymmetry)
    {
        // The caller lets multiples reach 9, but the fold uses at most 4.
        const float clampedMultiples = std::clamp(effectiveMultiples, 1.0f, 4.0f);
        const float clampedFoldLevel = std::max(effectiveFoldLevel, 0.1f);
        const float clampedHarmonics = std::max(effectiveHarmonics, 0.0f);
        const float clampedSymmetry = std::max(effectiveSymmetry, -1.0f);
        const float v = u * clampedMultiples;
        const float upper = clampedFoldLevel + clampedSymmetry / 2.0f;
        const float lower = clampedFoldLevel - clampedSymmetry / 2.0f;
        // The period works out as twice the fold level. With the level held at 0.1 or more it is
        // at least 0.2, so the divisions by it are well defined.
        const float period = upper + lower;
        // The fold rises for one period and falls for the next. A full cycle contributes (upper -
        // lower) * period to the integral; k counts whole cycles, and g covers the remainder on
        // the rising or falling half.
        auto antiderivative = [&](float value) {
            const float shifted = value + lower;
            const float k = std::floor(shifted / (2.0f * period));
            const float w = shifted - 2.0f * period * k;
            const float g = w < period ? w * w / 2.0f - lower * w
                                       : period * period / 2.0f - lower * period + upper * (w - period) - (w - period) * (w - period) / 2.0f;
            return k * (upper - lower) * period + g;
        };
        const float p = waveMultHistory;
        const float d = v - p;
        float y;
        if (std::abs(d) > 0.001f * std::max(1.0f, std::max(std::abs(v), std::abs(p))))
            y = (antiderivative(v) - antiderivative(p)) / d;
        else
        {
            const float r = (p + v) / 2.0f + lower;
            const float n = std::floor(r / period);
            const float w = r - n * period;
            // An odd n means a falling segment. For a negative odd n fmod gives -1, hence the
            // comparison with 0: with lower 0, upper 1 and midpoint -0.25, n is -1, w is 0.75 and
            // the result 0.25.
            y = std::fmod(n, 2.0f) != 0.0f ? upper - w : w - lower;
        }
        waveMultHistory = v;
        if (clampedHarmonics > 0.01f)
        {
            // The bump is largest where v meets one of the two inner fold edges and fades as
            // exp(-8 * distance). It pushes y away from symmetry / 2, the middle of the output
            // range.
            const float bump = 0.3f * clampedHarmonics * std::exp(-8.0f * std::min(std::abs(v + lower), std::abs(v - upper)));
            y += y > clampedSymmetry / 2.0f ? bump : -bump;
        }
        return y;
    }

    // A new strike restarts from level 0 even during a decay. With strike off or almost no depth
    // the request is dropped, not stored.
    void triggerStrike(const WaveFolder& s)
    {
        if (s.strike && std::abs(s.strikeDepth) > 0.001f)
        {
            strikeState = WaveFolder::StrikeState::Attack;
            strikeLevel = 0.0f;
        }
    }
};
} // namespace reference

namespace
{
// Comparing bits also tells +0 from -0, which == would accept as equal.
std::uint32_t bitsOf(float x)
{
    std::uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// A folder's settings for one case of the sweep.
struct FolderCase
{
    std::string name;
    std::function<void(WaveFolder&)> set;
};

// Six fixed cases and fifteen combinations of bend and shape. A setter writes only what its case
// needs, on top of the common setup in the test.
std::vector<FolderCase> folderCases()
{
    std::vector<FolderCase> cases {
        { "Buchla", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Buchla; } },
        { "Buchla without low-pass", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Buchla; f.outputLPF = false; } },
        { "Serge", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Serge; } },
        { "Lockhart", [](WaveFolder& f) { f.topology = WaveFolder::Topology::Serge; f.subVariant = 1; } },
        { "WaveMult", [](WaveFolder& f) { f.topology = WaveFolder::Topology::WaveMult; f.multiples = 2.5f; f.harmonics = 0.6f; } },
        { "WaveMult extreme", [](WaveFolder& f) { f.topology = WaveFolder::Topology::WaveMult; f.multiples = 9.0f; f.foldLevel = 0.1f; f.harmonics = 1.0f; } },
    };
    for (float bend : { -1.0f, -0.4f, 0.0f, 0.5f, 1.0f })
        for (float shape : { 0.0f, 0.3f, 1.0f })
            cases.push_back({ "Bent bend " + std::to_string(bend) + " shape " + std::to_string(shape), [bend, shape](WaveFolder& f) {
                                 f.topology = WaveFolder::Topology::Bent;
                                 f.bend = bend;
                                 f.shape = shape;
                             } });
    return cases;
}

// The input of one host sample's four sub-samples: sines from 20 Hz to 20 kHz
// at 192 kHz at amplitudes from 1e-4 to 20, DC, steps and silence, a stretch
// of each in turn.
struct Excitation
{
    double amplitude;
    double frequency; // 0: DC; negative: a step between +-amplitude every |frequency| samples
};

std::vector<Excitation> excitations()
{
    std::vector<Excitation> e;
    for (double amplitude : { 1.0e-4, 0.01, 0.3, 1.0, 4.0, 20.0 })
        for (double frequency : { 20.0, 220.0, 1500.0, 7000.0, 20000.0 })
            e.push_back({ amplitude, frequency });
    e.push_back({ 0.7, 0.0 });
    e.push_back({ -3.0, 0.0 });
    e.push_back({ 0.0, 0.0 });
    e.push_back({ 1.5, -37.0 });
    e.push_back({ 0.02, -5.0 });
    return e;
}

// The index starts again at 0 for each excitation. With frequency -37, sub-samples 0 to 36 are
// positive, 37 to 73 negative, and so on.
float excitationSample(const Excitation& e, int n)
{
    if (e.frequency > 0.0)
        return static_cast<float>(e.amplitude * std::sin(2.0 * std::numbers::pi * e.frequency * n / (4.0 * kHostRate)));
    if (e.frequency < 0.0)
        return static_cast<float>((n / static_cast<int>(-e.frequency)) % 2 == 0 ? e.amplitude : -e.amplitude);
    return static_cast<float>(e.amplitude);
}

// The settings the voice's control path moves once per host sample: drive,
// fold, symmetry and the modulation offsets, stepping for a while and then
// resting; a strike now and then.
void moveSettings(WaveFolder& f, int hostSample)
{
    const float t = static_cast<float>(hostSample);
    // Settings move for 300 host samples and then hold their last values for 300. An excitation
    // also lasts 300, so excitations alternate between moving and resting settings.
    if ((hostSample / 300) % 2 == 0)
    {
        f.drive = 0.4f + 0.35f * std::sin(0.013f * t);
        f.fold = 0.7f + 0.3f * std::sin(0.007f * t);
        f.symmetry = 0.2f * std::sin(0.003f * t);
        f.driveMod = 0.1f * std::sin(0.05f * t);
        f.bendMod = 0.2f * std::sin(0.011f * t);
        f.shapeMod = 0.1f * std::sin(0.017f * t);
        f.foldLevelMod = 0.1f * std::sin(0.009f * t);
    }
}

class WaveFolderLanesTest : public ::testing::Test
{
protected:
    // Passing 0 lifts the restriction to one SIMD target. Done in TearDown, it also happens when
    // an ASSERT leaves the test early, so later tests dispatch as usual.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

} // namespace

// Every topology over the sweep, through the per-sample call, the four
// sub-samples of one channel and the voice's channel pair, bit for bit as the
// reference, on every SIMD target: the lanes take the library's functions
// lane by lane (SimdLanes' libm functions), so nothing may differ.
TEST_F(WaveFolderLanesTest, MatchesThePerSampleReferenceBitForBitOnEveryTarget)
{
    const auto cases = folderCases();
    const auto signals = excitations();
    constexpr int kHostSamplesPerSignal = 300;
    // The list is built once, before the first target is set, so setting a target does not shorten
    // it.
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        for (const auto& c : cases)
        {
            // Three ways through the new code, one reference per channel.
            WaveFolder perSample, block, left, right;
            for (WaveFolder* f : { &perSample, &block, &left, &right })
            {
                f->prepare(kHostRate);
                f->bypass = false;
                f->strike = true;
                // Comes last so that a case can override the common setup.
                c.set(*f);
            }
            reference::Folder expected, expectedRight;
            int hostSample = 0;
            for (const auto& e : signals)
                for (int h = 0; h < kHostSamplesPerSignal; ++h, ++hostSample)
                {
                    for (WaveFolder* f : { &perSample, &block, &left, &right })
                        moveSettings(*f, hostSample);
                    // At 48 kHz a strike needs about 10800 calls, or 2700 host samples, to die
                    // away. A trigger every 997 therefore also covers restarting one that is still
                    // decaying.
                    if (hostSample % 997 == 0)
                    {
                        for (WaveFolder* f : { &perSample, &block, &left, &right })
                            f->triggerStrike();
                        expected.triggerStrike(block);
                        expectedRight.triggerStrike(right);
                    }
                    float x[4], l[4], r[4];
                    for (int k = 0; k < 4; ++k)
                    {
                        x[k] = excitationSample(e, 4 * h + k);
                        l[k] = x[k];
                        // The right channel gets a different signal from the left, so an exchange
                        // of lanes between the channels would show up.
                        r[k] = -0.8f * x[k] + 0.01f;
                    }
                    // The block and pair calls overwrite their buffers with the output, so each
                    // gets its own copy and x stays available for the reference.
                    float viaBlock[4] { x[0], x[1], x[2], x[3] };
                    block.processSubSamples(viaBlock);
                    WaveFolder::processPair(left, right, l, r);
                    for (int k = 0; k < 4; ++k)
                    {
                        // The reference reads only settings from the folder passed in and keeps
                        // its own histories, so it may run after that folder has processed the
                        // block.
                        const float want = expected.process(block, x[k]);
                        const float wantRight = expectedRight.process(right, -0.8f * x[k] + 0.01f);
                        const float got = perSample.processSampleDirect(x[k]);
                        ASSERT_EQ(got, viaBlock[k]) << hwy::TargetName(target) << " " << c.name << " host sample " << hostSample;
                        ASSERT_EQ(got, l[k]) << hwy::TargetName(target) << " " << c.name << " host sample " << hostSample;
                        ASSERT_EQ(bitsOf(got), bitsOf(want))
                            << hwy::TargetName(target) << " " << c.name << ", amplitude " << e.amplitude << " frequency "
                            << e.frequency << ", host sample " << hostSample << ", sub-sample " << k << ": " << got
                            << " against " << want;
                        ASSERT_EQ(bitsOf(r[k]), bitsOf(wantRight))
                            << hwy::TargetName(target) << " " << c.name << " right, host sample " << hostSample << ": "
                            << r[k] << " against " << wantRight;
                    }
                }
        }
    }
}
