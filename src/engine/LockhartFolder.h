#pragma once

#include "engine/DiodeStage.h"

#include <array>

// Lockhart-type folder: four diode stages in series (thermal voltage 0.026), each
// anti-aliased by its first-order antiderivative.
class LockhartFolder : public osmerin::diode::StageChain<4>
{
public:
    static constexpr double kThermalVoltage = 0.026;

    float lockhartAntideriv(float x, int stage);
    float lockhartStage(float x, int stage);

    // The stages in order, each with its previous input in history.
    float process(float u, std::array<float, kStages>& history)
    {
        return StageChain::process(u, history, kThermalVoltage);
    }
};
