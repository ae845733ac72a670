// The partial loops run in SIMD lanes: Highway compiles this file once per
// instruction set and the class dispatches to the best one at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "oscillators/AdditiveOscillator.cpp"
#include <hwy/foreach_target.h>

#include "dsp/Antiderivative.h"
#include "dsp/Random.h"
#include "dsp/SimdLanes-inl.h"
#include "oscillators/AdditiveOscillator.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

// Shared by every target; defined on the first pass only.
#ifndef OSMERIN_ADDITIVE_OSCILLATOR_SHARED
#define OSMERIN_ADDITIVE_OSCILLATOR_SHARED
namespace osmerin::additive
{
constexpr int kPartials = AdditiveOscillator::kNumPartials;
constexpr int kTargetInterval = 16;
constexpr float kSilentAmplitude = 1e-8f;
constexpr float kNegligibleAmplitude = 1e-20f;
constexpr float kUnsignedScale = 4.656612873077393e-10f; // 2^-31
constexpr float kDriftDepth = 0.005f;
constexpr float kFlutterDepth = 0.3f * 0.0345f;
constexpr float kJitterDepth = 1.59e-4f;

// Wraps a partial phase once into [0, 1).  A partial far above the band can
// step by more than a cycle; it is silent, but its phase must stay a valid
// table position, and a value that is not finite restarts.
inline float wrapOnce(float p)
{
    if (! std::isfinite(p))
        return 0.0f;
    if (p >= 1.0f)
        p -= 1.0f;
    if (p < 0.0f)
        p += 1.0f;
    if (! (p >= 0.0f && p < 1.0f))
        p -= std::floor(p);
    return p >= 0.0f && p < 1.0f ? p : 0.0f;
}

// The window, tilt and stretch tables, after one of their parameters changed.
inline void recomputeShapeTables(AdditiveOscillator& o)
{
    const float w = std::max(0.15f, o.width * 0.5f);
    for (int i = 0; i < kPartials; ++i)
    {
        const auto k = static_cast<size_t>(i);
        const float n = static_cast<float>(i + 1);
        const float d = n - o.center;
        const float sigma = d < 0.0f ? 1.3f * w : 0.85f * w;
        o.window[k] = std::exp(-(d * d) / (2.0f * sigma * sigma));
        o.log2Index[k] = std::log2(n);
        o.tiltGain[k] = std::abs(o.tilt) > 1e-6f ? std::pow(10.0f, 6.0f * o.tilt * std::log2(n) / 5.0f / 20.0f) : 1.0f;
        o.stretchFactor[k] = 1.0f + static_cast<float>(i) * o.stretch * 0.001f;
    }
    o.amplitudesDirty = false;
    o.wobbleGainsStale = true;
    o.incrementFrequency = std::numeric_limits<float>::quiet_NaN();
}

inline void recomputeWobbleGains(AdditiveOscillator& o)
{
    for (size_t k = 0; k < kPartials; ++k)
        o.wobbleGain[k] = std::abs(o.wobble) > 1e-6f ? std::pow(10.0f, o.wobble * o.log2Index[k] / 5.0f / 20.0f) : 1.0f;
    o.wobbleGainSource = o.wobble;
    o.wobbleGainsStale = false;
}

constexpr float kClipKnee = 0.6534f;
constexpr float kClipRange = 0.3466f;

inline float clipAntiderivative(float u)
{
    const float magnitude = std::abs(u);
    if (magnitude <= kClipKnee)
        return 0.5f * u * u;
    const float a = magnitude - kClipKnee;
    const float v = a / kClipRange;
    return kClipKnee * a + 0.21346578f + 0.12013156f * osmerin::lnCosh(v);
}

// Partial numbers 1..32 and their square roots, as floats.
struct PartialConstants
{
    alignas(64) float number[kPartials];
    alignas(64) float squareRoot[kPartials];
    PartialConstants()
    {
        for (int i = 0; i < kPartials; ++i)
        {
            number[i] = static_cast<float>(i + 1);
            squareRoot[i] = std::sqrt(static_cast<float>(i + 1));
        }
    }
};
inline const PartialConstants kConstants;

// The sine table with its first entry repeated after the last, so that an
// entry and its successor (mod 4096) are neighbours for pair reads.
inline const float* wrappedSineTable()
{
    static const auto table = [] {
        std::array<float, 4097> t {};
        const auto& sine = getSineTable();
        std::copy(sine.begin(), sine.end(), t.begin());
        t[4096] = sine[0];
        return t;
    }();
    return table.data();
}
} // namespace osmerin::additive
#endif

