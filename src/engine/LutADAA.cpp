/*
 * Shapes samples with a static curve and reduces aliasing by dividing the change of the curve's
 * tabulated antiderivative by the change of input. Configuring stores the curve and rebuilds the
 * table, which process then reads along with prevInput and prevAntiderivative. That pair must
 * belong to the current table, so replacing the table renews the antiderivative.
 */
#include "engine/LutADAA.h"

LutADAA::LutADAA() = default;

LutADAA::~LutADAA() = default;

void LutADAA::configureBezier(float scale, float p1, float p2, float inputGain)
{
    curveKind = CurveKind::Bezier;
    bezierScale = scale;
    bezierP1 = p1;
    bezierP2 = p2;
    bezierInputGain = inputGain;
    buildTable();
}

float LutADAA::evaluateDirect(float x) const
{
    // Clamping first holds the curve at its end values outside the table.
    x = osmerin::clampToTableRange(x);

    switch (curveKind)
    {
        case CurveKind::Bezier:
            return osmerin::bezierCurve(x, bezierScale, bezierP1, bezierP2, bezierInputGain);
        case CurveKind::Function:
            // An empty callable gives 0 instead of throwing.
            return function ? function(x) : 0.0f;
    }
    return 0.0f;
}

void LutADAA::buildTable()
{
    if (curveKind == CurveKind::Bezier)
    {
        // The grid lies inside the range, where evaluateDirect is the bare curve.
        std::array<float, kTableSize> f;
        osmerin::evaluateBezierGrid(bezierScale, bezierP1, bezierP2, bezierInputGain, f);
        curveTable.integrate(f);
    }
    else
    {
        curveTable.build([this](float x) { return evaluateDirect(x); });
    }

    // The next step takes its whole difference on the new table.
    prevAntiderivative = antiderivative(prevInput);
}

float LutADAA::process(float x)
{
    return osmerin::antiderivativeStep(curveTable, [this](float v) { return evaluateDirect(v); }, x, prevInput,
                                       prevAntiderivative);
}

void LutADAA::reset()
{
    prevInput = 0.0f;
    prevAntiderivative = curveTable.lookup(0.0f);
}

void LutADAA::copyCurveFrom(const LutADAA& other)
{
    curveKind = other.curveKind;
    bezierScale = other.bezierScale;
    bezierP1 = other.bezierP1;
    bezierP2 = other.bezierP2;
    bezierInputGain = other.bezierInputGain;
    function = other.function;
    curveTable = other.curveTable;
    // A value from the old table would put a false jump into the next difference.
    prevAntiderivative = antiderivative(prevInput);
}
