// The drawing of a run of sub-samples is evaluated in vectors; Highway
// compiles that part for every instruction set it dispatches to, and the
// rest of the oscillator once, in the HWY_ONCE part.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "oscillators/BezierOscillator.cpp"
#include <hwy/foreach_target.h>

#include "dsp/Random.h"
#include "dsp/SimdLanes-inl.h"
#include "oscillators/BezierOscillator.h"
#include "oscillators/MinBlepTable.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

// Scalar helpers, defined once and used by the vector code too.
#ifndef OSMERIN_BEZIER_OSCILLATOR_HELPERS
#define OSMERIN_BEZIER_OSCILLATOR_HELPERS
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
constexpr float kLastPhaseBelowOne = BezierOscillator::kLastPhaseBelowOne;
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

using SegmentForm = BezierOscillator::SegmentForm;
using ShapePoint = BezierOscillator::ShapePoint;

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

ShapePoint formPoint(const BezierOscillator::DrawnCycle& cycle, int i, float u)
{
    const auto& s = cycle.segments[static_cast<size_t>(i)];
    return cycle.forms[static_cast<size_t>(i)] == SegmentForm::curve ? bezierPoint(s, u) : chordPoint(s, u);
}

// The drawing of a step segment: its neighbours, extended to meet at its centre.
ShapePoint stepPoint(const BezierOscillator::DrawnCycle& cycle, int i, float x)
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

ShapePoint evaluateCycle(const BezierOscillator::DrawnCycle& cycle, float x)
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

ShapePoint endOfCycle(const BezierOscillator::DrawnCycle& cycle)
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

struct ValueSlope
{
    float value;
    float slope;
};

// evaluateCycle without the curvature, which only the jumps need: the same
// arithmetic on the same operands, with what depends on the drawing alone
// taken from its analysis.
inline ValueSlope evaluateValueSlope(const BezierOscillator::DrawnCycle& cycle, float x)
{
    const int n = cycle.segmentCount;
    if (n <= 0)
        return { 0.0f, 0.0f };
    x = std::clamp(x, 0.0f, kLastPhaseBelowOne);
    const int i = findSegment(cycle.segments, n, x);
    if (i < 0)
        return { cycle.tail.value, cycle.tail.slope };
    const auto k = static_cast<size_t>(i);
    const auto& s = cycle.segments[k];
    const SegmentForm form = cycle.forms[k];
    if (form == SegmentForm::step)
    {
        if (x < cycle.middles[k])
        {
            const ShapePoint& end = cycle.stepEnds[k];
            return { end.value + end.slope * (x - s.start), end.slope };
        }
        const ShapePoint& start = cycle.stepStarts[k];
        return { start.value - start.slope * (s.end - x), start.slope };
    }
    const float length = cycle.lengths[k];
    if (length < kMinSegmentLength)
        return { s.p0, 0.0f };
    const float u = std::clamp((x - s.start) / length, 0.0f, 1.0f);
    if (form == SegmentForm::line)
        return { s.p0 + (s.p3 - s.p0) * u, cycle.chordSlopes[k] };
    const float v = 1.0f - u;
    const float slope = length > kMinSegmentLength
                            ? 3.0f * (v * v * (s.p1 - s.p0) + 2.0f * v * u * (s.p2 - s.p1) + u * u * (s.p3 - s.p2)) / length
                            : 0.0f;
    return { bezier(s, u), slope };
}
} // namespace
#endif // OSMERIN_BEZIER_OSCILLATOR_HELPERS