HWY_BEFORE_NAMESPACE();
namespace osmerin::additive::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using L = osmerin::simd::HWY_NAMESPACE::Lanes<16>;
using U = osmerin::simd::HWY_NAMESPACE::UintLanes<16>;
constexpr size_t kBlock = 16;

// A phase that wrapped by at most one cycle; anything else is left for
// wrapOnce.
template <class V>
HWY_INLINE V wrapOnceFast(V p)
{
    const V zero = V::broadcast(0.0f);
    const V one = V::broadcast(1.0f);
    p -= select(p >= one, one, zero);
    return p + select(p < zero, one, zero);
}

// wrapOnceFast's result with a shorter dependency chain: each step picks
// between the two sums, adding +0 where wrapOnceFast adds a selected 0.
template <class V>
HWY_INLINE V wrapOnceFastByBlends(V p)
{
    const V zero = V::broadcast(0.0f);
    const V one = V::broadcast(1.0f);
    p = select(p >= one, p - one, p - zero);
    return select(p < zero, p + one, p + zero);
}

template <class V>
HWY_INLINE bool allInUnitRange(const V& p)
{
    return (p >= V::broadcast(0.0f) && p < V::broadcast(1.0f)).all();
}

// The unsigned reading of a drawn state: uint32 × 2^-31 − 1.
template <size_t N>
HWY_INLINE osmerin::simd::HWY_NAMESPACE::Lanes<N> unsignedUnit(const osmerin::simd::HWY_NAMESPACE::UintLanes<N>& state)
{
    using V = osmerin::simd::HWY_NAMESPACE::Lanes<N>;
    return state.toFloat() * V::broadcast(kUnsignedScale) - V::broadcast(1.0f);
}

// Targets and ramp steps of every partial for the frequency f.
void updateTargets(AdditiveOscillator& o, float f)
{
    if (o.amplitudesDirty)
        recomputeShapeTables(o);
    if (! (o.wobble == o.wobbleGainSource) || o.wobbleGainsStale)
        recomputeWobbleGains(o);

    const float fs = static_cast<float>(o.sampleRate);
    const float hostNyquist = fs / 8.0f;
    const float fadeStart = 0.85f * hostNyquist;
    const float fadeWidth = 0.15f * hostNyquist;
    const L zero = L::broadcast(0.0f);
    alignas(64) float power[kPartials];
    for (size_t j = 0; j < kPartials; j += kBlock)
    {
        const L fn = L::load(&kConstants.number[j]) * L::broadcast(f) * L::load(&o.stretchFactor[j]);
        // A partial frequency that is not finite counts as above the band.
        const auto counted = fn < L::broadcast(fs * 0.5f);
        L a = L::load(&o.window[j]) * L::load(&o.tiltGain[j]) * L::load(&o.wobbleGain[j]);
        // Far outside the window a partial would ramp through denormal
        // values; it is silent either way.
        a = select(a < L::broadcast(kNegligibleAmplitude), zero, a);
        select(counted, a * a, zero).store(&power[j]);

        const auto belowHostNyquist = counted && fn < L::broadcast(hostNyquist);
        const auto fading = belowHostNyquist && fn > L::broadcast(fadeStart);
        L target = select(belowHostNyquist && ! fading, a, zero);
        if (fading.any())
        {
            // The fade's cosine is the library's, bit for bit; its argument
            // lies in [0, pi] (elsewhere 0).
            const L angle = (fn - L::broadcast(fadeStart)) / L::broadcast(fadeWidth) * L::broadcast(std::numbers::pi_v<float>);
            const L fade = cosLibm(select(fading, angle, zero)) + L::broadcast(1.0f);
            target = select(fading, a * fade * L::broadcast(0.5f), target);
        }
        target.store(&o.targetAmplitude[j]);
        ((target - L::load(&o.amplitude[j])) / L::broadcast(static_cast<float>(kTargetInterval))).store(&o.amplitudeStep[j]);
    }
    // Summed in partial order, as the normaliser always was.
    float sum = 0.0f;
    for (float p : power)
        sum += p;
    o.normaliser = std::max(1e-6f, std::sqrt(sum));
}

