#include "engine/OsmerinEngine.h"

void OsmerinEngine::renderVoices(juce::AudioBuffer<float>&, int, int) {}
void OsmerinEngine::handleNoteOn(int, int, float) {}
void OsmerinEngine::handleNoteOff(int) {}
void OsmerinEngine::handleController(int, float) {}

void OsmerinEngine::handleChannelPressure(float value)
{
    channelPressure = value;
}

void OsmerinEngine::handlePitchBend(int value)
{
    pitchBend = static_cast<float>(value - 8192) * (1.0f / 8192.0f) * pitchBendRange;
}

void OsmerinEngine::resetPerformanceState()
{
    heldCount = 0;
    nextHeldOrder = 0;
    monoNote = -1;
    pitchBend = 0.0f;
    sustainDown = false;
    sustainedCount = 0;
    modWheel = 0.0f;
    channelPressure = 0.0f;
}

void OsmerinEngine::programFadeVoices() {}

OsmerinEngine::LifecycleSnapshot OsmerinEngine::getLifecycleSnapshot() const
{
    LifecycleSnapshot s;
    for (const auto& v : voicePool)
    {
        s.activeCount += v.active ? 1 : 0;
        s.programFadeCount += v.programFade ? 1 : 0;
    }
    return s;
}
