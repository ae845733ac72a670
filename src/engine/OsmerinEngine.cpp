#include "engine/OsmerinEngine.h"

namespace
{
float load(const std::atomic<float>* p, float fallback)
{
    return p != nullptr ? p->load(std::memory_order_relaxed) : fallback;
}
} // namespace

void OsmerinEngine::pushParameters(OsmerinVoice& voice)
{
    voice.updateParams(oscSlotParams, ampAttack, ampDecay, ampSustain, ampRelease, env1Mode, env1Curve);
    voice.updateWaveFolderParams(waveFolderParams);
    voice.updateFilterParams(filterParams);
    voice.setVoiceSum(load(voiceSumLevel, 0.7f), load(voiceSumWidth, 1.0f));
    voice.updateEnvParams(envParams);
    for (size_t r = 0; r < voice.modRoutes.size(); ++r)
    {
        const auto& slot = modSlotParams[r];
        voice.modRoutes[r] = { static_cast<int>(load(slot.src, 0.0f)), static_cast<int>(load(slot.tgt, 0.0f)),
                               load(slot.dpt, 0.0f) };
    }
    voice.interFilterSatType = juce::jlimit(0, 6, static_cast<int>(load(interFilterSat, 0.0f)));
    voice.setAnalogDrive(load(analogDrive, 1.0f));
    voice.noiseFloorDb = load(noiseFloor, -90.0f);
    voice.noiseFloorGain = std::pow(10.0f, voice.noiseFloorDb / 20.0f);
}

void OsmerinEngine::pushNoteStartParameters(OsmerinVoice& voice, float glideTimeValue, int glideModeValue,
                                            int glideCurveValue)
{
    pushParameters(voice);
    voice.updateLFOParams(lfoParams, bpm);
    voice.glideTime = glideTimeValue;
    voice.glideMode = glideModeValue;
    voice.glideCurve = glideCurveValue;
    voice.sampleRate = sampleRate;
    for (int s = 0; s < 3; ++s)
        if (oscPhaseRst[s] != nullptr)
            voice.slotPhaseReset[static_cast<size_t>(s)] = oscPhaseRst[s]->load(std::memory_order_relaxed) >= 0.5f;
}

void OsmerinEngine::renderVoices(juce::AudioBuffer<float>& buffer, int start, int numSamples)
{
    if (numSamples < 1)
        return;

    while (numSamples > 0)
    {
        const float gain = programGain.load(std::memory_order_relaxed);
        for (auto& voice : voicePool)
        {
            if (! voice.active || voice.programFade)
                continue;
            voice.pitchBend = pitchBend;
            pushParameters(voice);
            voice.programGain = gain;
            voice.updateLFOParams(lfoParams, bpm);
        }

        const int len = std::min(numSamples, kSubBlock);
        float* left = buffer.getWritePointer(0, start);
        float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer(1, start) : left;
        for (auto& voice : voicePool)
        {
            if (voice.active)
                voice.renderBlock(left, right, len);
            if (voice.stopRequested)
                voice.forceStop();
        }
        start += len;
        numSamples -= len;
    }
}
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

void OsmerinEngine::programFadeVoices()
{
    for (auto& voice : voicePool)
    {
        if (! voice.active || voice.programFade)
            continue;
        voice.programFade = true;
        voice.stopRequested = false;
        voice.beginFadeOut();
    }
}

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