// Refreshes the partial increments for f and advances every partial phase by
// one sample, with drift.
void advancePartials(AdditiveOscillator& o, float f)
{
    if (! (f == o.incrementFrequency))
    {
        const L frequency = L::broadcast(f);
        const L fs = L::broadcast(static_cast<float>(o.sampleRate));
        for (size_t j = 0; j < kPartials; j += kBlock)
            (L::load(&kConstants.number[j]) * frequency * L::load(&o.stretchFactor[j]) / fs).store(&o.partialIncrement[j]);
        o.incrementFrequency = f;
    }
    bool inRange = true;
    for (size_t j = 0; j < kPartials; j += kBlock)
    {
        L p = L::load(&o.partialPhase[j]);
        const L increment = L::load(&o.partialIncrement[j]);
        if (o.prepared)
        {
            const U state = U::load(&o.driftNoiseState[j]).xorshift32();
            state.store(&o.driftNoiseState[j]);
            L drift = L::load(&o.driftValue[j]);
            drift += L::load(&o.driftCoefficient[j]) * (unsignedUnit(state) - drift);
            drift.store(&o.driftValue[j]);
            p = p + (increment + L::load(&AdditiveOscillator::kDriftScale[j]) * (drift * L::broadcast(kDriftDepth)));
        }
        else
        {
            p = p + increment;
        }
        p = wrapOnceFast(p);
        p.store(&o.partialPhase[j]);
        inRange = inRange && allInUnitRange(p);
    }
    if (! inRange)
        for (auto& p : o.partialPhase)
            if (! (p >= 0.0f && p < 1.0f))
                p = wrapOnce(p);
}

// The per-cycle phase jitter, after the main phase wrapped.
void jitterPartialPhases(AdditiveOscillator& o)
{
    alignas(64) float draw[kPartials];
    for (float& r : draw)
        r = osmerin::random::signedDraw(o.cycleJitterState);
    for (size_t j = 0; j < kPartials; j += kBlock)
    {
        const L p = L::load(&o.partialPhase[j]) + L::load(&draw[j]) * L::load(&kConstants.squareRoot[j]) * L::broadcast(kJitterDepth);
        // A single step of at most one cycle either way is wrapOnce's common
        // case; everything else takes wrapOnce itself.
        const L zero = L::broadcast(0.0f);
        const L one = L::broadcast(1.0f);
        L q = select(p >= one, p - one, p);
        q = select(q < zero, q + one, q);
        if ((isFinite(p) && q >= zero && q < one).all())
        {
            q.store(&o.partialPhase[j]);
        }
        else
        {
            alignas(32) float lanes[kBlock];
            p.store(lanes);
            for (size_t i = 0; i < kBlock; ++i)
                o.partialPhase[j + i] = wrapOnce(lanes[i]);
        }
    }
}

// The amplitude ramps and the product of every partial for one sample, with
// its flutter step; a silent partial gives 0.
void partialTerms(AdditiveOscillator& o, float* HWY_RESTRICT term)
{
    const float* sine = wrappedSineTable();
    const U tableMask = U::broadcast(4095u);
    for (size_t j = 0; j < kPartials; j += kBlock)
    {
        const L amplitude = L::load(&o.amplitude[j]) + L::load(&o.amplitudeStep[j]);
        amplitude.store(&o.amplitude[j]);
        // A partial below this level is skipped, flutter step included; so
        // is a block of them, table reads included.
        const auto sounding = ! (amplitude < L::broadcast(kSilentAmplitude));
        if (! sounding.any())
        {
            L::broadcast(0.0f).store(&term[j]);
            continue;
        }

        const L x = L::load(&o.partialPhase[j]) * L::broadcast(4096.0f);
        const U index = U::truncate(x);
        const L t = x - index.toFloatSigned();
        // Entries k and k + 1, both mod 4096.
        L a;
        L b;
        (index & tableMask).gatherPairs(sine, a, b);
        L m = L::broadcast(1.0f);
        if (o.prepared)
        {
            const U state = U::load(&o.flutter.state[j]);
            const U stepped = state.xorshift32();
            const L value = L::load(&o.flutter.value[j]);
            const L stepValue = value + L::load(&o.flutter.coefficient[j]) * (unsignedUnit(stepped) - value);
            select(sounding, stepped, state).store(&o.flutter.state[j]);
            select(sounding, stepValue, value).store(&o.flutter.value[j]);
            m = L::broadcast(1.0f) + L::broadcast(kFlutterDepth) * stepValue;
        }
        select(sounding, amplitude * (a + (b - a) * t) * m, L::broadcast(0.0f)).store(&term[j]);
    }
}

