#pragma once

#include "engine/AntiderivativeTable.h"

#include <cstdint>
#include <functional>
#include <utility>

// General static saturator with first-order antiderivative anti-aliasing: the
// antiderivative of its curve is tabulated over [-8, 8] and the output is the
// difference quotient between successive inputs. The inter-filter table types
// and the delay's bucket saturation use it; the voice's slot-sum and
// analog-drive stages run the same table and step through SharedCurveADAA.
class LutADAA
{
public:
    enum class CurveKind : std::int32_t { Bezier = 0, Function = 3 };

    static constexpr int kTableSize = osmerin::AntiderivativeTable::kTableSize;
    static constexpr float kRange = osmerin::AntiderivativeTable::kRange;
    static constexpr float kStep = osmerin::AntiderivativeTable::kStep;

    LutADAA();
    ~LutADAA();

    LutADAA(const LutADAA&) = delete;
    LutADAA& operator=(const LutADAA&) = delete;

    void configureBezier(float scale, float p1, float p2, float inputGain);

    // The callable must fit std::function's own storage (a lambda capturing a
    // number does) so that reconfiguring on the audio thread never allocates.
    template <typename Curve>
    void configureGeneric(Curve&& curve)
    {
        curveKind = CurveKind::Function;
        function = std::forward<Curve>(curve);
        buildTable();
    }

    float evaluateDirect(float x) const;
    float process(float x);
    void reset();

    // Antiderivative at x as the quotient uses it (interpolated table inside
    // [-8, 8], continued with the curve's end values outside).
    float antiderivative(float x) const { return curveTable.antiderivative(x); }

    osmerin::AntiderivativeTable curveTable;
    CurveKind curveKind = CurveKind::Bezier;
    float bezierScale = 1.0f;
    float bezierP1 = 0.0f;
    float bezierP2 = 0.0f;
    float bezierInputGain = 1.0f;
    std::function<float(float)> function;
    float prevInput = 0.0f;
    float prevAntiderivative = 0.0f;

private:
    void buildTable();

public:
    // Takes another saturator's curve and table instead of building the same
    // table again; this one's own input history stays.  Allocates nothing
    // when the callable fits std::function's own storage.
    void copyCurveFrom(const LutADAA& other);
};
