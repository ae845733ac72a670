#pragma once

#include <cstdint>

// Envelope generator of a voice (ADSR or function generator).
class OsmerinEnvelope
{
public:
    enum class Stage : std::int32_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };

    Stage getStage() const noexcept { return stage; }

private:
    Stage stage = Stage::Idle;
};
