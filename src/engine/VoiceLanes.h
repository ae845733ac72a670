#pragma once

#include <cstdint>

// Host-rate stages of a voice in SIMD lanes: the 4:1 output decimator with
// the left and right channel side by side, the noise floor with the pink
// filter's six one-pole sections side by side, and the phase steps of the
// resting LFOs side by side. Each computes exactly
// what the scalar form does, in the same order of operations.
//
// Their state is a working copy of the voice's own fields (decimatorStages,
// noiseState, pinkState) in the layout the lanes want: the voice takes it at
// the start of a block and hands it back at the end, so between blocks the
// voice's fields are the state.
namespace osmerin::voicelanes
{

inline constexpr int kSubSamples = 4;
inline constexpr int kDecimatorStates = 10;
inline constexpr int kRestingLfoLanes = 8;

// The decimator's ninth-order elliptic low-pass: input scaling g, then five
// transposed direct-form sections (single precision).
inline constexpr float kDecimatorG = 0.00726591609f;
inline constexpr float kDecimatorC1 = 0.503844142f;
inline constexpr float kDecimatorC1x = 0.0108466409f;
inline constexpr float kDecimatorC2 = 0.845651686f;
inline constexpr float kDecimatorD2 = -0.381245881f;
inline constexpr float kDecimatorB3 = 0.773308814f;
inline constexpr float kDecimatorC3 = 0.544490695f;
inline constexpr float kDecimatorD3 = 0.622750998f;
inline constexpr float kDecimatorB4 = 0.369839132f;
inline constexpr float kDecimatorC4 = 0.322750807f;
inline constexpr float kDecimatorD4 = 0.816600502f;
inline constexpr float kDecimatorB5 = 0.210383579f;
inline constexpr float kDecimatorC5 = 0.223252803f;
inline constexpr float kDecimatorD5 = 0.94589752f;

struct State
{
    // [stage][state s0..s9][channel]
    alignas(16) float decimator[2][kDecimatorStates][2] {};
    // p0..p5 in lanes 0..5; lanes 6 and 7 stay 0.
    alignas(32) float pink[8] {};
    // p6, the last draw's share, which the sum reads before it is replaced.
    float pinkHeld = 0.0f;
    std::uint32_t noise = 1;
};

// The two stages for the instruction set the processor runs best (or the
// one a test has chosen). Looked up once per block, not once per call.
struct Kernels
{
    // Stage 0 steps on the four sub-samples of each channel, stage 1 on the
    // second and the fourth of stage 0's outputs; out[c] is stage 1's second
    // output of channel c.
    void (*decimate)(State& state, const float* left, const float* right, float* out) = nullptr;
    // Two xorshift draws per sub-sample, left then right, through the one
    // pink filter; level times each noise value is added to its channel.
    void (*addNoiseFloor)(State& state, float level, float* left, float* right) = nullptr;
    // kRestingLfoLanes free-running LFO phases stepped the given number of
    // samples, each by its increment and wrapped by its whole part at 1, as
    // one OsmerinLFO::advancePhase step in Cycle mode does; a lane with
    // phase and increment 0 stays 0.
    void (*advanceCyclePhases)(float* phases, const float* increments, int samples) = nullptr;
    // The ring modulator's antiderivative tanh on one slot's four carriers,
    // the first step from *previous: osmerin::tanhAntiderivativeStep four times.
    void (*ringModulate)(const float* carriers, const float* previous, float* rings) = nullptr;
};

Kernels chosenKernels() noexcept;

} // namespace osmerin::voicelanes
