#pragma once

#include <array>

// Lockhart-type folder: four diode stages in series (thermal voltage 0.026), each
// anti-aliased by its first-order antiderivative. Holds the omega cache of
// each stage; the previous inputs live with the wavefolder.
class LockhartFolder
{
public:
    static constexpr int kStages = 4;
    static constexpr double kThermalVoltage = 0.026;

    float lockhartAntideriv(float x, int stage);
    float lockhartStage(float x, int stage);

    // The stages in order, each with its previous input in history.
    float process(float u, std::array<float, kStages>& history);

    void reset();

    std::array<double, kStages> omegaCache { 0.5, 0.5, 0.5, 0.5 };
};
