#pragma once

#include <array>
#include <cstddef>

// Process-wide minimum-phase band-limited step (BLEP) and ramp (BLAMP)
// residuals, 64 samples long at 64 points per sample.  Built once, on first
// use, and read-only afterwards.
class MinBlepTable
{
public:
    static constexpr int kPointsPerSample = 64;
    static constexpr int kSamples = 64;
    static constexpr int kPoints = kPointsPerSample * kSamples + 1;

    // Inline, so the per-sample reads cost a guard check rather than a call.
    static const MinBlepTable& instance()
    {
        static const MinBlepTable table;
        return table;
    }

    std::array<float, kPoints> blepResidual {};
    std::array<float, kPoints> blampResidual {};

    // The BLAMP residual is the plain running sum of the BLEP residual, so a
    // corner whose slope changes by one output unit per sample is corrected by
    // blampResidual / kPointsPerSample.  It starts at +rampDelay, not 0: the
    // band-limited ramp settles rampDelay samples (the response's centroid)
    // behind the ideal one, and the residual is shifted to end at 0.  A model
    // that plays its drawing rampDelay samples late meets these corrections
    // without a step at the corner.
    float rampDelay = 0.0f;

    // Adds the band-limiting correction of one discontinuity into a 64-cell
    // ring from ringPosition on: step times the BLEP residual plus corner
    // times the BLAMP residual / kPointsPerSample, each at j + fraction samples
    // after the discontinuity (fraction in [0, 1]), j = 0..63.  A model that
    // plays its drawing `lead` whole samples late adds to the first `lead`
    // cells the part of the ideal step (1) and ramp (elapsed − rampDelay) that
    // its late drawing does not show yet.  Vectorised, and equal to the
    // scalar loop bit for bit.
    void addStepAndCorner(float* ring, int ringPosition, float step, float corner, float fraction, int lead) const;

private:
    MinBlepTable();
};

// Adds one table correction into a 64-cell ring: height times the residual
// at j + fraction samples after the discontinuity, for j = 0..63.
inline void addTableCorrection(float* ring, int ringPosition, const std::array<float, MinBlepTable::kPoints>& table,
                               float height, float fraction)
{
    constexpr int kLast = MinBlepTable::kPoints - 2;
    for (int j = 0; j < MinBlepTable::kSamples; ++j)
    {
        const float u = (static_cast<float>(j) + fraction) * static_cast<float>(MinBlepTable::kPointsPerSample);
        int i = static_cast<int>(u);
        i = i >= kLast ? kLast : (i <= 0 ? 0 : i);
        const float t = u - static_cast<float>(static_cast<int>(u));
        const float value = table[static_cast<std::size_t>(i)] + (table[static_cast<std::size_t>(i) + 1] - table[static_cast<std::size_t>(i)]) * t;
        ring[(ringPosition + j) & (MinBlepTable::kSamples - 1)] += height * value;
    }
}
