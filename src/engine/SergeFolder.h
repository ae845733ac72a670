#pragma once

#include "engine/DiodeStage.h"

#include <array>

// Serge-type folder: six diode stages in series (thermal voltage 0.052), each
// anti-aliased by its first-order antiderivative.
class SergeFolder : public osmerin::diode::StageChain<6>
{
public:
    static constexpr double kThermalVoltage = 0.052;

    float sergeAntideriv(float x, int stage);
    float sergeStage(float x, int stage);

    // The stages in order, each with its previous input in history.
    float process(float u, std::array<float, kStages>& history)
    {
        return StageChain::process(u, history, kThermalVoltage);
    }
};