HWY_BEFORE_NAMESPACE();
namespace osmerin::simd::HWY_NAMESPACE
{
using DrawnCycle = BezierOscillator::DrawnCycle;
using L4 = Lanes<BezierOscillator::kSubSamples>;

struct ValueSlopeLanes
{
    L4 value;
    L4 slope;
};

// std::clamp lane by lane, NaN passing through as it does there.
HWY_INLINE L4 clampLanes(const L4& x, float lo, float hi)
{
    const L4 low = L4::broadcast(lo);
    const L4 high = L4::broadcast(hi);
    const L4 raised = select(x < low, low, x);
    return select(high < raised, high, raised);
}

HWY_NOINLINE ValueSlopeLanes evaluateEachLane(const DrawnCycle& cycle, const float* HWY_RESTRICT phases)
{
    float value[BezierOscillator::kSubSamples];
    float slope[BezierOscillator::kSubSamples];
    for (int j = 0; j < BezierOscillator::kSubSamples; ++j)
    {
        const ValueSlope p = evaluateValueSlope(cycle, phases[j]);
        value[j] = p.value;
        slope[j] = p.slope;
    }
    return { L4::load(value), L4::load(slope) };
}

// evaluateValueSlope for four phases.  When every phase lies in the same
// segment the arithmetic runs in the lanes, each lane exactly as the scalar
// code; otherwise the lanes are evaluated one by one.
HWY_INLINE ValueSlopeLanes evaluateLanes(const DrawnCycle& cycle, const float* HWY_RESTRICT phases)
{
    const int n = cycle.segmentCount;
    if (n <= 0)
        return { L4::broadcast(0.0f), L4::broadcast(0.0f) };
    const L4 x = clampLanes(L4::load(phases), 0.0f, kLastPhaseBelowOne);
    int found = -1;
    for (int i = 0; i < n; ++i)
    {
        const auto& s = cycle.segments[static_cast<size_t>(i)];
        const auto inside = (L4::broadcast(s.start) <= x) && (x < L4::broadcast(s.end));
        if (inside.all())
            found = i;
        if (inside.any())
            break;
    }
    if (found < 0)
        return evaluateEachLane(cycle, phases);

    const auto k = static_cast<size_t>(found);
    const auto& s = cycle.segments[k];
    const SegmentForm form = cycle.forms[k];
    const L4 start = L4::broadcast(s.start);
    if (form == SegmentForm::step)
    {
        const auto before = x < L4::broadcast(cycle.middles[k]);
        const ShapePoint& end = cycle.stepEnds[k];
        const ShapePoint& next = cycle.stepStarts[k];
        const L4 rising = L4::broadcast(end.value) + L4::broadcast(end.slope) * (x - start);
        const L4 falling = L4::broadcast(next.value) - L4::broadcast(next.slope) * (L4::broadcast(s.end) - x);
        return { select(before, rising, falling),
                 select(before, L4::broadcast(end.slope), L4::broadcast(next.slope)) };
    }
    const float length = cycle.lengths[k];
    if (length < kMinSegmentLength)
        return { L4::broadcast(s.p0), L4::broadcast(0.0f) };
    const L4 lengths = L4::broadcast(length);
    const L4 u = clampLanes((x - start) / lengths, 0.0f, 1.0f);
    if (form == SegmentForm::line)
        return { L4::broadcast(s.p0) + L4::broadcast(s.p3 - s.p0) * u, L4::broadcast(cycle.chordSlopes[k]) };
    const L4 v = L4::broadcast(1.0f) - u;
    const L4 three = L4::broadcast(3.0f);
    const L4 slope = length > kMinSegmentLength
                         ? three
                               * (v * v * L4::broadcast(s.p1 - s.p0) + L4::broadcast(2.0f) * v * u * L4::broadcast(s.p2 - s.p1)
                                  + u * u * L4::broadcast(s.p3 - s.p2))
                               / lengths
                         : L4::broadcast(0.0f);
    const L4 value = v * v * v * L4::broadcast(s.p0) + three * v * v * u * L4::broadcast(s.p1)
                     + three * v * u * u * L4::broadcast(s.p2) + u * u * u * L4::broadcast(s.p3);
    return { value, slope };
}

HWY_INLINE L4 lateLanes(const DrawnCycle* HWY_RESTRICT drawn, const DrawnCycle* HWY_RESTRICT target, float drawnWeight,
                        float targetWeight, float levelJitter, float lateRest, const float* HWY_RESTRICT phases,
                        const float* HWY_RESTRICT increments)
{
    ValueSlopeLanes now = evaluateLanes(*drawn, phases);
    if (target != nullptr)
    {
        const ValueSlopeLanes b = evaluateLanes(*target, phases);
        const L4 wa = L4::broadcast(drawnWeight);
        const L4 wb = L4::broadcast(targetWeight);
        now = { wa * now.value + wb * b.value, wa * now.slope + wb * b.slope };
    }
    const L4 jitter = L4::broadcast(levelJitter);
    const L4 value = now.value * jitter;
    const L4 slope = now.slope * jitter * L4::load(increments);
    return value - L4::broadcast(lateRest) * slope;
}

// BezierOscillator::lateDrawing for four sub-samples that share their cycles.
void lateDrawings(const DrawnCycle* HWY_RESTRICT drawn, const DrawnCycle* HWY_RESTRICT target, float drawnWeight,
                  float targetWeight, float levelJitter, float lateRest, const float* HWY_RESTRICT phases,
                  const float* HWY_RESTRICT increments, float* HWY_RESTRICT late)
{
    lateLanes(drawn, target, drawnWeight, targetWeight, levelJitter, lateRest, phases, increments).store(late);
}

// A steady host sample whose four sub-samples all continue the phase's own
// advance: the late drawings, then BezierOscillator::playLate for each in
// turn, the history, ring and DC blocker read and written as blocks.
void playSteadySubSamples(BezierOscillator& o, float lateRest, const float* HWY_RESTRICT phases,
                          const float* HWY_RESTRICT increments, float* HWY_RESTRICT out)
{
    static_assert(BezierOscillator::kDrawDelay == 3 && BezierOscillator::kSubSamples == 4,
                  "the block form below is written for these sizes");
    HWY_ALIGN float late[BezierOscillator::kSubSamples];
    const bool blend = o.blend.active;
    lateLanes(&o.drawn, blend ? &o.blendTarget : nullptr, o.blend.drawn, o.blend.target, o.levelJitter, lateRest,
              phases, increments)
        .store(late);

    // The history holds the last three late values, oldest first.
    auto& history = o.lateHistory;
    const float v[BezierOscillator::kSubSamples] { history[0], history[1], history[2], late[0] };
    history = { late[1], late[2], late[3] };

    const int position = o.ringPosition;
    float* ring = o.correctionRing.data();
    float pending[BezierOscillator::kSubSamples];
    if (position <= 64 - BezierOscillator::kSubSamples)
    {
        float* cells = ring + position;
        for (int i = 0; i < BezierOscillator::kSubSamples; ++i)
        {
            pending[i] = cells[i];
            cells[i] = 0.0f;
        }
    }
    else
        for (int i = 0; i < BezierOscillator::kSubSamples; ++i)
        {
            float& cell = ring[(position + i) & 63];
            pending[i] = cell;
            cell = 0.0f;
        }

    const float c = o.dcCoefficient;
    float lastInput = o.dcLastInput;
    float lastOutput = o.dcLastOutput;
    for (int i = 0; i < BezierOscillator::kSubSamples; ++i)
    {
        const float input = v[i] + pending[i];
        lastOutput = c * lastOutput + input - lastInput;
        lastInput = input;
        out[i] = lastOutput;
    }
    o.dcLastInput = lastInput;
    o.dcLastOutput = lastOutput;
    o.ringPosition = (position + BezierOscillator::kSubSamples) & 63;
}
} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::simd
{
HWY_EXPORT(lateDrawings);
HWY_EXPORT(playSteadySubSamples);
} // namespace osmerin::simd

