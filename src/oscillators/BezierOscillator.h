#pragma once

#include "oscillators/Oscillator.h"

#include <array>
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
