#pragma once

#include "oscillators/Oscillator.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

// Shape of a virtual-analogue oscillator; the slot's Shape choice in order.
enum class SubShape : int
{
    saw = 0,
    square = 1,
    triangle = 2,
    sine = 3,
    noise = 4,
};

// One cubic Bezier piece of a cycle over the phase interval [start, end).
struct BezierSegment
{
    float start = 0.0f;
    float end = 0.0f;
    float p0 = 0.0f;
    float p1 = 0.0f;
    float p2 = 0.0f;
    float p3 = 0.0f;
};

// Eight-row Voss-McCartney pink noise, one value per call; the per-cycle
// jitter of the virtual-analogue model and the wobble of the additive one.
struct PinkNoiseCycle
{
    float nextSample();

    std::uint32_t counter = 0;
    std::array<float, 8> rows {};
    std::uint32_t state = 0;
};

// The voice's virtual-analogue oscillator: each cycle drawn from up to four
// cubic Bezier segments shaped by Warmth and a per-cycle jitter, its steps
// and corners band-limited with the MinBLEP and MinBLAMP residuals, then a
// 15 Hz DC blocker.  A fifth shape is coloured noise.
class BezierOscillator : public Oscillator
{
public:
    BezierOscillator();

    void prepare(double newSampleRate) override;
    void reset() override;
    float processSample() override;

    float peekSample();
    void buildSegmentsForShape(SubShape s);

    // The four sub-samples of one host sample as the oscillator slot renders
    // them: before each, a hard-sync restart where one is due (the phase
    // becomes the increment times its fraction, wrapped into [0, 1)), the
    // frequency through setFrequency, the warmth, and the FM and PWM inputs
    // where they are given.  Equal to four processSample calls with those
    // writes in between, and cheaper: the drawing of each run of sub-samples
    // that share their cycles is evaluated at once.
    static constexpr int kSubSamples = 4;
    struct SubSampleInputs
    {
        float frequency = 0.0f;
        float warmth = 0.0f;
        const float* fmAmounts = nullptr;         // four deviations, or no FM
        const float* pwmOffset = nullptr;         // one offset for all four, or no PWM
        const bool* restart = nullptr;            // four restart flags, or no sync
        const double* restartFraction = nullptr;  // four fractions, read where a restart is due
    };
    // The wrap bookkeeping after each sub-sample, as hard sync reads it from
    // the lead oscillator.
    struct SubSampleWraps
    {
        bool wrapped[kSubSamples] {};
        double wrapOvershoot[kSubSamples] {};
        double phaseIncrement[kSubSamples] {};
        void record(int i, const Oscillator& o)
        {
            wrapped[i] = o.wrapped;
            wrapOvershoot[i] = o.wrapOvershoot;
            phaseIncrement[i] = o.phaseIncrement;
        }
    };
    void processSubSamples(const SubSampleInputs& in, float (&out)[kSubSamples], SubSampleWraps* wraps = nullptr)
    {
        // The steady case, the common one, is tried without a further call.
        const bool corrected = shape == SubShape::saw || shape == SubShape::square || shape == SubShape::triangle;
        if (corrected && steadySubSamples(in, out, wraps))
            return;
        processSubSamplesInTurn(in, out, wraps);
    }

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

        // Derived once per drawing for the per-sample evaluation: each
        // segment's length, the centre of a step and the points its drawing
        // extends, the slope of a straight segment, and the drawing past the
        // last segment.
        bool analysed = false;
        std::array<float, 4> lengths {};
        std::array<float, 4> middles {};
        std::array<float, 4> chordSlopes {};
        std::array<ShapePoint, 4> stepEnds {};
        std::array<ShapePoint, 4> stepStarts {};
        ShapePoint tail;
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
        std::uint32_t morphAmountBits = 0;
        int morphMode = 0;
        std::int8_t targetValid = -1; // -1 before the first computation
        bool active = false;
        float drawn = 1.0f;
        float target = 0.0f;
    };
    BlendWeights blend;

    // The corrected shapes sound this many samples after they are drawn (the
    // whole part of the step response's delay); the drawn values of those
    // samples, less the rest of the delay as a slope term, wait here.
    static constexpr int kDrawDelay = 3;
    // A phase just below 1 can round to 1 in single precision; it still lies
    // in the last segment.
    static constexpr float kLastPhaseBelowOne = 0.99999994f;
    std::array<float, kDrawDelay> lateHistory {}; // oldest first