float PinkNoiseCycle::nextSample()
{
    const std::uint32_t n = counter + 1;
    counter = n;
    rows[0] = signedDraw(state);
    for (int k = 1; k < 8; ++k)
        if ((n & ((1u << k) - 1u)) == 0)
            rows[static_cast<size_t>(k)] = signedDraw(state);
    float sum = 0.0f;
    for (float r : rows)
        sum += r;
    return sum * 0.125f;
}

BezierOscillator::BezierOscillator()
{
    jitterNoise.state = 12345;
    lateRest = MinBlepTable::instance().rampDelay - static_cast<float>(kDrawDelay);
}

void BezierOscillator::prepare(double newSampleRate)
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
    lateHistory.fill(0.0f);
    dcLastInput = 0.0f;
    dcLastOutput = 0.0f;
    previousPhase = phase;
    lastAdvanceIncrement = 0.0;
    segmentsDirty = true;
    blend.targetValid = -1;
    drawCycleJitter();
    (void) MinBlepTable::instance();
}

void BezierOscillator::reset()
{
    phase = 0.0;
    wrapped = false;
    wrapOvershoot = 0.0;
    correctionRing.fill(0.0f);
    ringPosition = 0;
    lateHistory.fill(0.0f);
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

void BezierOscillator::drawCycleJitter()
{
    shapeJitter = jitterNoise.nextSample() * 0.005f;
    const float u1 = signedDraw(jitterState);
    const float u2 = signedDraw(jitterState);
    edgeJitter = 1.0f + 0.02f * u1;
    levelJitter = 1.0f + 0.003f * u2;
    widthJitter = shape == SubShape::square ? shapeJitter : 0.0f;
}

void BezierOscillator::fillSegments(SubShape s, std::array<BezierSegment, 4>& out, int& count) const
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

void BezierOscillator::buildSegmentsForShape(SubShape s)
{
    fillSegments(s, segments, segmentCount);
}

void BezierOscillator::formsFor(CycleDraft& draft) const
{
    draft.forms = formsOf(draft.segments, draft.segmentCount);
}

std::array<BezierOscillator::SegmentForm, 4> BezierOscillator::formsOf(const std::array<BezierSegment, 4>& cycleSegments,
                                                                      int n) const
{
    const float stepLength = static_cast<float>(phaseIncrement);
    std::array<SegmentForm, 4> forms;
    forms.fill(SegmentForm::curve);
    if (n <= 1)
        return forms;
    auto form = [&forms](int i) -> SegmentForm& { return forms[static_cast<size_t>(i)]; };

    // Only edges (short pieces of the cycle) change their drawing; the first
    // segment starts the cycle and is never drawn as a step.
    for (int i = 0; i < n; ++i)
    {
        const float length = segmentLength(cycleSegments[static_cast<size_t>(i)]);
        if (length > kEdgeFraction)
            continue;
        const bool nextIsStep = i + 1 < n ? false : form(0) == SegmentForm::step;
        if (i > 0 && length < stepLength && form(i - 1) != SegmentForm::step && ! nextIsStep)
            form(i) = SegmentForm::step;
        else if (length < kStraightEdgeSamples * stepLength)
            form(i) = SegmentForm::line;
    }
    return forms;
}

bool BezierOscillator::sameDrawing(const DrawnCycle& cycle, const CycleDraft& draft)
{
    // Bit for bit: equal inputs give equal edges, NaN included.
    const auto n = static_cast<size_t>(std::max(draft.segmentCount, 0));
    return cycle.analysed && cycle.segmentCount == draft.segmentCount && cycle.forms == draft.forms
           && std::memcmp(cycle.segments.data(), draft.segments.data(), n * sizeof(BezierSegment)) == 0;
}

void BezierOscillator::install(DrawnCycle& cycle, const CycleDraft& draft)
{
    cycle.segments = draft.segments;
    cycle.segmentCount = draft.segmentCount;
    cycle.forms = draft.forms;
    cycle.nodeCount = 0;
    cycle.analysed = true;
    const int n = cycle.segmentCount;
    auto form = [&cycle](int i) { return cycle.forms[static_cast<size_t>(i)]; };

    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<size_t>(i);
        const auto& s = cycle.segments[k];
        const float length = segmentLength(s);
        cycle.lengths[k] = length;
        cycle.middles[k] = 0.5f * (s.start + s.end);
        cycle.chordSlopes[k] = length > kMinSegmentLength ? (s.p3 - s.p0) / length : 0.0f;
        if (form(i) == SegmentForm::step)
        {
            cycle.stepEnds[k] = formPoint(cycle, i - 1, 1.0f);
            cycle.stepStarts[k] = formPoint(cycle, (i + 1) % n, 0.0f);
        }
    }
    cycle.tail = n > 0 ? formPoint(cycle, n - 1, 1.0f) : ShapePoint {};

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

BezierOscillator::FillInputs BezierOscillator::fillInputs() const
{
    // Only the saw reads the frequency (its bend follows it).
    return { static_cast<std::uint32_t>(shape), std::bit_cast<std::uint32_t>(warmth),
             shape == SubShape::saw ? std::bit_cast<std::uint32_t>(frequency) : 0u,
             std::bit_cast<std::uint32_t>(edgeJitter), std::bit_cast<std::uint32_t>(shapeJitter),
             std::bit_cast<std::uint32_t>(pulseWidth), std::bit_cast<std::uint32_t>(pwmOffset),
             std::bit_cast<std::uint32_t>(widthJitter) };
}

bool BezierOscillator::draftCycles()
{
    const FillInputs inputs = fillInputs();
    draftFill = inputs;
    if (installedFillValid && inputs == installedFill)
    {
        // The segments would be those in use; only the forms follow the
        // increment.  What fillSegments writes of `segments` is copied.
        const auto n = static_cast<size_t>(std::max(drawn.segmentCount, 0));
        std::copy_n(drawn.segments.begin(), n, segments.begin());
        segmentCount = drawn.segmentCount;
        targetDraftValid = blendTargetValid;
        const float stepLength = static_cast<float>(phaseIncrement);
        if (formsStepLow < stepLength && stepLength <= formsStepHigh)
            return false;
        const auto drawnForms = formsOf(drawn.segments, drawn.segmentCount);
        const auto targetForms = targetDraftValid ? formsOf(blendTarget.segments, blendTarget.segmentCount) : blendTarget.forms;
        if (drawnForms == drawn.forms && targetForms == blendTarget.forms)
        {
            settleFormsInterval();
            return false;
        }
        drawnDraft = { drawn.segments, drawn.segmentCount, drawnForms };
        targetDraft = { blendTarget.segments, blendTarget.segmentCount, targetForms };
        return true;
    }

    fillSegments(shape, segments, segmentCount);
    drawnDraft.segments = segments;
    drawnDraft.segmentCount = segmentCount;
    formsFor(drawnDraft);
    targetDraftValid = shape == SubShape::saw || shape == SubShape::square || shape == SubShape::triangle;
    bool changed = targetDraftValid != blendTargetValid || ! sameDrawing(drawn, drawnDraft);
    if (targetDraftValid)
    {
        targetDraft.segmentCount = 0;
        fillSegments(static_cast<SubShape>(static_cast<int>(shape) + 1), targetDraft.segments, targetDraft.segmentCount);
        formsFor(targetDraft);
        changed = changed || ! sameDrawing(blendTarget, targetDraft);
    }
    if (! changed)
    {
        installedFill = inputs;
        installedFillValid = true;
        settleFormsInterval();
    }
    return changed;
}

// The forms compare each edge's length, and an eighth of it, with the
// increment; they stay as they are while the increment stays between the
// nearest of those lengths below it (exclusive) and above it.
void BezierOscillator::settleFormsInterval()
{
    const float stepLength = static_cast<float>(phaseIncrement);
    float low = -std::numeric_limits<float>::infinity();
    float high = std::numeric_limits<float>::infinity();
    auto narrow = [&](const DrawnCycle& cycle) {
        for (int i = 0; i < cycle.segmentCount; ++i)
        {
            const float length = segmentLength(cycle.segments[static_cast<size_t>(i)]);
            if (length > kEdgeFraction)
                continue;
            for (const float threshold : { length, length / kStraightEdgeSamples })
            {
                if (threshold < stepLength)
                    low = std::max(low, threshold);
                else if (threshold >= stepLength)
                    high = std::min(high, threshold);
            }
        }
    };
    narrow(drawn);
    if (blendTargetValid)
        narrow(blendTarget);
    // An increment that is not a number decides nothing; it matches no interval.
    formsStepLow = stepLength == stepLength ? low : std::numeric_limits<float>::infinity();
    formsStepHigh = high;
}

void BezierOscillator::installDrafts()
{
    forgetEdgeScan();
    if (! sameDrawing(drawn, drawnDraft))
        install(drawn, drawnDraft);
    blendTargetValid = targetDraftValid;
    if (blendTargetValid && ! sameDrawing(blendTarget, targetDraft))
        install(blendTarget, targetDraft);
    installedFill = draftFill;
    installedFillValid = true;
    settleFormsInterval();
}

void BezierOscillator::rebuildCycles()
{
    if (draftCycles())
        installDrafts();
    segmentsDirty = false;
    refreshBlendWeights();
}

void BezierOscillator::computeBlendWeights()
{
    forgetEdgeScan();
    blend.morphAmountBits = std::bit_cast<std::uint32_t>(morphAmount);
    blend.morphMode = morphMode;
    blend.targetValid = static_cast<std::int8_t>(blendTargetValid);
    blend.active = blendTargetValid && morphAmount > 0.001f && morphMode == 0;
    blend.drawn = blend.active ? std::cos(morphAmount * std::numbers::pi_v<float> * 0.5f) : 1.0f;
    blend.target = blend.active ? std::sin(morphAmount * std::numbers::pi_v<float> * 0.5f) : 0.0f;
}

BezierOscillator::ShapePoint BezierOscillator::drawnPoint(float x) const
{
    const ShapePoint a = evaluateCycle(drawn, x);
    if (! blending())
        return a;
    const ShapePoint b = evaluateCycle(blendTarget, x);
    const float wa = blendWeightDrawn(), wb = blendWeightTarget();
    return { wa * a.value + wb * b.value, wa * a.slope + wb * b.slope, wa * a.curvature + wb * b.curvature };
}

BezierOscillator::ShapePoint BezierOscillator::endOfCyclePoint() const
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
void BezierOscillator::addDiscontinuity(const ShapePoint& jump, float fraction, double increment)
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
    table.addStepAndCorner(correctionRing.data(), ringPosition, step, corner, d, kDrawDelay);
}