// Steps 2 to 7 of kCount successive samples whose main phase has already
// advanced (the partials never read it): the targets every 16 samples, the
// amplitude ramps, the sums of the partials divided by the normaliser (into
// x), the per-cycle jitter and wobble, and the partial phase advance.
template <int kCount>
HWY_INLINE void renderPartials(AdditiveOscillator& o, const float* f, const bool* sampleWrapped, float* x)
{
    alignas(64) float term[kCount][kPartials];
    float normaliser[kCount];
    for (int i = 0; i < kCount; ++i)
    {
        if (o.updateCounter == 0 || o.firstUpdate)
        {
            updateTargets(o, f[i]);
            o.firstUpdate = false;
        }
        o.updateCounter = (o.updateCounter + 1) % kTargetInterval;
        partialTerms(o, term[i]);
        normaliser[i] = o.normaliser;
        if (sampleWrapped[i])
        {
            jitterPartialPhases(o);
            o.wobble = o.wobbleNoise.nextSample() * 0.5f;
        }
        advancePartials(o, f[i]);
    }
    // Each sum runs in partial order: the clip's quotient would magnify any
    // other rounding.  The samples' sums interleave.
    float sum[kCount];
    for (float& v : sum)
        v = 0.0f;
    for (size_t k = 0; k < kPartials; ++k)
        for (int i = 0; i < kCount; ++i)
            sum[i] += term[i][k];
    for (int i = 0; i < kCount; ++i)
        x[i] = sum[i] / normaliser[i];
}

// The lanes' bits as unsigned integers.
template <size_t N>
HWY_INLINE osmerin::simd::HWY_NAMESPACE::UintLanes<N> bitsOf(const osmerin::simd::HWY_NAMESPACE::Lanes<N>& x)
{
    using W = osmerin::simd::HWY_NAMESPACE::UintLanes<N>;
    W r;
    for (size_t p = 0; p < W::kParts; ++p)
        r.v[p] = hn::BitCast(typename W::D(), x.v[p]);
    return r;
}

#if HWY_TARGET != HWY_SCALAR
// The two floats from base[i] on as one 64-bit lane (a function, not a
// lambda, so that it takes the target's attributes with every compiler).
template <class D1>
HWY_INLINE hn::Vec<D1> pairAt(D1 d1, const std::uint8_t* HWY_RESTRICT base, std::uint32_t i)
{
    return hn::LoadU(d1, reinterpret_cast<const std::uint64_t*>(base + 4 * static_cast<size_t>(i)));
}
#endif

// gatherPairs' reads as single loads of the pairs, where a vector holds
// eight lanes: cheaper than two four-pair gathers where gathers are slow.
template <class V, class W>
HWY_INLINE void loadPairs(const float* HWY_RESTRICT base, const W& index, V& first, V& second)
{
#if HWY_TARGET == HWY_SCALAR
    index.gatherPairs(base, first, second);
#else
    if constexpr (V::kPerVector != 8)
    {
        index.gatherPairs(base, first, second);
    }
    else
    {
        using DF = typename V::D;
        const hn::Repartition<std::uint64_t, DF> d64;
        const hn::Half<decltype(d64)> d64h;
        const hn::CappedTag<std::uint64_t, 1> d1;
        alignas(32) std::uint32_t at[V::kParts * 8];
        index.store(at);
        const auto* pairs = reinterpret_cast<const std::uint8_t*>(base);
        for (size_t p = 0; p < V::kParts; ++p)
        {
            const size_t k = 8 * p;
            const auto q0 = hn::Combine(d64h, pairAt(d1, pairs, at[k + 1]), pairAt(d1, pairs, at[k + 0]));
            const auto q1 = hn::Combine(d64h, pairAt(d1, pairs, at[k + 3]), pairAt(d1, pairs, at[k + 2]));
            const auto q2 = hn::Combine(d64h, pairAt(d1, pairs, at[k + 5]), pairAt(d1, pairs, at[k + 4]));
            const auto q3 = hn::Combine(d64h, pairAt(d1, pairs, at[k + 7]), pairAt(d1, pairs, at[k + 6]));
            const auto low = hn::BitCast(DF(), hn::Combine(d64, q1, q0));
            const auto high = hn::BitCast(DF(), hn::Combine(d64, q3, q2));
            first.v[p] = hn::ConcatEven(DF(), high, low);
            second.v[p] = hn::ConcatOdd(DF(), high, low);
        }
    }
#endif
}

