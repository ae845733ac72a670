#pragma once

#include <cmath>
#include <cstdint>

// Envelope generator of a voice: ADSR with one-pole exponential segments whose
// curvature one control sets, or a function generator (FG) that cycles attack
// and release. Runs at the host rate.
class OsmerinEnvelope
{
public:
    enum class Stage : std::int32_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

    void prepare(double hostRate);
    void setADSR(float newAttack, float newDecay, float newSustain, float newRelease);
    void setCurve(float newCurve);
    void noteOn();
    void noteOff();
    // The resting stages are a load or two, so they stay inline; the
    // segments step out of line.
    float getNextSample()
    {
        if (stage == Stage::Idle)
            return 0.0f;
        if (stage == Stage::Sustain)
        {
            if (std::abs(sustain - value) < 1.0e-6f)
                value = sustain;
            else
                value += (sustain - value) * sustainGlide;
            return value;
        }
        return stepSegment();
    }
    void reset();

    Stage getStage() const noexcept { return stage; }
    float getValue() const noexcept { return value; }

    // Overshoot targets of the exponential segments for a curve value.
    static float attackRatio(float c);
    static float decayReleaseRatio(float c);

    Stage stage = Stage::Idle;
    double sampleRate = 44100.0;
    float value = 0.0f;
    float attack = 0.01f;
    float decay = 0.3f;
    float sustain = 0.8f;
    float release = 0.3f;
    bool cycle = false;
    float curve = 0.0f;
    bool smoothAttack = false;
    float smoothStart = 0.0f;
    std::int32_t smoothLength = 1;
    std::int32_t smoothRemaining = 0;
    float attackCoefficient = 0.0f;
    float attackBase = 0.0f;
    float decayCoefficient = 0.0f;
    float decayBase = 0.0f;
    float releaseCoefficient = 0.0f;
    float releaseBase = 0.0f;
    float sustainGlide = 0.005f;

private:
    float stepSegment();
    float segmentCoefficient(float time, float ratio) const;
    void computeAttack();
    void computeDecay();
    void computeRelease();
    void startSmoothAttack();
    void endAttack();
};
