#pragma once

#include "engine/AntiderivativeTable.h"

#include <cstdint>
#include <limits>
#include <vector>

// The voices' slot-sum and analog-drive saturators. Each is the table
// antiderivative saturator of LutADAA with a Bezier curve, sample for sample,
// but the curve's table lives in a cache shared by both channels and every
// voice of an engine: while "analogDrive" moves, the curves must follow the
// smoothed drive on every host sample, and voices that run the same smoothed
// drive then build each table once instead of once per channel and voice.

// One Bezier curve and its tabulated antiderivative on [-8, 8].
struct BezierCurveTable : osmerin::AntiderivativeTable
{
    float scale = 1.0f;
    float p1 = 0.0f;
    float p2 = 0.0f;
    float inputGain = 1.0f;
    // The curve and its antiderivative at 0: a saturator resting there on a
    // silent input stays there, giving the curve's value at 0.
    float valueAtZero = 0.0f;
    float antiderivativeAtZero = 0.0f;

    void build(float newScale, float newP1, float newP2, float newInputGain) noexcept;
    // Sets the curve without building the table.
    void setCurve(float newScale, float newP1, float newP2, float newInputGain) noexcept;
    float evaluate(float x) const noexcept;
    // Sets valueAtZero and antiderivativeAtZero once the table is built.
    void noteRest() noexcept;
};

// The two curves the voice derives from one smoothed drive value.
struct DriveCurves
{
    float driveValue = 0.0f;
    int users = 0;
    bool built = false;
    long long stamp = 0;
    BezierCurveTable oscSum;
    BezierCurveTable driveCurve;

    // Both curves of drive d, built together.
    void build(float d) noexcept;
};

// Fixed-size pool of drive curves, allocated at construction. Audio thread
// only; a voice holds exactly one entry once it has rendered.
class BezierCurveCache
{
public:
    explicit BezierCurveCache(int capacity);

    // The curves for drive d (built on a miss); the caller releases the entry
    // it held before.
    const DriveCurves* acquire(float d) noexcept;
    void release(const DriveCurves* curves) noexcept;

    long long builds() const noexcept { return buildCount; }

private:
    std::vector<DriveCurves> entries;
    long long buildCount = 0;
    int lastBuilt = -1;
};

// One channel's saturator reading a shared table.
class SharedCurveADAA
{
public:
    // Takes a new curve and re-anchors the history on it, as a table rebuild does.
    void setCurve(const BezierCurveTable* newCurve) noexcept;
    void reset() noexcept;

    float process(float x) noexcept
    {
        // prevAntiderivative always holds the current curve's antiderivative
        // at prevInput (set by each step, re-anchored by setCurve and reset),
        // so a repeated input leaves the state as it is and gives the curve's
        // value there, which is kept from the last time.
        if (x == prevInput)
        {
            if (! (heldInput == x))
            {
                heldInput = x;
                heldValue = curve->evaluate(x);
            }
            return heldValue;
        }
        return osmerin::antiderivativeStep(*curve, [this](float v) { return curve->evaluate(v); }, x, prevInput,
                                           prevAntiderivative);
    }

    // n inputs of each channel (n a multiple of 4) in place, left's through
    // left and right's through right: the same as process on each in turn.
    // When both read the same curve the two channels share SIMD lanes.
    static void processPair(SharedCurveADAA& left, SharedCurveADAA& right, float* l, float* r, int n) noexcept;

    // Four groups of `width` inputs of each channel (the slots of each
    // sub-sample) where only position `sounding` may differ from +0 (one
    // slot sounding), its inputs given as xl and xr: the sum of each
    // group's outputs, as processPair and a sum in order would give them.
    // With the history at rest each sounding input is one step up from 0
    // and one back down, and only those two steps are worked out. Returns
    // false, with nothing done, unless the history rests on 0 and the last
    // position is silent.
    static bool sumOneSoundingPair(SharedCurveADAA& left, SharedCurveADAA& right, const float* xl, const float* xr,
                                   int width, int sounding, float* sumLeft, float* sumRight) noexcept;

    const BezierCurveTable* curve = nullptr;
    float prevInput = 0.0f;
    float prevAntiderivative = 0.0f;

private:
    // Both channels hold +0 and the curve's antiderivative there.
    static bool restsAtZero(const SharedCurveADAA& left, const SharedCurveADAA& right) noexcept;
    // Both channels rest at 0 on the curve and every input is +0: the
    // silence of a voice whose oscillators are all off.
    static bool restsOnSilence(const SharedCurveADAA& left, const SharedCurveADAA& right, const float* l, const float* r,
                               int n) noexcept;

    // The curve's value at a repeated input; NaN when none is held.
    float heldInput = std::numeric_limits<float>::quiet_NaN();
    float heldValue = 0.0f;
};
