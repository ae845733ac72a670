#include "engine/OsmerinVoice.h"

void OsmerinVoice::prepare(double hostSampleRate)
{
    sampleRate = hostSampleRate;
}

void OsmerinVoice::noteOn(int newNote, float newVelocity, int, bool)
{
    active = true;
    note = newNote;
    velocity = newVelocity;
    fading = false;
    programFade = false;
    stopRequested = false;
}

void OsmerinVoice::noteOff() {}

void OsmerinVoice::forceStop()
{
    active = false;
    note = -1;
    velocity = 0.0f;
    level = 0.0f;
    fading = false;
    programFade = false;
    stopRequested = false;
}

void OsmerinVoice::beginFadeOut()
{
    if (fading)
        return;
    fading = true;
    fadeGain = 1.0f;
    fadeCoefficient = std::exp(-1.0f / ((fadeMs / 1000.0f / 6.908f) * static_cast<float>(sampleRate)));
}

void OsmerinVoice::renderBlock(float*, float*, int) {}

void OsmerinVoice::updateParams(const std::array<OscSlotParams, 3>&, std::atomic<float>*,
                                std::atomic<float>*, std::atomic<float>*, std::atomic<float>*,
                                std::atomic<float>*, std::atomic<float>*) {}
void OsmerinVoice::updateWaveFolderParams(const WaveFolderParams*) {}
void OsmerinVoice::updateFilterParams(const FilterParams*) {}
void OsmerinVoice::updateEnvParams(const EnvParams*) {}
void OsmerinVoice::updateLFOParams(const LFOParams*, double) {}

void OsmerinVoice::setVoiceSum(float sumLevel, float sumWidth)
{
    voiceSumLevel = sumLevel;
    voiceSumWidth = sumWidth;
}

void OsmerinVoice::setAnalogDrive(float drive)
{
    analogDrive = drive;
}
