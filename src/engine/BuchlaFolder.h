#pragma once

#include <array>

// Five-cell folding circuit with second-order antiderivative anti-aliasing:
// the transfer 5x + sum of w_i * f_i(x), each cell f_i dead inside its
// threshold and linear beyond it. Used by the voice wavefolders and to build
// the "Wavefolded" wavetable.
class BuchlaFolder
{
public:
    static constexpr int kCells = 5;

    static constexpr std::array<float, kCells> thresholds { 0.6f, 2.994f, 5.46f, 1.8f, 4.08f };
    static constexpr std::array<float, kCells> slopes { 0.8333f, 0.3768f, 0.2829f, 0.5743f, 0.2673f };
    static constexpr std::array<float, kCells> offsets { 0.5f, 1.1281f, 1.5446f, 1.0338f, 1.0907f };
    static constexpr std::array<float, kCells> C1v { 0.150006f, 1.688707f, 4.2166653f, 0.930474f, 2.2252645f };
    static constexpr std::array<float, kCells> C2v { -0.0300024f, -1.685271f, -7.674162f, -0.5583168f, -3.0266817f };
    static constexpr std::array<float, kCells> weights { -12.0f, -27.777f, -21.428f, 17.647f, 36.363f };

    float process(float x);
    void reset();

    // First-order quotient of the cell's second antiderivative between prev and x.
    float calcD(float x, float prev, int cell) const;

    // The cell's curve and its first and second antiderivatives.
    static float cellCurve(float x, int cell);
    static float cellAntiderivative1(float x, int cell);
    static float cellAntiderivative2(float x, int cell);

    // The folder's transfer applied directly, without anti-aliasing.
    static float transfer(float x);

    // Below this step, relative to the inputs' magnitude, the quotients divide
    // rounding noise of the second antiderivative by a tiny step (near waveform
    // peaks the two-sample step falls to 1e-6 at 4x); the stages then take the
    // midpoint values instead. Above it the rounding error stays near 1 %.
    static constexpr float kSmallStep = 0.01f;

    // Each cell's previous input and the one before it.
    std::array<float, kCells> previousInput {};
    std::array<float, kCells> inputBeforePrevious {};

    // calcD(previous input, the one before) of each cell when
    // previousQuotientValid: the last step's D1, which is this step's D0.
    std::array<float, kCells> previousQuotient {};
    bool previousQuotientValid = false;
};