private:
    // rampDelay − kDrawDelay, read from the table once.
    float lateRest = 0.0f;

    // No edge of the cycles in use lies in (edgeScanFrom, nextEdge): most
    // samples cross none and skip the search.
    float edgeScanFrom = 2.0f;
    float nextEdge = 2.0f;

    // Segments and forms of a rebuilt cycle, compared with the cycle in use
    // before anything is derived from them: the slot marks the segments dirty
    // at every parameter update, and an unchanged drawing needs no new edges
    // and brings no jump.
    struct CycleDraft
    {
        std::array<BezierSegment, 4> segments {};
        int segmentCount = 0;
        std::array<SegmentForm, 4> forms {};
    };

    void drawCycleJitter();
    void fillSegments(SubShape s, std::array<BezierSegment, 4>& out, int& count) const;
    void rebuildCycles();
    bool draftCycles();
    void installDrafts();
    void formsFor(CycleDraft& draft) const;
    std::array<SegmentForm, 4> formsOf(const std::array<BezierSegment, 4>& cycleSegments, int n) const;
    static bool sameDrawing(const DrawnCycle& cycle, const CycleDraft& draft);
    static void install(DrawnCycle& cycle, const CycleDraft& draft);
    void startCycleOrSettings(bool continuous, double lastIncrement);
    double incrementFor(float deviation) const;
    bool steadySubSamples(const SubSampleInputs& in, float (&out)[kSubSamples], SubSampleWraps* wraps);
    void processSubSamplesInTurn(const SubSampleInputs& in, float (&out)[kSubSamples], SubSampleWraps* wraps);
    bool continuesOwnAdvance(bool corrected, double lastIncrement) const;
    float lateDrawing(float x, double increment) const;
    void lateDrawings(int from, int to, const float* x, const float* increments, float* late) const;
    float consumeRing();
    float playLate(float late, bool continuous, float pending);
    void finishSample(double increment);
    void applySubSampleInputs(const SubSampleInputs& in, int i);
    float uncorrectedSample();
    void refreshBlendWeights()
    {
        // Equal bits give equal weights; amounts equal only as values (the
        // two zeros) are recomputed to the same weights.
        if (std::bit_cast<std::uint32_t>(morphAmount) == blend.morphAmountBits && morphMode == blend.morphMode
            && blend.targetValid == static_cast<std::int8_t>(blendTargetValid))
            return;
        computeBlendWeights();
    }
    void computeBlendWeights();
    bool blending() const { return blend.active; }
    float blendWeightDrawn() const { return blend.drawn; }
    float blendWeightTarget() const { return blend.target; }
    ShapePoint drawnPoint(float x) const;
    ShapePoint endOfCyclePoint() const;
    void addEdges(double from, double to, double elapsedBase, double increment)
    {
        const float fromPhase = std::min(static_cast<float>(from), kLastPhaseBelowOne);
        const float toPhase = std::min(static_cast<float>(to), kLastPhaseBelowOne);
        if (fromPhase >= edgeScanFrom && toPhase < nextEdge)
            return;
        addCrossedEdges(from, to, elapsedBase, increment);
    }
    void addCrossedEdges(double from, double to, double elapsedBase, double increment);
    void forgetEdgeScan() { edgeScanFrom = 2.0f; }
    void addEdgesBetween(const DrawnCycle& cycle, float weight, double from, double to, double elapsedBase,
                         double increment);
    void addDiscontinuity(const ShapePoint& jump, float fraction, double increment);
    float nextNoise();

    CycleDraft drawnDraft;
    CycleDraft targetDraft;
    bool targetDraftValid = false;
    // The steady check drafted settings that change the drawing; the first
    // sub-sample of the general path, on the same inputs, takes those drafts
    // instead of drafting them again.
    bool draftedChange = false;

    // The fields fillSegments reads, as bits: equal ones fill equal segments,
    // so a dirty flag with unchanged inputs only rechecks the forms.
    struct FillInputs
    {
        std::uint32_t shape, warmth, frequency, edgeJitter, shapeJitter, pulseWidth, pwmOffset, widthJitter;
        bool operator==(const FillInputs&) const = default;
    };
    FillInputs fillInputs() const;
    FillInputs draftFill {};
    FillInputs installedFill {};
    bool installedFillValid = false;
    // Increments (as the forms read them) in (formsStepLow, formsStepHigh]
    // give the forms of the cycles in use.
    void settleFormsInterval();
    float formsStepLow = 0.0f;
    float formsStepHigh = 0.0f;
};
