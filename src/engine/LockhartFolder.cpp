/*
 * Evaluates one diode stage's curve or its antiderivative on its own, with stage selecting that
 * stage's entry in omegaCache.
 */
#include "engine/LockhartFolder.h"

float LockhartFolder::lockhartAntideriv(float x, int stage)
{
    return osmerin::diode::stageAntiderivative(x, kThermalVoltage, omegaCache[static_cast<std::size_t>(stage)]);
}

float LockhartFolder::lockhartStage(float x, int stage)
{
    return osmerin::diode::stageTransfer(x, kThermalVoltage, omegaCache[static_cast<std::size_t>(stage)]);
}
