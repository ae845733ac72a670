/*
 * Runs a signal through three delay-based all-passes in series, each with its own circular line,
 * and reads the stage's settings from text. configure() sets the gain and clears the lines before
 * process() takes samples one by one.
 */
#include "processor/PhaseSeamAllpass.h"

#include <cmath>
#include <cstdlib>

void PhaseSeamAllpass::configure(float g)
{
    gain = g;
    lengths[0] = 23;
    lengths[1] = 41;
    lengths[2] = 67;
    reset();
}

void PhaseSeamAllpass::reset()
{
    for (int k = 0; k < kStages; ++k)
    {
        positions[k] = 0;
        for (auto& v : lines[k])
            v = 0.0f;
    }
}

float PhaseSeamAllpass::process(float x)
{
    for (int k = 0; k < kStages; ++k)
    {
        const float d = lines[k][positions[k]];
        // With g = 0.7, an impulse of 1 gives 0.7 at once and 1 - 0.49 = 0.51 one line length
        // later.
        const float w = x - gain * d;
        const float y = d + gain * w;
        lines[k][positions[k]] = w;
        if (++positions[k] >= lengths[k])
            positions[k] = 0;
        x = y;
    }
    return x;
}

PhaseSeamSettings parsePhaseSeamSettings(const char* bypassValue, const char* gainValue)
{
    PhaseSeamSettings settings;
    if (bypassValue != nullptr)
        settings.bypass = bypassValue[0] == '1';

    if (gainValue != nullptr)
    {
        char* end = nullptr;
        const float g = std::strtof(gainValue, &end);
        // A gain of magnitude 1 or more would make the all-passes unstable.
        if (end != gainValue && std::isfinite(g) && std::abs(g) < 1.0f)
            settings.gain = g;
    }
    return settings;
}
