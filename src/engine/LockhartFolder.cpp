#include "engine/LockhartFolder.h"

#include "engine/DiodeStage.h"

float LockhartFolder::lockhartAntideriv(float x, int stage)
{
    return osmerin::diode::stageAntiderivative(x, kThermalVoltage, omegaCache[static_cast<std::size_t>(stage)]);
}

float LockhartFolder::lockhartStage(float x, int stage)
{
    return osmerin::diode::stageTransfer(x, kThermalVoltage, omegaCache[static_cast<std::size_t>(stage)]);
}

float LockhartFolder::process(float u, std::array<float, kStages>& history)
{
    float v = u;
    for (int k = 0; k < kStages; ++k)
    {
        auto& p = history[static_cast<std::size_t>(k)];
        const float next = osmerin::diode::processStage(v, p, kThermalVoltage, omegaCache[static_cast<std::size_t>(k)]);
        p = v;
        v = next;
    }
    return v;
}

void LockhartFolder::reset()
{
    omegaCache.fill(0.5);
}
