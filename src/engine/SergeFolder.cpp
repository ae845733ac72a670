/*
 * Evaluates one diode stage's curve or antiderivative, with no input history.
 */
#include "engine/SergeFolder.h"

float SergeFolder::sergeAntideriv(float x, int stage)
{
    // stage must not be negative: the cast turns -1 into a huge index.
    return osmerin::diode::stageAntiderivative(x, kThermalVoltage, omegaCache[static_cast<std::size_t>(stage)]);
}

float SergeFolder::sergeStage(float x, int stage)
{
    return osmerin::diode::stageTransfer(x, kThermalVoltage, omegaCache[static_cast<std::size_t>(stage)]);
}