// sum += the terms of each partial in turn, the four samples' side by side.
template <class C, class S>
HWY_INLINE void addInPartialOrder(const C (&term)[4], S& sum)
{
#if HWY_TARGET != HWY_SCALAR
    if constexpr (C::kPerVector == 8 && S::kParts == 1)
    {
        // Transposed in registers, each 128-bit block on its own: partials
        // k and k + 4 come out in the two halves.
        using D = typename C::D;
        const D d;
        const hn::Repartition<double, D> dd;
        const hn::Half<D> dh;
        for (size_t part = 0; part < C::kParts; ++part)
        {
            const auto t0 = hn::BitCast(dd, hn::InterleaveLower(d, term[0].v[part], term[1].v[part]));
            const auto t1 = hn::BitCast(dd, hn::InterleaveLower(d, term[2].v[part], term[3].v[part]));
            const auto t2 = hn::BitCast(dd, hn::InterleaveUpper(d, term[0].v[part], term[1].v[part]));
            const auto t3 = hn::BitCast(dd, hn::InterleaveUpper(d, term[2].v[part], term[3].v[part]));
            const typename C::V partials[4] { hn::BitCast(d, hn::InterleaveLower(dd, t0, t1)),
                                              hn::BitCast(d, hn::InterleaveUpper(dd, t0, t1)),
                                              hn::BitCast(d, hn::InterleaveLower(dd, t2, t3)),
                                              hn::BitCast(d, hn::InterleaveUpper(dd, t2, t3)) };
            for (const auto& v : partials)
            {
                S x;
                x.v[0] = hn::LowerHalf(dh, v);
                sum += x;
            }
            for (const auto& v : partials)
            {
                S x;
                x.v[0] = hn::UpperHalf(dh, v);
                sum += x;
            }
        }
        return;
    }
#endif
    constexpr size_t kLanes = C::kParts * C::kPerVector;
    alignas(64) float interleaved[kLanes * 4];
    for (size_t part = 0; part < C::kParts; ++part)
        hn::StoreInterleaved4(term[0].v[part], term[1].v[part], term[2].v[part], term[3].v[part], typename C::D(),
                              interleaved + part * C::kPerVector * 4);
    for (size_t k = 0; k < kLanes; ++k)
        sum += S::load(interleaved + k * 4);
}

// The partial increments for f, as advancePartials computes them.
HWY_INLINE void computeIncrements(const AdditiveOscillator& o, float f, float* increment)
{
    const L frequency = L::broadcast(f);
    const L fs = L::broadcast(static_cast<float>(o.sampleRate));
    for (size_t j = 0; j < kPartials; j += kBlock)
        (L::load(&kConstants.number[j]) * frequency * L::load(&o.stretchFactor[j]) / fs).store(&increment[j]);
}

