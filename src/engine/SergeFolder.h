#pragma once

#include <array>

// Serge-type folder: six diode stages in series (thermal voltage 0.052), each
// anti-aliased by its first-order antiderivative. Holds the omega cache of
// each stage; the previous inputs live with the wavefolder.
class SergeFolder
{
public:
    static constexpr int kStages = 6;
    static constexpr double kThermalVoltage = 0.052;

    float sergeAntideriv(float x, int stage);
    float sergeStage(float x, int stage);

    // The stages in order, each with its previous input in history.
    float process(float u, std::array<float, kStages>& history);

    void reset();

    std::array<double, kStages> omegaCache { 0.5, 0.5, 0.5, 0.5, 0.5, 0.5 };
};
