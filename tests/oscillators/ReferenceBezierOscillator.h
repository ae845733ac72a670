#pragma once

// The virtual-analogue oscillator as it was before its per-sample work was
// cut down (cached drawings, value-and-slope evaluation, vectorised
// corrections), kept verbatim under another name: the optimised oscillator
// must reproduce it sample for sample.

#include "dsp/Random.h"
#include "oscillators/BezierOscillator.h"
#include "oscillators/MinBlepTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace reference
{
class ReferenceBezierOscillator : public Oscillator
{
public:
    ReferenceBezierOscillator();

    void prepare(double newSampleRate) override;
    void reset() override;
    float processSample() override;

    float peekSample();
    void buildSegmentsForShape(SubShape s);

    SubShape shape = SubShape::saw;
    float pulseWidth = 0.5f;
    float warmth = 0.0f;
    float fmAmount = 0.0f;
    float pwmOffset = 0.0f;
    float noiseColor = 0.0f;
    PinkNoiseCycle jitterNoise;
    std::uint32_t jitterState = 67890;
    float shapeJitter = 0.0f;
    float edgeJitter = 1.0f;
    float levelJitter = 1.0f;
    float widthJitter = 0.0f;
    float morphAmount = 0.0f;
    int morphMode = 0;
    bool segmentsDirty = true;
    std::uint32_t noiseState = 123456789;
    std::array<float, 7> pinkFilter {};
    std::array<float, 6> pinkPoles { 0.99886f, 0.99332f, 0.969f, 0.8665f, 0.55f, -0.7616f };
    float brownState = 0.0f;
    float brownCoefficient = 0.998f;
    float lastWhite = 0.0f;
    float lastDifference = 0.0f;
    std::array<BezierSegment, 4> segments {};
    int segmentCount = 0;
    std::array<float, 64> correctionRing {};
    int ringPosition = 0;
    float dcCoefficient = 0.998f;
    float dcLastInput = 0.0f;
    float dcLastOutput = 0.0f;
    double previousPhase = 0.0;

    // Where the drawn cycle really is discontinuous.  A segment shorter than
    // one sample is drawn as a step at its centre (its neighbours extended to
    // meet there); one shorter than a few samples is drawn straight, because
    // its curvature would alias like a corner that no residual corrects; every
    // other segment boundary is a corner.
    enum class SegmentForm : std::uint8_t
    {
        curve,
        line,
        step,
    };

    // Value and derivatives (per unit of phase) of a drawn cycle at a point.
    struct ShapePoint
    {
        float value = 0.0f;
        float slope = 0.0f;
        float curvature = 0.0f;
    };

    // A discontinuity of the drawn cycle: the jump of each derivative.
    struct EdgeNode
    {
        float position = 0.0f;
        ShapePoint jump;
    };

    struct DrawnCycle
    {
        std::array<BezierSegment, 4> segments {};
        int segmentCount = 0;
        std::array<SegmentForm, 4> forms {};
        std::array<EdgeNode, 4> nodes {};
        int nodeCount = 0;
    };

    // The cycle that is corrected (a copy of `segments` with its edges) and
    // the next shape that the blend mixes in.
    DrawnCycle drawn;
    DrawnCycle blendTarget;
    bool blendTargetValid = false;
    double lastAdvanceIncrement = 0.0;

    // The blend's state and weights, kept for the morph settings they were
    // computed from; callers write morphAmount and morphMode directly, so a
    // change is noticed rather than announced.
    struct BlendWeights
    {
        float morphAmount = 0.0f;
        int morphMode = 0;
        bool targetValid = false;
        bool current = false;
        bool active = false;
        float drawn = 1.0f;
        float target = 0.0f;
    };
    BlendWeights blend;

    // The corrected shapes sound this many samples after they are drawn (the
    // whole part of the step response's delay); the drawn values and slopes
    // of those samples wait here.
    static constexpr int kDrawDelay = 3;
    std::array<float, kDrawDelay> drawnHistory {};
    std::array<float, kDrawDelay> slopeHistory {};
    int historyPosition = 0;

private:
    void drawCycleJitter();
    void fillSegments(SubShape s, std::array<BezierSegment, 4>& out, int& count) const;
    void rebuildCycles();
    void analyseEdges(DrawnCycle& cycle) const;
    void refreshBlendWeights();
    bool blending() const { return blend.active; }
    float blendWeightDrawn() const { return blend.drawn; }
    float blendWeightTarget() const { return blend.target; }
    ShapePoint drawnPoint(float x) const;
    ShapePoint endOfCyclePoint() const;
    void addEdgesBetween(const DrawnCycle& cycle, float weight, double from, double to, double elapsedBase,
                         double increment);
    void addDiscontinuity(const ShapePoint& jump, float fraction, double increment);
    float nextNoise();
};

namespace
{
constexpr float kOneThird = 1.0f / 3.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;
constexpr float kKappa = 0.5522848f;
constexpr float kMinSegmentLength = 1e-7f;
// A segment boundary whose slope changes by less than this (output units per
// unit of phase) is treated as smooth.
constexpr float kSlopeJumpThreshold = 0.01f;
// Tolerance of the check that the phase moved only by its own advance.
constexpr double kTraversalTolerance = 1e-9;
constexpr float kLastPhaseBelowOne = 0.99999994f;
// Edges shorter than this many samples are drawn straight.
constexpr float kStraightEdgeSamples = 8.0f;
// A segment no longer than this part of the cycle is an edge.
constexpr float kEdgeFraction = 0.1f;

using osmerin::random::signedDraw;
using osmerin::random::xorshift32;

float segmentLength(const BezierSegment& s)
{
    return s.end - s.start;
}

float bezier(const BezierSegment& s, float u)
{
    const float v = 1.0f - u;
    return v * v * v * s.p0 + 3.0f * v * v * u * s.p1 + 3.0f * v * u * u * s.p2 + u * u * u * s.p3;
}

int findSegment(const std::array<BezierSegment, 4>& segments, int count, float x)
{
    for (int i = 0; i < count; ++i)
        if (segments[static_cast<size_t>(i)].start <= x && x < segments[static_cast<size_t>(i)].end)
            return i;
    return -1;
}

// The drawn value exactly as the segments describe it.
float evaluateSegments(const std::array<BezierSegment, 4>& segments, int count, float x)
{
    if (count <= 0)
        return 0.0f;
    const int i = findSegment(segments, count, x);
    if (i < 0)
        return segments[static_cast<size_t>(count - 1)].p3;
    const auto& s = segments[static_cast<size_t>(i)];
    const float length = segmentLength(s);
    if (length < kMinSegmentLength)
        return s.p0;
    return bezier(s, std::clamp((x - s.start) / length, 0.0f, 1.0f));
}

using SegmentForm = ReferenceBezierOscillator::SegmentForm;
using ShapePoint = ReferenceBezierOscillator::ShapePoint;

ShapePoint operator-(const ShapePoint& a, const ShapePoint& b)
{
    return { a.value - b.value, a.slope - b.slope, a.curvature - b.curvature };
}

ShapePoint scaled(const ShapePoint& p, float k)
{
    return { p.value * k, p.slope * k, p.curvature * k };
}

ShapePoint bezierPoint(const BezierSegment& s, float u)
{
    const float length = segmentLength(s);
    const float v = 1.0f - u;
    ShapePoint p;
    p.value = bezier(s, u);
    if (length > kMinSegmentLength)
    {
        p.slope = 3.0f * (v * v * (s.p1 - s.p0) + 2.0f * v * u * (s.p2 - s.p1) + u * u * (s.p3 - s.p2)) / length;
        p.curvature = 6.0f * (v * (s.p2 - 2.0f * s.p1 + s.p0) + u * (s.p3 - 2.0f * s.p2 + s.p1)) / (length * length);
    }
    return p;
}

// A segment drawn straight or as a step: its chord.
ShapePoint chordPoint(const BezierSegment& s, float u)
{
    const float length = segmentLength(s);
    return { s.p0 + (s.p3 - s.p0) * u, length > kMinSegmentLength ? (s.p3 - s.p0) / length : 0.0f, 0.0f };
}

ShapePoint formPoint(const ReferenceBezierOscillator::DrawnCycle& cycle, int i, float u)
{
    const auto& s = cycle.segments[static_cast<size_t>(i)];
    return cycle.forms[static_cast<size_t>(i)] == SegmentForm::curve ? bezierPoint(s, u) : chordPoint(s, u);
}

// The drawing of a step segment: its neighbours, extended to meet at its centre.
ShapePoint stepPoint(const ReferenceBezierOscillator::DrawnCycle& cycle, int i, float x)
{
    const int n = cycle.segmentCount;
    const auto& s = cycle.segments[static_cast<size_t>(i)];
    if (x < 0.5f * (s.start + s.end))
    {
        const ShapePoint end = formPoint(cycle, i - 1, 1.0f);
        return { end.value + end.slope * (x - s.start), end.slope, 0.0f };
    }
    const ShapePoint start = formPoint(cycle, (i + 1) % n, 0.0f);
    return { start.value - start.slope * (s.end - x), start.slope, 0.0f };
}

ShapePoint evaluateCycle(const ReferenceBezierOscillator::DrawnCycle& cycle, float x)
{
    const int n = cycle.segmentCount;
    if (n <= 0)
        return {};
    // A phase just below 1 can round to 1 in single precision; it still lies
    // in the last segment.
    x = std::clamp(x, 0.0f, kLastPhaseBelowOne);
    const int i = findSegment(cycle.segments, n, x);
    if (i < 0)
        return formPoint(cycle, n - 1, 1.0f);
    const auto& s = cycle.segments[static_cast<size_t>(i)];
    if (cycle.forms[static_cast<size_t>(i)] == SegmentForm::step)
        return stepPoint(cycle, i, x);
    const float length = segmentLength(s);
    if (length < kMinSegmentLength)
        return { s.p0, 0.0f, 0.0f };
    return formPoint(cycle, i, std::clamp((x - s.start) / length, 0.0f, 1.0f));
}

ShapePoint endOfCycle(const ReferenceBezierOscillator::DrawnCycle& cycle)
{
    const int n = cycle.segmentCount;
    if (n <= 0)
        return {};
    return cycle.forms[static_cast<size_t>(n - 1)] == SegmentForm::step ? formPoint(cycle, 0, 0.0f)
                                                                       : formPoint(cycle, n - 1, 1.0f);
}

bool significant(const ShapePoint& jump)
{
    return std::abs(jump.value) > 1e-7f || std::abs(jump.slope) > kSlopeJumpThreshold
           || std::abs(jump.curvature) > kSlopeJumpThreshold;
}
} // namespace

inline ReferenceBezierOscillator::ReferenceBezierOscillator()
{
    jitterNoise.state = 12345;
}

inline void ReferenceBezierOscillator::prepare(double newSampleRate)
{
    Oscillator::prepare(newSampleRate);
    const float ratio = static_cast<float>(44100.0 / newSampleRate);
    constexpr std::array<float, 6> kInitialPoles { 0.99886f, 0.99332f, 0.969f, 0.8665f, 0.55f, -0.7616f };
    for (size_t i = 0; i < pinkPoles.size(); ++i)
        pinkPoles[i] = kInitialPoles[i] * ratio;
    brownCoefficient = 0.998f * ratio;
    dcCoefficient = 1.0f - 94.24778f / static_cast<float>(newSampleRate);
    pinkFilter.fill(0.0f);
    brownState = 0.0f;
    lastWhite = 0.0f;
    lastDifference = 0.0f;
    correctionRing.fill(0.0f);
    ringPosition = 0;
    drawnHistory.fill(0.0f);
    slopeHistory.fill(0.0f);
    historyPosition = 0;
    dcLastInput = 0.0f;
    dcLastOutput = 0.0f;
    previousPhase = phase;
    lastAdvanceIncrement = 0.0;
    segmentsDirty = true;
    drawCycleJitter();
    (void) MinBlepTable::instance();
}

inline void ReferenceBezierOscillator::reset()
{
    phase = 0.0;
    wrapped = false;
    wrapOvershoot = 0.0;
    correctionRing.fill(0.0f);
    ringPosition = 0;
    drawnHistory.fill(0.0f);
    slopeHistory.fill(0.0f);
    historyPosition = 0;
    dcLastInput = 0.0f;
    dcLastOutput = 0.0f;
    previousPhase = 0.0;
    lastAdvanceIncrement = 0.0;
    segmentsDirty = true;
    jitterNoise.counter = 0;
    jitterNoise.rows.fill(0.0f);
    shapeJitter = 0.0f;
    edgeJitter = 1.0f;
    levelJitter = 1.0f;
    widthJitter = 0.0f;
}

inline void ReferenceBezierOscillator::drawCycleJitter()
{
    shapeJitter = jitterNoise.nextSample() * 0.005f;
    const float u1 = signedDraw(jitterState);
    const float u2 = signedDraw(jitterState);
    edgeJitter = 1.0f + 0.02f * u1;
    levelJitter = 1.0f + 0.003f * u2;
    widthJitter = shape == SubShape::square ? shapeJitter : 0.0f;
}

inline void ReferenceBezierOscillator::fillSegments(SubShape s, std::array<BezierSegment, 4>& out, int& count) const
{
    const float w = warmth;
    const float f = frequency;
    const float jitter = edgeJitter;
    const float bend = shapeJitter;
    switch (s)
    {
        case SubShape::saw:
        {
            const float e = std::max(0.001f, 0.03f * w * jitter);
            const float k = (1.0f - (0.9924f - 2.151e-5f * f)) * 4.0f * w + bend;
            out[0] = { 0.0f, 1.0f - e, -1.0f, 2.0f * (kOneThird + 0.008f * k) - 1.0f,
                       2.0f * (kTwoThirds + 0.003f * k) - 1.0f, 1.0f };
            out[1] = { 1.0f - e, 1.0f, 1.0f, kOneThird + 0.005f * w * w, -kOneThird - 0.05f * w, -1.0f };
            count = 2;
            break;
        }
        case SubShape::square:
        {
            const float p = std::clamp(pulseWidth + pwmOffset + widthJitter, 0.01f, 0.99f);
            const float e = std::min(0.4f * (1.0f - p), std::min(0.4f * p, std::max(0.001f, 0.025f * w * jitter)));
            const float a = w * (kTwoThirds - 0.3f * w) + kOneThird;
            const float b = w * (0.3f * w - kTwoThirds) - kOneThird;
            out[0] = { 0.0f, p - e, 1.0f, 1.0f, 1.0f, 1.0f };
            out[1] = { p - e, p + e, 1.0f, a, b, -1.0f };
            out[2] = { p + e, 1.0f - e, -1.0f, -1.0f, -1.0f, -1.0f };
            out[3] = { 1.0f - e, 1.0f, -1.0f, b, a, 1.0f };
            count = 4;
            break;
        }
        case SubShape::triangle:
        {
            const float e = std::max(0.001f, 0.02f * w * jitter);
            const float r = 0.05f * w;
            const float o = bend + r;
            out[0] = { 0.0f, 0.5f - e, -1.0f, o - kOneThird, kOneThird + 0.5f * o, 1.0f };
            out[1] = { 0.5f - e, 0.5f + e, 1.0f, 1.0f + r, 1.0f + r, 1.0f };
            out[2] = { 0.5f + e, 1.0f - e, 1.0f, kOneThird - o, -kOneThird - 0.5f * o, -1.0f };
            out[3] = { 1.0f - e, 1.0f, -1.0f, -1.0f - r, -1.0f - r, -1.0f };
            count = 4;
            break;
        }
        case SubShape::sine:
            out[0] = { 0.0f, 0.25f, 0.0f, kKappa, 1.0f, 1.0f };
            out[1] = { 0.25f, 0.5f, 1.0f, 1.0f, kKappa, 0.0f };
            out[2] = { 0.5f, 0.75f, 0.0f, -kKappa, -1.0f, -1.0f };
            out[3] = { 0.75f, 1.0f, -1.0f, -1.0f, -kKappa, 0.0f };
            count = 4;
            break;
        case SubShape::noise:
            count = 0;
            break;
        default:
            break;
    }
}

inline void ReferenceBezierOscillator::buildSegmentsForShape(SubShape s)
{
    fillSegments(s, segments, segmentCount);
}

inline void ReferenceBezierOscillator::analyseEdges(DrawnCycle& cycle) const
{
    const int n = cycle.segmentCount;
    const float stepLength = static_cast<float>(phaseIncrement);
    cycle.forms.fill(SegmentForm::curve);
    cycle.nodeCount = 0;
    if (n <= 1)
        return;
    auto form = [&cycle](int i) -> SegmentForm& { return cycle.forms[static_cast<size_t>(i)]; };

    // Only edges (short pieces of the cycle) change their drawing; the first
    // segment starts the cycle and is never drawn as a step.
    for (int i = 0; i < n; ++i)
    {
        const float length = segmentLength(cycle.segments[static_cast<size_t>(i)]);
        if (length > kEdgeFraction)
            continue;
        const bool nextIsStep = i + 1 < n ? false : form(0) == SegmentForm::step;
        if (i > 0 && length < stepLength && form(i - 1) != SegmentForm::step && ! nextIsStep)
            form(i) = SegmentForm::step;
        else if (length < kStraightEdgeSamples * stepLength)
            form(i) = SegmentForm::line;
    }

    for (int i = 1; i < n; ++i)
    {
        const auto& s = cycle.segments[static_cast<size_t>(i)];
        EdgeNode node;
        if (form(i) == SegmentForm::step)
        {
            const float middle = 0.5f * (s.start + s.end);
            const ShapePoint before = stepPoint(cycle, i, std::nextafter(middle, 0.0f));
            const ShapePoint after = stepPoint(cycle, i, middle);
            node = { middle, after - before };
        }
        else if (form(i - 1) != SegmentForm::step)
        {
            node = { s.start, formPoint(cycle, i, 0.0f) - formPoint(cycle, i - 1, 1.0f) };
        }
        else
        {
            continue;
        }
        if (significant(node.jump))
            cycle.nodes[static_cast<size_t>(cycle.nodeCount++)] = node;
    }
}

inline void ReferenceBezierOscillator::rebuildCycles()
{
    fillSegments(shape, segments, segmentCount);
    drawn.segments = segments;
    drawn.segmentCount = segmentCount;
    analyseEdges(drawn);
    blendTargetValid = shape == SubShape::saw || shape == SubShape::square || shape == SubShape::triangle;
    if (blendTargetValid)
    {
        blendTarget.segmentCount = 0;
        fillSegments(static_cast<SubShape>(static_cast<int>(shape) + 1), blendTarget.segments, blendTarget.segmentCount);
        analyseEdges(blendTarget);
    }
    segmentsDirty = false;
    refreshBlendWeights();
}

inline void ReferenceBezierOscillator::refreshBlendWeights()
{
    // A NaN amount never compares equal, so it is recomputed every time.
    if (blend.current && blend.morphAmount == morphAmount && blend.morphMode == morphMode
        && blend.targetValid == blendTargetValid)
        return;
    blend.morphAmount = morphAmount;
    blend.morphMode = morphMode;
    blend.targetValid = blendTargetValid;
    blend.current = true;
    blend.active = blendTargetValid && morphAmount > 0.001f && morphMode == 0;
    blend.drawn = blend.active ? std::cos(morphAmount * std::numbers::pi_v<float> * 0.5f) : 1.0f;
    blend.target = blend.active ? std::sin(morphAmount * std::numbers::pi_v<float> * 0.5f) : 0.0f;
}

inline ReferenceBezierOscillator::ShapePoint ReferenceBezierOscillator::drawnPoint(float x) const
{
    const ShapePoint a = evaluateCycle(drawn, x);
    if (! blending())
        return a;
    const ShapePoint b = evaluateCycle(blendTarget, x);
    const float wa = blendWeightDrawn(), wb = blendWeightTarget();
    return { wa * a.value + wb * b.value, wa * a.slope + wb * b.slope, wa * a.curvature + wb * b.curvature };
}

inline ReferenceBezierOscillator::ShapePoint ReferenceBezierOscillator::endOfCyclePoint() const
{
    const ShapePoint a = endOfCycle(drawn);
    if (! blending())
        return a;
    const ShapePoint b = endOfCycle(blendTarget);
    const float wa = blendWeightDrawn(), wb = blendWeightTarget();
    return { wa * a.value + wb * b.value, wa * a.slope + wb * b.slope, wa * a.curvature + wb * b.curvature };
}

// The output plays the drawing kDrawDelay whole samples late, less the rest
// of the ramp delay as a slope term.  A discontinuity at fraction d is then
// corrected by the residuals plus, for the samples before the late drawing
// reaches it, the part of the ideal step or ramp that the drawing does not
// show yet: both kernels start at 0 and meet the drawing where it turns.
// The curvature terms keep a curved join from leaving an uncorrected corner
// in the slope term.
inline void ReferenceBezierOscillator::addDiscontinuity(const ShapePoint& jump, float fraction, double increment)
{
    if (! (increment > 0.0) || ! std::isfinite(fraction))
        return;
    const auto& table = MinBlepTable::instance();
    const float d = std::clamp(fraction, 0.0f, 1.0f);
    const float h = static_cast<float>(increment);
    const float rest = table.rampDelay - static_cast<float>(kDrawDelay);
    const float corner = h * jump.slope - rest * h * h * jump.curvature;
    const float step = jump.value - rest * rest * h * h * jump.curvature;
    if (! (std::isfinite(step) && std::isfinite(corner)) || (std::abs(step) <= 1e-9f && std::abs(corner) <= 1e-9f))
        return;
    constexpr int kLast = MinBlepTable::kPoints - 2;
    constexpr float kPointScale = 1.0f / static_cast<float>(MinBlepTable::kPointsPerSample);
    for (int j = 0; j < MinBlepTable::kSamples; ++j)
    {
        const float elapsed = static_cast<float>(j) + d;
        const float u = elapsed * static_cast<float>(MinBlepTable::kPointsPerSample);
        const int i = std::clamp(static_cast<int>(u), 0, kLast);
        const float t = u - static_cast<float>(static_cast<int>(u));
        const auto k = static_cast<size_t>(i);
        float stepKernel = table.blepResidual[k] + (table.blepResidual[k + 1] - table.blepResidual[k]) * t;
        float rampKernel = (table.blampResidual[k] + (table.blampResidual[k + 1] - table.blampResidual[k]) * t) * kPointScale;
        if (j < kDrawDelay)
        {
            stepKernel += 1.0f;
            rampKernel -= table.rampDelay - elapsed;
        }
        correctionRing[static_cast<size_t>((ringPosition + j) & 63)] += step * stepKernel + corner * rampKernel;
    }
}

inline void ReferenceBezierOscillator::addEdgesBetween(const DrawnCycle& cycle, float weight, double from, double to,
                                       double elapsedBase, double increment)
{
    if (weight == 0.0f)
        return;
    const float scale = weight * levelJitter;
    // Crossings are decided in the single precision the cycle is evaluated
    // in, so a sample within rounding of a node sees it exactly once.
    const float fromPhase = std::min(static_cast<float>(from), kLastPhaseBelowOne);
    const float toPhase = std::min(static_cast<float>(to), kLastPhaseBelowOne);
    for (int i = 0; i < cycle.nodeCount; ++i)
    {
        const auto& node = cycle.nodes[static_cast<size_t>(i)];
        if (fromPhase < node.position && node.position <= toPhase)
            addDiscontinuity(scaled(node.jump, scale),
                             static_cast<float>((elapsedBase - static_cast<double>(node.position)) / increment), increment);
    }
}

inline float ReferenceBezierOscillator::nextNoise()
{
    const float n = static_cast<float>(static_cast<double>(xorshift32(noiseState)) * 4.656612873077393e-10 - 1.0);
    const float c = noiseColor;
    if (std::abs(c) < 0.01f)
    {
        lastWhite = n;
        return n;
    }
    if (c < 0.0f)
    {
        constexpr std::array<float, 6> kGains { 0.0555179f, 0.0750759f, 0.153852f, 0.3104856f, 0.5329522f, -0.016898f };
        for (size_t i = 0; i < 6; ++i)
            pinkFilter[i] = pinkFilter[i] * pinkPoles[i] + n * kGains[i];
        float pink = 0.5362f * n;
        for (float b : pinkFilter)
            pink += b;
        pink *= 0.11f;
        pinkFilter[6] = 0.115926f * n;
        brownState = brownCoefficient * brownState + (1.0f - brownCoefficient) * n;
        lastWhite = n;
        if (c <= -0.5f)
        {
            const float t = 2.0f * (c + 1.0f);
            return t * pink + (1.0f - t) * 3.5f * brownState;
        }
        const float t = 2.0f * (c + 0.5f);
        return (1.0f - t) * pink + t * n;
    }
    const float difference = n - lastWhite;
    const float previousDifference = lastDifference;
    lastDifference = difference;
    lastWhite = n;
    if (c <= 0.5f)
    {
        const float t = 2.0f * c;
        return (1.0f - t) * n + t * difference;
    }
    const float t = 2.0f * (c - 0.5f);
    return (1.0f - t) * difference + t * (difference - previousDifference);
}

inline float ReferenceBezierOscillator::peekSample()
{
    if (segmentsDirty)
        rebuildCycles();
    if (shape == SubShape::noise)
        return 0.0f;
    return evaluateSegments(segments, segmentCount, static_cast<float>(phase)) * levelJitter;
}

inline float ReferenceBezierOscillator::processSample()
{
    double increment = phaseIncrement;
    if (std::abs(fmAmount) > 1e-7f)
    {
        const float modulated = static_cast<float>(static_cast<double>(frequency) * (1.0 + static_cast<double>(fmAmount)));
        increment = std::clamp(static_cast<double>(modulated), 0.0, sampleRate * 0.5) / sampleRate;
    }

    refreshBlendWeights();
    const bool corrected = shape == SubShape::saw || shape == SubShape::square || shape == SubShape::triangle;
    // Corrections belong to the phase's own advance; a phase set from outside
    // (note start, hard sync) carries no edge of the drawn cycle.
    const double traversed = wrapped ? (1.0 - previousPhase) + phase : phase - previousPhase;
    const double lastIncrement = lastAdvanceIncrement;
    const bool continuous = corrected && lastIncrement > 0.0
                            && std::abs(traversed - lastIncrement) <= kTraversalTolerance;

    auto addEdges = [&](double from, double to, double elapsedBase) {
        addEdgesBetween(drawn, blendWeightDrawn(), from, to, elapsedBase, lastIncrement);
        if (blending())
            addEdgesBetween(blendTarget, blendWeightTarget(), from, to, elapsedBase, lastIncrement);
    };

    if (wrapped || segmentsDirty)
    {
        // A new cycle, or new settings mid-cycle: the drawing may jump where
        // it changes, and that jump is corrected like any other edge.
        ShapePoint before;
        if (continuous)
        {
            if (wrapped)
                addEdges(previousPhase, 1.0, 1.0 + wrapOvershoot);
            else
                addEdges(previousPhase, phase, phase);
            before = scaled(wrapped ? endOfCyclePoint() : drawnPoint(static_cast<float>(phase)), levelJitter);
        }
        if (wrapped)
            drawCycleJitter();
        rebuildCycles();
        if (continuous)
        {
            const ShapePoint after = scaled(drawnPoint(wrapped ? 0.0f : static_cast<float>(phase)), levelJitter);
            const float elapsed = wrapped ? static_cast<float>(wrapOvershoot / lastIncrement) : 0.0f;
            addDiscontinuity(after - before, elapsed, lastIncrement);
            if (wrapped)
                addEdges(0.0, phase, phase);
        }
    }
    else if (continuous)
    {
        addEdges(previousPhase, phase, phase);
    }

    float v = 0.0f;
    if (shape == SubShape::noise)
    {
        v = nextNoise() * levelJitter;
    }
    else if (corrected)
    {
        const ShapePoint now = scaled(drawnPoint(static_cast<float>(phase)), levelJitter);
        // A phase placed from outside starts the late drawing where it is.
        if (! continuous)
        {
            drawnHistory.fill(now.value);
            slopeHistory.fill(now.slope * static_cast<float>(increment));
        }
        const auto slot = static_cast<size_t>(historyPosition);
        const float lateValue = drawnHistory[slot];
        const float lateSlope = slopeHistory[slot];
        drawnHistory[slot] = now.value;
        slopeHistory[slot] = now.slope * static_cast<float>(increment);
        historyPosition = (historyPosition + 1) % kDrawDelay;
        const float rest = MinBlepTable::instance().rampDelay - static_cast<float>(kDrawDelay);
        v = lateValue - rest * lateSlope;
        v += correctionRing[static_cast<size_t>(ringPosition)];
        correctionRing[static_cast<size_t>(ringPosition)] = 0.0f;
        ringPosition = (ringPosition + 1) & 63;
        const float y = dcCoefficient * dcLastOutput + v - dcLastInput;
        dcLastOutput = y;
        dcLastInput = v;
        v = y;
    }
    else
    {
        v = evaluateSegments(segments, segmentCount, static_cast<float>(phase)) * levelJitter;
    }

    previousPhase = phase;
    advancePhase(increment);
    lastAdvanceIncrement = increment;
    fmAmount = 0.0f;
    pwmOffset = 0.0f;
    return v;
}

} // namespace reference