// renderPartials<4> with the loops turned round: each register of partials
// runs through the four samples with its state held, and the sums take the
// terms sample-interleaved.  The partials share nothing but the target
// update, which therefore must come first if at all; false, with nothing
// changed, for a group that does not qualify (or is unprepared).
HWY_INLINE bool renderFourByRegisters(AdditiveOscillator& o, const float* f, const bool* sampleWrapped, float* x)
{
    constexpr int kCount = AdditiveOscillator::kSubSamples;
    static_assert(kCount == 4, "the sums interleave four samples");
    using C = osmerin::simd::HWY_NAMESPACE::Lanes<16>;
    using CU = osmerin::simd::HWY_NAMESPACE::UintLanes<16>;
    using S = osmerin::simd::HWY_NAMESPACE::Lanes<kCount>;
    constexpr size_t kChunk = 16;
    // Counters 13 to 15 would update within the group.
    if (! o.prepared || o.updateCounter < 0 || o.updateCounter > kTargetInterval - kCount)
        return false;
    // Every phase in [0, 1), as the advances keep them: the table positions
    // then lie in [0, 4096).
    for (size_t j = 0; j < kPartials; j += kBlock)
        if (! allInUnitRange(L::load(&o.partialPhase[j])))
            return false;

    if (o.updateCounter == 0 || o.firstUpdate)
    {
        updateTargets(o, f[0]);
        o.firstUpdate = false;
    }
    o.updateCounter = (o.updateCounter + kCount) % kTargetInterval;

    // advancePartials' increment memo, followed through the four frequencies.
    alignas(64) float increments[kCount][kPartials];
    const float* increment[kCount];
    const float* current = o.partialIncrement.data();
    float currentFrequency = o.incrementFrequency;
    for (int i = 0; i < kCount; ++i)
    {
        if (! (f[i] == currentFrequency))
        {
            computeIncrements(o, f[i], increments[i]);
            current = increments[i];
            currentFrequency = f[i];
        }
        increment[i] = current;
    }

    // The jitter draws and the wobble of each wrap, in their order; the
    // wobble reaches only the next target update.
    alignas(64) float draws[kCount][kPartials];
    for (int i = 0; i < kCount; ++i)
        if (sampleWrapped[i])
        {
            for (float& r : draws[i])
                r = osmerin::random::signedDraw(o.cycleJitterState);
            o.wobble = o.wobbleNoise.nextSample() * 0.5f;
        }

    const float* sine = wrappedSineTable();
    const CU tableMask = CU::broadcast(4095u);
    const C zero = C::broadcast(0.0f);
    const C one = C::broadcast(1.0f);
    S sum = S::broadcast(0.0f);
    for (size_t j = 0; j < kPartials; j += kChunk)
    {
        C phase = C::load(&o.partialPhase[j]);
        C amplitude = C::load(&o.amplitude[j]);
        const C step = C::load(&o.amplitudeStep[j]);
        CU driftState = CU::load(&o.driftNoiseState[j]);
        C drift = C::load(&o.driftValue[j]);
        CU flutterState = CU::load(&o.flutter.state[j]);
        C flutter = C::load(&o.flutter.value[j]);
        C term[kCount];
        bool silent = true;
        for (int i = 0; i < kCount; ++i)
        {
            // partialTerms
            amplitude = amplitude + step;
            const auto sounding = ! (amplitude < C::broadcast(kSilentAmplitude));
            term[i] = zero;
            if (sounding.any())
            {
                silent = false;
                // On [0, 4096) the floor is the truncation's value (but for
                // the sign of a zero t, which meets a = +0 and vanishes), and
                // 2^23 above it holds it in the low bits.
                const C position = phase * C::broadcast(4096.0f);
                const C whole = floor(position);
                const C t = position - whole;
                const CU index = bitsOf(whole + C::broadcast(8388608.0f));
                C a;
                C b;
                loadPairs(sine, index & tableMask, a, b);
                const CU stepped = flutterState.xorshift32();
                const C stepValue = flutter + C::load(&o.flutter.coefficient[j]) * (unsignedUnit(stepped) - flutter);
                flutterState = select(sounding, stepped, flutterState);
                flutter = select(sounding, stepValue, flutter);
                const C m = one + C::broadcast(kFlutterDepth) * stepValue;
                term[i] = select(sounding, amplitude * (a + (b - a) * t) * m, zero);
            }

            // jitterPartialPhases
            if (sampleWrapped[i])
            {
                const C p = phase + C::load(&draws[i][j]) * C::load(&kConstants.squareRoot[j]) * C::broadcast(kJitterDepth);
                C q = select(p >= one, p - one, p);
                q = select(q < zero, q + one, q);
                if ((isFinite(p) && q >= zero && q < one).all())
                {
                    phase = q;
                }
                else
                {
                    alignas(32) float lanes[kChunk];
                    p.store(lanes);
                    for (float& v : lanes)
                        v = wrapOnce(v);
                    phase = C::load(lanes);
                }
            }

            // advancePartials
            driftState = driftState.xorshift32();
            drift += C::load(&o.driftCoefficient[j]) * (unsignedUnit(driftState) - drift);
            phase = phase
                    + (C::load(&increment[i][j]) + C::load(&AdditiveOscillator::kDriftScale[j]) * (drift * C::broadcast(kDriftDepth)));
            phase = wrapOnceFastByBlends(phase);
            if (! allInUnitRange(phase))
            {
                alignas(32) float lanes[kChunk];
                phase.store(lanes);
                for (float& v : lanes)
                    if (! (v >= 0.0f && v < 1.0f))
                        v = wrapOnce(v);
                phase = C::load(lanes);
            }
        }
        phase.store(&o.partialPhase[j]);
        amplitude.store(&o.amplitude[j]);
        driftState.store(&o.driftNoiseState[j]);
        drift.store(&o.driftValue[j]);
        flutterState.store(&o.flutter.state[j]);
        flutter.store(&o.flutter.value[j]);

        // A chunk silent throughout adds +0 to sums that are never -0.
        if (silent)
            continue;
        addInPartialOrder(term, sum);
    }
    // Copied only now: the first samples may have read the memo itself.
    if (current != o.partialIncrement.data())
    {
        std::copy(current, current + kPartials, o.partialIncrement.begin());
        o.incrementFrequency = currentFrequency;
    }
    (sum / S::broadcast(o.normaliser)).store(x);
    return true;
}

float renderOneSample(AdditiveOscillator& o, float f, bool sampleWrapped)
{
    float x;
    renderPartials<1>(o, &f, &sampleWrapped, &x);
    return x;
}

