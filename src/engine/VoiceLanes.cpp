// Highway compiles this file once per instruction set; the voice looks up
// the best one once per block.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/VoiceLanes.cpp"
#include <hwy/foreach_target.h>

#include "dsp/Random.h"
#include "dsp/SimdLanes-inl.h"
#include "engine/VoiceLanes.h"

#include <hwy/highway.h>

#include <cstdint>

// Shared by every target; defined on the first pass only.
#ifndef OSMERIN_VOICE_LANES_SHARED
#define OSMERIN_VOICE_LANES_SHARED
namespace osmerin::voicelanes
{
// Pole and input gain of the pink filter's sections p0..p5; the spare lanes
// keep 0.
alignas(32) constexpr float kPinkPoles[8] { 0.99886f, 0.99332f, 0.969f, 0.8665f, 0.55f, -0.7616f, 0.0f, 0.0f };
// p5's input enters with a minus sign: adding the negated product rounds as
// subtracting it.
alignas(32) constexpr float kPinkGains[8] { 0.0555179f, 0.0750759f, 0.153852f, 0.3104856f,
                                            0.5329522f, -0.016898f, 0.0f, 0.0f };
} // namespace osmerin::voicelanes
#endif

HWY_BEFORE_NAMESPACE();
namespace osmerin::voicelanes::HWY_NAMESPACE
{
using Pair = osmerin::simd::HWY_NAMESPACE::Lanes<2>;

// One step of a decimator stage for both channels: all five outputs from the
// old states, then the ten new states, each in the scalar form's order.
HWY_INLINE Pair stepDecimator(Pair (&s)[kDecimatorStates], const Pair& x)
{
    const Pair gx = Pair::broadcast(kDecimatorG) * x;
    const Pair y1 = gx + s[0];
    const Pair y2 = y1 + s[1];
    const Pair y3 = y2 + s[2];
    const Pair y4 = y3 + s[3];
    const Pair y5 = y4 + s[4];

    const Pair n0 = s[5] + Pair::broadcast(kDecimatorC1) * y1 + Pair::broadcast(kDecimatorC1x) * x;
    const Pair n1 = s[6] + y1 + Pair::broadcast(kDecimatorC2) * y2;
    const Pair n6 = Pair::broadcast(kDecimatorD2) * y2;
    const Pair n2 = s[7] + Pair::broadcast(kDecimatorB3) * y2 + Pair::broadcast(kDecimatorC3) * y3;
    const Pair n7 = y2 - Pair::broadcast(kDecimatorD3) * y3;
    const Pair n3 = s[8] + Pair::broadcast(kDecimatorB4) * y3 + Pair::broadcast(kDecimatorC4) * y4;
    const Pair n8 = y3 - Pair::broadcast(kDecimatorD4) * y4;
    const Pair n4 = s[9] + Pair::broadcast(kDecimatorB5) * y4 + Pair::broadcast(kDecimatorC5) * y5;
    const Pair n9 = y4 - Pair::broadcast(kDecimatorD5) * y5;

    s[0] = n0;
    s[1] = n1;
    s[2] = n2;
    s[3] = n3;
    s[4] = n4;
    s[5] = gx;
    s[6] = n6;
    s[7] = n7;
    s[8] = n8;
    s[9] = n9;
    return y5;
}

void decimateLanes(State& state, const float* left, const float* right, float* out)
{
    Pair first[kDecimatorStates];
    Pair second[kDecimatorStates];
    for (int k = 0; k < kDecimatorStates; ++k)
    {
        first[k] = Pair::load(state.decimator[0][k]);
        second[k] = Pair::load(state.decimator[1][k]);
    }

    // Stage 0's outputs of sub-samples 0 and 2 and stage 1's first output
    // are not used, but their steps move the states.
    stepDecimator(first, Pair::alternating(left[0], right[0]));
    const Pair a1 = stepDecimator(first, Pair::alternating(left[1], right[1]));
    stepDecimator(first, Pair::alternating(left[2], right[2]));
    const Pair a3 = stepDecimator(first, Pair::alternating(left[3], right[3]));
    stepDecimator(second, a1);
    stepDecimator(second, a3).store(out);

    for (int k = 0; k < kDecimatorStates; ++k)
    {
        first[k].store(state.decimator[0][k]);
        second[k].store(state.decimator[1][k]);
    }
}

void advanceCyclePhasesLanes(float* phases, const float* increments, int samples)
{
    using Phases = osmerin::simd::HWY_NAMESPACE::Lanes<kRestingLfoLanes>;
    const Phases one = Phases::broadcast(1.0f);
    const Phases increment = Phases::load(increments);
    Phases p = Phases::load(phases);
    for (int i = 0; i < samples; ++i)
    {
        p += increment;
        const auto wrapped = p >= one;
        if (wrapped.any())
            p = select(wrapped, p - floor(p), p);
    }
    p.store(phases);
}

#if HWY_TARGET == HWY_SCALAR
// Without vectors: one draw through the pink filter, section by section.
HWY_INLINE float drawNoise(std::uint32_t& generator, float* HWY_RESTRICT p, float& held)
{
    const float w = osmerin::random::signedUnit(osmerin::random::xorshift32(generator));
    for (int k = 0; k < 6; ++k)
        p[k] = kPinkPoles[k] * p[k] + kPinkGains[k] * w;
    const float pink = p[0] + p[1] + p[2] + p[3] + p[4] + p[5] + held + 0.5362f * w;
    held = 0.115926f * w;
    return 0.377f * (0.12f * pink + 0.64f * w);
}

void addNoiseFloorLanes(State& state, float level, float* left, float* right)
{
    std::uint32_t generator = state.noise;
    for (int k = 0; k < kSubSamples; ++k)
    {
        const float a = drawNoise(generator, state.pink, state.pinkHeld);
        const float b = drawNoise(generator, state.pink, state.pinkHeld);
        left[k] += level * a;
        right[k] += level * b;
    }
    state.noise = generator;
}
#else
namespace hn = hwy::HWY_NAMESPACE;
using D4 = hn::CappedTag<float, 4>;
using V4 = hn::Vec<D4>;

// Four draws w (the lanes of white) through the pink filter, whose sections
// p0..p3 are the lanes of low and p4, p5 the first two of high; returns the
// four pink sums. Each draw's sections step side by side; the four rows of
// section values are then transposed, so that the sums, which must add
// p0 to p6 in order, run across the draws instead.
HWY_INLINE V4 pinkSums(const V4 (&draws)[4], V4& low, V4& high, V4& held, const V4 white)
{
    const D4 d;
    const V4 lowPoles = hn::Load(d, kPinkPoles);
    const V4 highPoles = hn::Load(d, kPinkPoles + 4);
    const V4 lowGains = hn::Load(d, kPinkGains);
    const V4 highGains = hn::Load(d, kPinkGains + 4);
    V4 lowRows[4];
    V4 highRows[4];
    for (int j = 0; j < 4; ++j)
    {
        low = hn::Add(hn::Mul(lowPoles, low), hn::Mul(lowGains, draws[j]));
        high = hn::Add(hn::Mul(highPoles, high), hn::Mul(highGains, draws[j]));
        lowRows[j] = low;
        highRows[j] = high;
    }

    const V4 t0 = hn::InterleaveLower(d, lowRows[0], lowRows[1]);
    const V4 t1 = hn::InterleaveLower(d, lowRows[2], lowRows[3]);
    const V4 t2 = hn::InterleaveUpper(d, lowRows[0], lowRows[1]);
    const V4 t3 = hn::InterleaveUpper(d, lowRows[2], lowRows[3]);
    const V4 u0 = hn::InterleaveLower(d, highRows[0], highRows[1]);
    const V4 u1 = hn::InterleaveLower(d, highRows[2], highRows[3]);
    const V4 p0 = hn::ConcatLowerLower(d, t1, t0);
    const V4 p1 = hn::ConcatUpperUpper(d, t1, t0);
    const V4 p2 = hn::ConcatLowerLower(d, t3, t2);
    const V4 p3 = hn::ConcatUpperUpper(d, t3, t2);
    const V4 p4 = hn::ConcatLowerLower(d, u1, u0);
    const V4 p5 = hn::ConcatUpperUpper(d, u1, u0);

    // p6 of each draw is the previous draw's share.
    const V4 shares = hn::Mul(hn::Set(d, 0.115926f), white);
    const V4 p6 = hn::CombineShiftRightBytes<12>(d, shares, held);
    held = shares;

    V4 sum = hn::Add(p0, p1);
    sum = hn::Add(sum, p2);
    sum = hn::Add(sum, p3);
    sum = hn::Add(sum, p4);
    sum = hn::Add(sum, p5);
    sum = hn::Add(sum, p6);
    return hn::Add(sum, hn::Mul(hn::Set(d, 0.5362f), white));
}

// Four draws of the generator, each alone in all lanes, and side by side.
HWY_INLINE V4 drawWhite(std::uint32_t& generator, V4 (&draws)[4])
{
    const D4 d;
    for (auto& w : draws)
        w = hn::Set(d, osmerin::random::signedUnit(osmerin::random::xorshift32(generator)));
    return hn::ConcatLowerLower(d, hn::InterleaveLower(d, draws[2], draws[3]), hn::InterleaveLower(d, draws[0], draws[1]));
}

HWY_INLINE V4 noiseFrom(const V4 pink, const V4 white, const V4 level)
{
    const D4 d;
    const V4 n = hn::Mul(hn::Set(d, 0.377f), hn::Add(hn::Mul(hn::Set(d, 0.12f), pink), hn::Mul(hn::Set(d, 0.64f), white)));
    return hn::Mul(level, n);
}

// Eight draws, two per sub-sample (left, then right), in two groups of four.
void addNoiseFloorLanes(State& state, float level, float* left, float* right)
{
    const D4 d;
    V4 low = hn::Load(d, state.pink);
    V4 high = hn::Load(d, state.pink + 4);
    V4 held = hn::Set(d, state.pinkHeld);
    std::uint32_t generator = state.noise;
    const V4 gain = hn::Set(d, level);

    V4 draws[4];
    V4 white = drawWhite(generator, draws);
    const V4 first = noiseFrom(pinkSums(draws, low, high, held, white), white, gain);
    white = drawWhite(generator, draws);
    const V4 second = noiseFrom(pinkSums(draws, low, high, held, white), white, gain);

    // Draws 0, 2, 4, 6 go left, 1, 3, 5, 7 right.
    hn::StoreU(hn::Add(hn::LoadU(d, left), hn::ConcatEven(d, second, first)), d, left);
    hn::StoreU(hn::Add(hn::LoadU(d, right), hn::ConcatOdd(d, second, first)), d, right);

    hn::Store(low, d, state.pink);
    hn::Store(high, d, state.pink + 4);
    state.pinkHeld = hn::GetLane(hn::Reverse(d, held));
    state.noise = generator;
}
#endif
void ringModulateLanes(const float* carriers, const float* previous, float* rings)
{
    using Four = osmerin::simd::HWY_NAMESPACE::Lanes<kSubSamples>;
    const Four c = Four::load(carriers);
    const Four p = laggedInFours(c, Four::broadcast(*previous));
    // osmerin::tanhAntiderivativeStep, operation for operation.
    const Four d = c - p;
    const Four m = tanhLibm((c + p) * Four::broadcast(0.5f));
    const Four e = copysign(Four::broadcast(1.0e-5f), d);
    // Both ln cosh in one call of eight lanes: one vector where it holds eight.
    using Eight = osmerin::simd::HWY_NAMESPACE::Lanes<2 * kSubSamples>;
    alignas(32) float arguments[2 * kSubSamples];
    c.store(arguments);
    p.store(arguments + kSubSamples);
    lnCoshLibm(Eight::load(arguments)).store(arguments);
    const Four quotient = (m * e + (Four::load(arguments) - Four::load(arguments + kSubSamples))) / (d + e);
    const auto small = abs(d) < Four::broadcast(0.001f) && abs(d * m) < Four::broadcast(1.0e-7f);
    select(small, m, quotient).store(rings);
}
} // namespace osmerin::voicelanes::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::voicelanes
{
HWY_EXPORT(decimateLanes);
HWY_EXPORT(addNoiseFloorLanes);
HWY_EXPORT(advanceCyclePhasesLanes);
HWY_EXPORT(ringModulateLanes);

Kernels chosenKernels() noexcept
{
    // Until a first call has chosen the instruction set, the table holds the
    // chooser, which chooses and calls on; the next block looks again.
    return { &HWY_DYNAMIC_DISPATCH(decimateLanes), &HWY_DYNAMIC_DISPATCH(addNoiseFloorLanes),
             &HWY_DYNAMIC_DISPATCH(advanceCyclePhasesLanes), &HWY_DYNAMIC_DISPATCH(ringModulateLanes) };
}
} // namespace osmerin::voicelanes
#endif