void BezierOscillator::addEdgesBetween(const DrawnCycle& cycle, float weight, double from, double to,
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

float BezierOscillator::nextNoise()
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

float BezierOscillator::peekSample()
{
    if (segmentsDirty)
        rebuildCycles();
    if (shape == SubShape::noise)
        return 0.0f;
    return evaluateSegments(segments, segmentCount, static_cast<float>(phase)) * levelJitter;
}

void BezierOscillator::addCrossedEdges(double from, double to, double elapsedBase, double increment)
{
    addEdgesBetween(drawn, blendWeightDrawn(), from, to, elapsedBase, increment);
    if (blending())
        addEdgesBetween(blendTarget, blendWeightTarget(), from, to, elapsedBase, increment);

    // Every edge up to here is behind the phase now; find the next one.
    const float toPhase = std::min(static_cast<float>(to), kLastPhaseBelowOne);
    float next = 2.0f;
    auto scan = [&](const DrawnCycle& cycle) {
        for (int i = 0; i < cycle.nodeCount; ++i)
        {
            const float position = cycle.nodes[static_cast<size_t>(i)].position;
            if (position > toPhase && position < next)
                next = position;
        }
    };
    scan(drawn);
    if (blending())
        scan(blendTarget);
    edgeScanFrom = toPhase;
    nextEdge = next;
}

// A new cycle, or new settings mid-cycle: the drawing may jump where it
// changes, and that jump is corrected like any other edge.
void BezierOscillator::startCycleOrSettings(bool continuous, double lastIncrement)
{
    if (! wrapped)
    {
        if (continuous)
            addEdges(previousPhase, phase, phase, lastIncrement);
        // Unchanged settings leave the drawing, so the jump is exactly zero.
        const bool changed = draftedChange || draftCycles();
        draftedChange = false;
        if (! changed)
        {
            segmentsDirty = false;
            refreshBlendWeights();
            return;
        }
        ShapePoint before;
        if (continuous)
            before = scaled(drawnPoint(static_cast<float>(phase)), levelJitter);
        installDrafts();
        segmentsDirty = false;
        refreshBlendWeights();
        if (continuous)
        {
            const ShapePoint after = scaled(drawnPoint(static_cast<float>(phase)), levelJitter);
            addDiscontinuity(after - before, 0.0f, lastIncrement);
        }
        return;
    }

    ShapePoint before;
    if (continuous)
    {
        addEdges(previousPhase, 1.0, 1.0 + wrapOvershoot, lastIncrement);
        before = scaled(endOfCyclePoint(), levelJitter);
    }
    drawCycleJitter();
    rebuildCycles();
    if (continuous)
    {
        const ShapePoint after = scaled(drawnPoint(0.0f), levelJitter);
        addDiscontinuity(after - before, static_cast<float>(wrapOvershoot / lastIncrement), lastIncrement);
        addEdges(0.0, phase, phase, lastIncrement);
    }
}

double BezierOscillator::incrementFor(float deviation) const
{
    if (! (std::abs(deviation) > 1e-7f))
        return phaseIncrement;
    const float modulated = static_cast<float>(static_cast<double>(frequency) * (1.0 + static_cast<double>(deviation)));
    return std::clamp(static_cast<double>(modulated), 0.0, sampleRate * 0.5) / sampleRate;
}

// Corrections belong to the phase's own advance; a phase set from outside
// (note start, hard sync) carries no edge of the drawn cycle.
bool BezierOscillator::continuesOwnAdvance(bool corrected, double lastIncrement) const
{
    const double traversed = wrapped ? (1.0 - previousPhase) + phase : phase - previousPhase;
    return corrected && lastIncrement > 0.0 && std::abs(traversed - lastIncrement) <= kTraversalTolerance;
}

// The cycles in use at x, scaled and with the rest of the ramp delay taken
// off as a slope term: the value this sample hands to the late drawing.
float BezierOscillator::lateDrawing(float x, double increment) const
{
    ValueSlope now = evaluateValueSlope(drawn, x);
    if (blending())
    {
        const ValueSlope b = evaluateValueSlope(blendTarget, x);
        const float wa = blendWeightDrawn(), wb = blendWeightTarget();
        now = { wa * now.value + wb * b.value, wa * now.slope + wb * b.slope };
    }
    const float value = now.value * levelJitter;
    const float slope = now.slope * levelJitter * static_cast<float>(increment);
    return value - lateRest * slope;
}

float BezierOscillator::consumeRing()
{
    const float pending = correctionRing[static_cast<size_t>(ringPosition)];
    correctionRing[static_cast<size_t>(ringPosition)] = 0.0f;
    ringPosition = (ringPosition + 1) & 63;
    return pending;
}

float BezierOscillator::playLate(float late, bool continuous, float pending)
{
    // A phase placed from outside starts the late drawing where it is.
    if (! continuous)
        lateHistory.fill(late);
    float v = lateHistory[0];
    std::copy(lateHistory.begin() + 1, lateHistory.end(), lateHistory.begin());
    lateHistory.back() = late;
    v += pending;
    const float y = dcCoefficient * dcLastOutput + v - dcLastInput;
    dcLastOutput = y;
    dcLastInput = v;
    return y;
}

void BezierOscillator::finishSample(double increment)
{
    previousPhase = phase;
    advancePhase(increment);
    lastAdvanceIncrement = increment;
    fmAmount = 0.0f;
    pwmOffset = 0.0f;
}

// processSample for sine and noise.
inline float BezierOscillator::uncorrectedSample()
{
    const double increment = incrementFor(fmAmount);
    // Neither corrected nor blended: the blend weights are only brought up to
    // date by a rebuild here, and by the next corrected sample.
    if (wrapped || segmentsDirty)
        startCycleOrSettings(false, lastAdvanceIncrement);
    const float v = shape == SubShape::noise
                        ? nextNoise() * levelJitter
                        : evaluateSegments(segments, segmentCount, static_cast<float>(phase)) * levelJitter;
    finishSample(increment);
    return v;
}

float BezierOscillator::processSample()
{
    const bool corrected = shape == SubShape::saw || shape == SubShape::square || shape == SubShape::triangle;
    if (! corrected)
        return uncorrectedSample();
    const double increment = incrementFor(fmAmount);
    refreshBlendWeights();
    const double lastIncrement = lastAdvanceIncrement;
    const bool continuous = continuesOwnAdvance(true, lastIncrement);
    if (wrapped || segmentsDirty)
        startCycleOrSettings(continuous, lastIncrement);
    else if (continuous)
        addEdges(previousPhase, phase, phase, lastIncrement);
    const float late = lateDrawing(static_cast<float>(phase), increment);
    const float v = playLate(late, continuous, consumeRing());
    finishSample(increment);
    return v;
}

namespace
{
// The slot's wrap of a restart phase into [0, 1).
double restartPhase(double p)
{
    if (! std::isfinite(p))
        return 0.0;
    if (p >= 1.0 || p < 0.0)
        p -= std::floor(p);
    return p >= 0.0 && p < 1.0 ? p : 0.0;
}
} // namespace

inline void BezierOscillator::applySubSampleInputs(const SubSampleInputs& in, int i)
{
    const auto k = static_cast<size_t>(i);
    if (in.restart != nullptr && in.restart[k])
        phase = restartPhase(phaseIncrement * in.restartFraction[k]);
    setFrequency(in.frequency);
    warmth = in.warmth;
    if (in.fmAmounts != nullptr)
        fmAmount = in.fmAmounts[k];
    if (in.pwmOffset != nullptr)
        pwmOffset = *in.pwmOffset;
}

// Anything but a steady host sample of a corrected shape.
void BezierOscillator::processSubSamplesInTurn(const SubSampleInputs& in, float (&out)[kSubSamples],
                                               SubSampleWraps* wraps)
{
    const bool corrected = shape == SubShape::saw || shape == SubShape::square || shape == SubShape::triangle;
    if (! corrected)
    {
        for (int i = 0; i < kSubSamples; ++i)
        {
            applySubSampleInputs(in, i);
            out[i] = uncorrectedSample();
            if (wraps != nullptr)
                wraps->record(i, *this);
        }
        return;
    }

    // The edges, the jumps and the ring run sample by sample; the drawing is
    // evaluated for each run of samples that share their cycles, and played
    // late through the history and the DC blocker at the end.
    HWY_ALIGN float x[kSubSamples];
    HWY_ALIGN float increments[kSubSamples];
    HWY_ALIGN float late[kSubSamples];
    bool continuous[kSubSamples];
    float pending[kSubSamples];
    int runStart = 0;
    for (int i = 0; i < kSubSamples; ++i)
    {
        applySubSampleInputs(in, i);
        const double increment = incrementFor(fmAmount);
        refreshBlendWeights();
        const double lastIncrement = lastAdvanceIncrement;
        continuous[i] = continuesOwnAdvance(true, lastIncrement);
        if (wrapped || segmentsDirty)
        {
            lateDrawings(runStart, i, x, increments, late);
            runStart = i;
            startCycleOrSettings(continuous[i], lastIncrement);
        }
        else if (continuous[i])
        {
            addEdges(previousPhase, phase, phase, lastIncrement);
        }
        x[i] = static_cast<float>(phase);
        increments[i] = static_cast<float>(increment);
        pending[i] = consumeRing();
        finishSample(increment);
        if (wraps != nullptr)
            wraps->record(i, *this);
    }
    lateDrawings(runStart, kSubSamples, x, increments, late);
    for (int i = 0; i < kSubSamples; ++i)
        out[i] = playLate(late[i], continuous[i], pending[i]);
    draftedChange = false;
}

// Most host samples bring no new cycle, no new settings, no restart and no
// edge: their four sub-samples share the cycles, and only the phase, the
// ring, the late drawing and the DC blocker run sample by sample.  Everything
// is checked before any state changes, so another case falls through to the
// general path untouched (the frequency and blend refresh are idempotent).
bool BezierOscillator::steadySubSamples(const SubSampleInputs& in, float (&out)[kSubSamples], SubSampleWraps* wraps)
{
    if (wrapped)
        return false;
    if (in.restart != nullptr)
    {
        static_assert(sizeof(bool) == 1 && kSubSamples == 4, "the four flags are read as one word");
        std::uint32_t restarts;
        std::memcpy(&restarts, in.restart, sizeof restarts);
        if (restarts != 0)
            return false;
    }
    setFrequency(in.frequency);
    if (segmentsDirty)
    {
        // Settings marked dirty that leave the drawing as it is (the sub
        // oscillator is marked at every host sample) are no event; the draft
        // sees the inputs of the first sub-sample, as the event would.
        warmth = in.warmth;
        if (in.pwmOffset != nullptr)
            pwmOffset = *in.pwmOffset;
        if (draftCycles())
        {
            draftedChange = true;
            return false;
        }
        segmentsDirty = false;
    }
    refreshBlendWeights();

    // Without FM only the first sub-sample can see a deviation (one written
    // before the call); the others take the plain increment.
    double increments[kSubSamples];
    if (in.fmAmounts != nullptr)
        for (int i = 0; i < kSubSamples; ++i)
            increments[i] = incrementFor(in.fmAmounts[i]);
    else
    {
        increments[0] = incrementFor(fmAmount);
        for (int i = 1; i < kSubSamples; ++i)
            increments[i] = phaseIncrement;
    }
    if (! (increments[0] >= 0.0 && increments[1] >= 0.0 && increments[2] >= 0.0 && increments[3] >= 0.0))
        return false;
    double p[kSubSamples];
    p[0] = phase;
    for (int i = 1; i < kSubSamples; ++i)
        p[i] = p[i - 1] + increments[i - 1];
    // The advances before the last may not wrap: a wrap starts a cycle.  With
    // no increment negative the phases never fall, so the last decides.
    if (! (p[kSubSamples - 1] < 1.0))
        return false;
    // addEdges would search (previousPhase, p0], (p0, p1], ... (p2, p3] in
    // single precision; with the phases rising, one check covers them all.
    HWY_ALIGN float x[kSubSamples];
    HWY_ALIGN float steps[kSubSamples];
    for (int i = 0; i < kSubSamples; ++i)
    {
        x[i] = static_cast<float>(p[i]);
        steps[i] = static_cast<float>(increments[i]);
    }
    // std::min on values, kept in registers.
    auto lesser = [](float a, float b) { return b < a ? b : a; };
    const float lowest = lesser(lesser(static_cast<float>(previousPhase), kLastPhaseBelowOne),
                                lesser(x[0], kLastPhaseBelowOne));
    const float highest = lesser(x[kSubSamples - 1], kLastPhaseBelowOne);
    if (! (lowest >= edgeScanFrom && highest < nextEdge))
        return false;
    // From a phase in [0, 1) each later one is its own advance within
    // rounding, far inside the tolerance: it continues wherever it moves.
    if (continuesOwnAdvance(true, lastAdvanceIncrement) && p[0] >= 0.0 && increments[0] > 0.0 && increments[1] > 0.0
        && increments[2] > 0.0)
        HWY_DYNAMIC_DISPATCH(osmerin::simd::playSteadySubSamples)(*this, lateRest, x, steps, out);
    else
    {
        bool continuous[kSubSamples];
        continuous[0] = continuesOwnAdvance(true, lastAdvanceIncrement);
        for (int i = 1; i < kSubSamples; ++i)
        {
            const double step = increments[i - 1];
            continuous[i] = (step > 0.0) & (std::abs((p[i] - p[i - 1]) - step) <= kTraversalTolerance);
        }
        HWY_ALIGN float late[kSubSamples];
        HWY_DYNAMIC_DISPATCH(osmerin::simd::lateDrawings)(&drawn, blending() ? &blendTarget : nullptr,
                                                          blendWeightDrawn(), blendWeightTarget(), levelJitter,
                                                          lateRest, x, steps, late);
        for (int i = 0; i < kSubSamples; ++i)
            out[i] = playLate(late[i], continuous[i], consumeRing());
    }

    warmth = in.warmth;
    if (wraps != nullptr)
        for (int i = 0; i + 1 < kSubSamples; ++i)
        {
            wraps->wrapped[i] = false;
            wraps->wrapOvershoot[i] = 0.0;
            wraps->phaseIncrement[i] = phaseIncrement;
        }
    phase = p[kSubSamples - 1];
    finishSample(increments[kSubSamples - 1]);
    if (wraps != nullptr)
        wraps->record(kSubSamples - 1, *this);
    return true;
}

void BezierOscillator::lateDrawings(int from, int to, const float* x, const float* increments, float* late) const
{
    if (from >= to)
        return;
    // The lanes past the run repeat its last phase, so they cannot split it
    // across segments; their results are dropped.
    HWY_ALIGN float phases[kSubSamples];
    HWY_ALIGN float steps[kSubSamples];
    HWY_ALIGN float values[kSubSamples];
    for (int j = 0; j < kSubSamples; ++j)
    {
        const int i = std::min(from + j, to - 1);
        phases[j] = x[i];
        steps[j] = increments[i];
    }
    HWY_DYNAMIC_DISPATCH(osmerin::simd::lateDrawings)(&drawn, blending() ? &blendTarget : nullptr, blendWeightDrawn(),
                                                      blendWeightTarget(), levelJitter, lateRest, phases, steps, values);
    for (int i = from; i < to; ++i)
        late[i] = values[i - from];
}
#endif // HWY_ONCE