// The output clip of four successive samples x in lanes, into y: each the
// scalar clip's arithmetic (AdditiveOscillator::clipOutput), with the
// library's tanh and ln cosh bit for bit, for the quotient magnifies any
// other rounding.  Where no input or midpoint passes the knee, neither is
// evaluated.
HWY_INLINE void clipSubSamples(AdditiveOscillator& o, AdditiveOscillator::ClipAntiderivative& kept, const float* x,
                               float* y)
{
    using V = osmerin::simd::HWY_NAMESPACE::Lanes<AdditiveOscillator::kSubSamples>;
    const V knee = V::broadcast(kClipKnee);
    const V range = V::broadcast(kClipRange);
    const V half = V::broadcast(0.5f);
    const float last = o.lastClipInput;
    const V current = V::load(x);
    const V previous = laggedInFours(current, V::broadcast(last));
    const V difference = current - previous;
    const V middle = half * (current + previous);

    const V middleMagnitude = abs(middle);
    const auto middleInside = middleMagnitude <= knee;
    V clippedMiddle = middle;
    if (! middleInside.all())
        clippedMiddle = select(middleInside, middle, copysign(knee + range * tanhLibm((middleMagnitude - knee) / range), middle));
    o.lastClipInput = x[AdditiveOscillator::kSubSamples - 1];
    const auto midpoint = abs(difference) < V::broadcast(0.001f) && abs(difference * clippedMiddle) < V::broadcast(1e-7f);
    if (midpoint.all())
    {
        clippedMiddle.store(y);
        return;
    }

    const V magnitude = abs(current);
    const auto inside = magnitude <= knee;
    V antiderivative = half * current * current;
    if (! inside.all())
    {
        const V a = magnitude - knee;
        const V outside = knee * a + V::broadcast(0.21346578f) + V::broadcast(0.12013156f) * lnCoshLibm(a / range);
        antiderivative = select(inside, antiderivative, outside);
    }
    // The previous input's antiderivative is usually the one kept from the
    // last call; equal inputs give equal values.
    const float first = last == kept.input ? kept.value : clipAntiderivative(last);
    alignas(16) float lanes[AdditiveOscillator::kSubSamples];
    antiderivative.store(lanes);
    kept = { x[AdditiveOscillator::kSubSamples - 1], lanes[AdditiveOscillator::kSubSamples - 1] };
    const V before = laggedInFours(antiderivative, V::broadcast(first));
    const V epsilon = copysign(V::broadcast(1.0e-5f), difference);
    const V quotient = (clippedMiddle * epsilon + (antiderivative - before)) / (difference + epsilon);
    select(midpoint, clippedMiddle, quotient).store(y);
}

HWY_INLINE void clipOrClamp(AdditiveOscillator& o, AdditiveOscillator::ClipAntiderivative& kept, const float* x, float* y)
{
    if (AdditiveOscillator::diagLegacyOutputClamp)
    {
        for (int i = 0; i < AdditiveOscillator::kSubSamples; ++i)
            y[i] = std::clamp(x[i], -1.0f, 1.0f);
        return;
    }
    clipSubSamples(o, kept, x, y);
}

void renderSubSamples(AdditiveOscillator& o, const float* f, const bool* sampleWrapped, float* y,
                      AdditiveOscillator::ClipAntiderivative& kept)
{
    float x[AdditiveOscillator::kSubSamples];
    if (! renderFourByRegisters(o, f, sampleWrapped, x))
        renderPartials<AdditiveOscillator::kSubSamples>(o, f, sampleWrapped, x);
    clipOrClamp(o, kept, x, y);
}

void clipFour(AdditiveOscillator& o, const float* x, float* y, AdditiveOscillator::ClipAntiderivative& kept)
{
    clipOrClamp(o, kept, x, y);
}
} // namespace osmerin::additive::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cstdlib>

namespace osmerin::additive
{
HWY_EXPORT(updateTargets);
HWY_EXPORT(advancePartials);
HWY_EXPORT(renderOneSample);
HWY_EXPORT(renderSubSamples);
HWY_EXPORT(clipFour);

namespace
{
bool readLegacyClamp()
{
    const char* value = std::getenv("OSMERIN_ADDITIVE_LEGACY_CLAMP");
    return value != nullptr && value[0] == '1';
}
} // namespace
} // namespace osmerin::additive

const std::array<float, 4096>& getSineTable()
{
    static const std::array<float, 4096> instance = [] {
        std::array<float, 4096> t {};
        for (int i = 0; i < 4096; ++i)
            t[static_cast<size_t>(i)] = std::sin(static_cast<float>(i) * 2.0f * std::numbers::pi_v<float> / 4096.0f);
        return t;
    }();
    return instance;
}

const bool AdditiveOscillator::diagLegacyOutputClamp = osmerin::additive::readLegacyClamp();

const std::array<float, AdditiveOscillator::kNumPartials> AdditiveOscillator::kDriftScale = [] {
    std::array<float, kNumPartials> scale {};
    for (int i = 0; i < kNumPartials; ++i)
        scale[static_cast<size_t>(i)] = static_cast<float>(i) / 32.0f;
    return scale;
}();

AdditiveOscillator::AdditiveOscillator()
    : incrementFrequency(std::numeric_limits<float>::quiet_NaN())
{
    wobbleNoise.state = 12345;
    driftCoefficient.fill(0.0001f);
}

float AdditiveOscillator::softClip(float x)
{
    using namespace osmerin::additive;
    const float magnitude = std::abs(x);
    if (magnitude <= kClipKnee)
        return x;
    return std::copysign(kClipKnee + kClipRange * std::tanh((magnitude - kClipKnee) / kClipRange), x);
}

