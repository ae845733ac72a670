#include "engine/SergeFolder.h"

#include "engine/DiodeStage.h"

float SergeFolder::sergeAntideriv(float x, int stage)
{
    return osmerin::diode::stageAntiderivative(x, kThermalVoltage, omegaCache[static_cast<std::size_t>(stage)]);
}

float SergeFolder::sergeStage(float x, int stage)
{
    return osmerin::diode::stageTransfer(x, kThermalVoltage, omegaCache[static_cast<std::size_t>(stage)]);
}

float SergeFolder::process(float u, std::array<float, kStages>& history)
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

void SergeFolder::reset()
{
    omegaCache.fill(0.5);
}