void AdditiveOscillator::resetPartialPhases()
{
    for (int i = 0; i < kNumPartials; ++i)
    {
        const double x = static_cast<double>(i + 1) * 0.6180339887498949;
        partialPhase[static_cast<size_t>(i)] = static_cast<float>(x - std::floor(x));
    }
}

void AdditiveOscillator::prepare(double newSampleRate)
{
    Oscillator::prepare(newSampleRate);
    // Built here, not on the audio thread.
    (void) osmerin::additive::wrappedSineTable();
    const float fs = static_cast<float>(newSampleRate);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (int i = 0; i < kNumPartials; ++i)
    {
        const auto k = static_cast<size_t>(i);
        driftNoiseState[k] = 100000u + 7919u * static_cast<std::uint32_t>(i);
        driftCoefficient[k] = 1.0f - std::exp(-twoPi * (0.3f + static_cast<float>(i) / 64.0f) / fs);
        driftValue[k] = 0.0f;
        flutter.state[k] = 200000u + 6271u * static_cast<std::uint32_t>(i);
        flutter.coefficient[k] = 1.0f - std::exp(-twoPi * (1.0f + static_cast<float>(i) / 16.0f) / fs);
        flutter.value[k] = 0.0f;
    }
    resetPartialPhases();
    amplitude.fill(0.0f);
    targetAmplitude.fill(0.0f);
    amplitudeStep.fill(0.0f);
    prepared = true;
    updateCounter = 0;
    normaliser = 0.0f;
    firstUpdate = true;
    amplitudesDirty = true;
    incrementFrequency = std::numeric_limits<float>::quiet_NaN();
    lastClipInput = 0.0f;
}

void AdditiveOscillator::reset()
{
    phase = 0.0;
    wrapped = false;
    wrapOvershoot = 0.0;
    resetPartialPhases();
    amplitude.fill(0.0f);
    targetAmplitude.fill(0.0f);
    amplitudeStep.fill(0.0f);
    updateCounter = 0;
    normaliser = 0.0f;
    firstUpdate = true;
    amplitudesDirty = true;
    incrementFrequency = std::numeric_limits<float>::quiet_NaN();
    wobbleNoise.counter = 0;
    wobbleNoise.rows.fill(0.0f);
    wobble = 0.0f;
    lastClipInput = 0.0f;
}

void AdditiveOscillator::updateWindowAmplitudes(float f)
{
    using namespace osmerin::additive;
    HWY_DYNAMIC_DISPATCH(updateTargets)(*this, f);
}

void AdditiveOscillator::advancePartialPhaseIncrements(float f)
{
    using namespace osmerin::additive;
    HWY_DYNAMIC_DISPATCH(advancePartials)(*this, f);
}

float AdditiveOscillator::clipOutput(float x)
{
    using namespace osmerin::additive;
    if (diagLegacyOutputClamp)
        return std::clamp(x, -1.0f, 1.0f);

    const float x1 = lastClipInput;
    const float difference = x - x1;
    const float middle = 0.5f * (x + x1);
    const float clippedMiddle = softClip(middle);
    lastClipInput = x;
    if (std::abs(difference) < 0.001f && std::abs(difference * clippedMiddle) < 1e-7f)
        return clippedMiddle;
    // The previous input's antiderivative is usually the one computed a
    // sample ago; equal inputs give equal values, so it is reused.
    const float previous = x1 == clipAntiderivative.input ? clipAntiderivative.value : osmerin::additive::clipAntiderivative(x1);
    const float current = osmerin::additive::clipAntiderivative(x);
    clipAntiderivative = { x, current };
    return osmerin::regularisedQuotient(current - previous, clippedMiddle, difference);
}

float AdditiveOscillator::processSample()
{
    using namespace osmerin::additive;
    const float f = advanceMainPhase();
    return clipOutput(HWY_DYNAMIC_DISPATCH(renderOneSample)(*this, f, wrapped));
}

void AdditiveOscillator::renderSubSamples(const float (&f)[kSubSamples], const bool (&sampleWrapped)[kSubSamples],
                                          float (&out)[kSubSamples])
{
    using namespace osmerin::additive;
    HWY_DYNAMIC_DISPATCH(renderSubSamples)(*this, f, sampleWrapped, out, clipAntiderivative);
}

void AdditiveOscillator::clipSubSamples(const float (&x)[kSubSamples], float (&y)[kSubSamples])
{
    using namespace osmerin::additive;
    HWY_DYNAMIC_DISPATCH(clipFour)(*this, x, y, clipAntiderivative);
}
#endif
