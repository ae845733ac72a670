// Compiled once for each instruction set (foreach_target.h): the scalar code
// below HWY_ONCE once, the sub-sample kernel per target.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/HybridVCA.cpp"
#include <hwy/foreach_target.h>

#include "dsp/SimdLanes-inl.h"

#include <hwy/highway.h>

#ifndef OSMERIN_ENGINE_HYBRIDVCA_SHARED
#define OSMERIN_ENGINE_HYBRIDVCA_SHARED
#include "engine/HybridVCA.h"
#include "dsp/Antiderivative.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace
{
constexpr float kInputGain = 0.452384055f;
constexpr float kHalfInputGain = 0.226192027f;
constexpr float kTwoVt = 0.051704f;
constexpr float kPadeLimit = 2.3221853f;
constexpr float kPadeAntiderivativeAtLimit = 1.64690769f;
constexpr float kOutputFactor = 2.2000003f;
constexpr float kInputBleed = 0.001f;
constexpr float kControlThreshold = 1.0e-6f;
// Small-signal slope per unit of control: kOutputFactor times kInputGain.
constexpr float kSmallSignalSlope = 0.995245039f;

// Residual of w + ln w = a above which the three fixed steps have not
// arrived (far from the operating point, mostly below it, where the first
// step goes negative and the Newton steps run away).
constexpr float kOmegaResidual = 1.0e-3f;

// f(w) = w + ln w - a is concave, so a Newton step from w1 > 0 whose residual
// is r leaves |f(w2)| <= r^2 / (2 (1 - |r|)^2): at |r| <= 0.04 below 8.7e-4.
// The residual check then cannot fail and its logarithm is not needed.  Its
// own rounding stays far below the margin while |a| is moderate.
constexpr float kSettledResidual = 0.04f;
constexpr float kSettledArgumentLimit = 256.0f;
constexpr float kLogFloor = 1.0e-12f;

float pade(float v)
{
    if (v >= kPadeLimit)
        return 1.0f;
    if (v <= -kPadeLimit)
        return -1.0f;
    return v * (v * v + 15.0f) / (6.0f * v * v + 15.0f);
}

float padeAntiderivative(float v)
{
    const float a = std::abs(v);
    if (a >= kPadeLimit)
        return a - kPadeLimit + kPadeAntiderivativeAtLimit;
    return v * v * 0.083333336f + 1.0416666f * std::log1p(0.4f * v * v);
}

float solveOmega(float a)
{
    // Newton on t + e^t = a with w = e^t: convex and increasing, so from a
    // start above the root the iterates fall monotonically onto it.
    const double target = a;
    double t = target < 1.0 ? target : std::log(target);
    for (int i = 0; i < 100; ++i)
    {
        const double et = std::exp(t);
        const double step = (t + et - target) / (1.0 + et);
        t -= step;
        if (std::abs(step) <= 1.0e-12 * std::max(1.0, std::abs(t)))
            break;
    }
    return static_cast<float>(std::exp(t));
}

// What omegaFrom does once its three steps are taken: keep them where they
// settled, or check the residual and solve where they did not arrive.
float finishOmega(float a, float w, bool positive)
{
    if (! positive || ! (std::abs(a - w - std::log(w)) <= kOmegaResidual))
        return solveOmega(a);
    return w;
}
} // namespace
#endif

HWY_BEFORE_NAMESPACE();
namespace osmerin::vca::HWY_NAMESPACE
{
// Lanes 0..3 hold the left cell's sub-samples 0..3, lanes 4..7 the right's.
using L8 = osmerin::simd::HWY_NAMESPACE::Lanes<8>;
// The operating points of the four sub-samples, which both cells share.
using L4 = osmerin::simd::HWY_NAMESPACE::Lanes<4>;
namespace hn = hwy::HWY_NAMESPACE;

HWY_INLINE float linearShare(const HybridVCA& cell, float linearBlend)
{
    return std::clamp(cell.linearFloor + (1.0f - cell.linearFloor) * linearBlend, 0.0f, 1.0f);
}

template <class L>
HWY_INLINE L flag(const typename L::Mask& m)
{
    return select(m, L::broadcast(1.0f), L::broadcast(0.0f));
}

// The four sub-samples' values for both cells: lanes 4..7 repeat lanes 0..3.
template <class L = L8>
HWY_INLINE L bothCells(const L4& q)
{
    L r;
#if HWY_TARGET != HWY_SCALAR
    if constexpr (L::kParts == 1)
        r.v[0] = hn::Combine(typename L::D(), q.v[0], q.v[0]);
    else
#endif
        for (size_t p = 0; p < L::kParts; ++p)
            r.v[p] = q.v[p % L4::kParts];
    return r;
}

HWY_INLINE L8 padeLanes(const L8& v)
{
    const L8 limit = L8::broadcast(kPadeLimit);
    const L8 fifteen = L8::broadcast(15.0f);
    const L8 inner = v * (v * v + fifteen) / (L8::broadcast(6.0f) * v * v + fifteen);
    return select(v >= limit, L8::broadcast(1.0f), select(v <= -limit, L8::broadcast(-1.0f), inner));
}

// The core's antiderivative at its input v = g x + u0, over the input x.
HWY_INLINE L8 coreAntiderivative(const L8& v)
{
    const L8 magnitude = abs(v);
    const L8 inside = v * v * L8::broadcast(0.083333336f)
                      + L8::broadcast(1.0416666f) * log1pLibm(L8::broadcast(0.4f) * v * v);
    const L8 outside = magnitude - L8::broadcast(kPadeLimit) + L8::broadcast(kPadeAntiderivativeAtLimit);
    return select(magnitude >= L8::broadcast(kPadeLimit), outside, inside) / L8::broadcast(kInputGain);
}

// The core's output at x after xPrevious: the quotient of antiderivatives
// (the midpoint's value with a small step's regularisation), moved toward v
// by the linear share.
HWY_INLINE L8 coreLanes(const L8& x, const L8& xPrevious, const L8& v, const L8& u0, const L8& antiderivative,
                        const L8& antiderivativePrevious, const L8& share)
{
    const L8 mid = padeLanes(L8::broadcast(kHalfInputGain) * (xPrevious + x) + u0);
    const L8 d = x - xPrevious;
    const L8 e = copysign(L8::broadcast(1.0e-5f), d);
    const L8 y = (mid * e + (antiderivative - antiderivativePrevious)) / (d + e);
    return y + share * (v - y);
}

HWY_INLINE int distortionStageCount(const HybridVCA& cell)
{
    return std::clamp(cell.distortionStages, 0, static_cast<std::int32_t>(cell.distortionStates.size()));
}

// One cell's distortion stages over its four sub-samples, in time order.
HWY_INLINE void distortionLowPass(HybridVCA& cell, int stages, float* HWY_RESTRICT residue)
{
    const float coefficient = cell.distortionCoefficient;
    for (int k = 0; k < 4; ++k)
    {
        float r = residue[k];
        for (int i = 0; i < stages; ++i)
        {
            auto& s = cell.distortionStates[static_cast<std::size_t>(i)];
            s += (r - s) * coefficient;
            r = s;
        }
        residue[k] = r;
    }
}

#if HWY_TARGET == HWY_SCALAR
// Both cells at the usual stage count, interleaved and held in registers so
// the two chains overlap.
template <int kStages>
HWY_INLINE void distortionLowPassPair(HybridVCA& left, HybridVCA& right, float (&residue)[8])
{
    const float cL = left.distortionCoefficient;
    const float cR = right.distortionCoefficient;
    float sL[kStages], sR[kStages];
    for (int i = 0; i < kStages; ++i)
    {
        sL[i] = left.distortionStates[static_cast<std::size_t>(i)];
        sR[i] = right.distortionStates[static_cast<std::size_t>(i)];
    }
    for (int k = 0; k < 4; ++k)
    {
        float rL = residue[k];
        float rR = residue[k + 4];
        for (int i = 0; i < kStages; ++i)
        {
            sL[i] += (rL - sL[i]) * cL;
            rL = sL[i];
            sR[i] += (rR - sR[i]) * cR;
            rR = sR[i];
        }
        residue[k] = rL;
        residue[k + 4] = rR;
    }
    for (int i = 0; i < kStages; ++i)
    {
        left.distortionStates[static_cast<std::size_t>(i)] = sL[i];
        right.distortionStates[static_cast<std::size_t>(i)] = sR[i];
    }
}
#else
// The same six stages with each stage's left and right state side by side in
// the first two lanes of one register: one operation steps both channels.
// The upper two lanes carry a copy of some neighbouring value and are never
// read back.  residueL[j] and residueR[j] are one channel's four sub-samples
// each, of S host samples in time order.
template <int S>
HWY_INLINE void distortionLowPassSixPaired(HybridVCA& left, HybridVCA& right, hn::Vec128<float> (&residueL)[S],
                                           hn::Vec128<float> (&residueR)[S])
{
    const hn::Full128<float> d;
    const hn::Full64<float> d2;
    using V4 = hn::Vec128<float>;
    float* HWY_RESTRICT statesL = left.distortionStates.data();
    float* HWY_RESTRICT statesR = right.distortionStates.data();
    const V4 l03 = hn::LoadU(d, statesL), r03 = hn::LoadU(d, statesR);
    const V4 l47 = hn::LoadU(d, statesL + 4), r47 = hn::LoadU(d, statesR + 4);
    const V4 p01 = hn::InterleaveLower(d, l03, r03);
    const V4 p23 = hn::InterleaveUpper(d, l03, r03);
    const V4 p45 = hn::InterleaveLower(d, l47, r47);
    V4 s[6] { p01, hn::ConcatUpperUpper(d, p01, p01), p23, hn::ConcatUpperUpper(d, p23, p23),
              p45, hn::ConcatUpperUpper(d, p45, p45) };
    const V4 c = hn::InterleaveLower(d, hn::Set(d, left.distortionCoefficient), hn::Set(d, right.distortionCoefficient));

    for (int j = 0; j < S; ++j)
    {
        const V4 x01 = hn::InterleaveLower(d, residueL[j], residueR[j]);
        const V4 x23 = hn::InterleaveUpper(d, residueL[j], residueR[j]);
        const V4 in[4] { x01, hn::ConcatUpperUpper(d, x01, x01), x23, hn::ConcatUpperUpper(d, x23, x23) };
        V4 out[4];
        for (int k = 0; k < 4; ++k)
        {
            V4 r = in[k];
            for (int i = 0; i < 6; ++i)
            {
                s[i] = hn::Add(s[i], hn::Mul(hn::Sub(r, s[i]), c));
                r = s[i];
            }
            out[k] = r;
        }
        const V4 o01 = hn::ConcatLowerLower(d, out[1], out[0]);
        const V4 o23 = hn::ConcatLowerLower(d, out[3], out[2]);
        residueL[j] = hn::ConcatEven(d, o23, o01);
        residueR[j] = hn::ConcatOdd(d, o23, o01);
    }

    const V4 q01 = hn::ConcatLowerLower(d, s[1], s[0]);
    const V4 q23 = hn::ConcatLowerLower(d, s[3], s[2]);
    const V4 q45 = hn::ConcatLowerLower(d, s[5], s[4]);
    hn::StoreU(hn::ConcatEven(d, q23, q01), d, statesL);
    hn::StoreU(hn::ConcatOdd(d, q23, q01), d, statesR);
    hn::StoreU(hn::LowerHalf(d2, hn::ConcatEven(d, q45, q45)), d2, statesL + 4);
    hn::StoreU(hn::LowerHalf(d2, hn::ConcatOdd(d, q45, q45)), d2, statesR + 4);
}

// The left and right quads of a value whose lanes 0..3 are the left cell's.
template <class L = L8>
HWY_INLINE void splitQuads(const L& a, hn::Vec128<float>& lo, hn::Vec128<float>& hi)
{
    if constexpr (L::kParts == 1)
    {
        lo = hn::LowerHalf(hn::Full128<float>(), a.v[0]);
        hi = hn::UpperHalf(hn::Full128<float>(), a.v[0]);
    }
    else
    {
        static_assert(L::kParts == 2, "a quad per register");
        lo = a.v[0];
        hi = a.v[1];
    }
}

template <class L = L8>
HWY_INLINE L joinQuads(const hn::Vec128<float>& lo, const hn::Vec128<float>& hi)
{
    L r;
    if constexpr (L::kParts == 1)
        r.v[0] = hn::Combine(typename L::D(), hi, lo);
    else
    {
        r.v[0] = lo;
        r.v[1] = hi;
    }
    return r;
}
#endif

// Both cells' distortion low-pass over the residues of S host samples (lanes
// 0..3 the left cell's sub-samples), in time order and in place.
template <int S>
HWY_INLINE void distortionLowPassLanes(HybridVCA& left, HybridVCA& right, L8 (&residues)[S])
{
    const int stagesL = distortionStageCount(left);
    const int stagesR = distortionStageCount(right);
#if HWY_TARGET != HWY_SCALAR
    if (stagesL == 6 && stagesR == 6)
    {
        hn::Vec128<float> residueL[S], residueR[S];
        for (int j = 0; j < S; ++j)
            splitQuads(residues[j], residueL[j], residueR[j]);
        distortionLowPassSixPaired<S>(left, right, residueL, residueR);
        for (int j = 0; j < S; ++j)
            residues[j] = joinQuads(residueL[j], residueR[j]);
        return;
    }
#endif
    HybridVCA* cells[2] { &left, &right };
    for (int j = 0; j < S; ++j)
    {
        float residue[8];
        residues[j].store(residue);
#if HWY_TARGET == HWY_SCALAR
        if (stagesL == 6 && stagesR == 6)
            distortionLowPassPair<6>(left, right, residue);
        else
#endif
            for (int ch = 0; ch < 2; ++ch)
                distortionLowPass(*cells[ch], ch == 0 ? stagesL : stagesR, residue + 4 * ch);
        residues[j] = L8::load(residue);
    }
}

// omegaFrom per lane, each lane with its own known pair: the three steps in
// lanes, the residual check and the solve only for the lanes that did not
// settle, exactly as omegaFrom decides.  S values of a, each with its own
// known pairs, step side by side, so that their chains overlap.
template <class L, int S>
HWY_INLINE void omegaLanes(const L (&a)[S], const L (&knownArgument)[S], const L (&h)[S], L (&result)[S])
{
    constexpr size_t kN = L::kParts * L::kPerVector;
    const L one = L::broadcast(1.0f);
    const L zero = L::broadcast(0.0f);
    const L logFloor = L::broadcast(kLogFloor);
    L w[S], residual[S];
    typename L::Mask positive[S], unclamped[S];
    for (int j = 0; j < S; ++j)
    {
        w[j] = h[j] + (a[j] - knownArgument[j]) * h[j] / (one + h[j]);
        positive[j] = w[j] > zero;
    }
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < S; ++j)
        {
            unclamped[j] = w[j] >= logFloor;
            residual[j] = a[j] - w[j] - logLibm(max(w[j], logFloor));
            w[j] = w[j] + residual[j] * w[j] / (one + w[j]);
            positive[j] = positive[j] && w[j] > zero;
        }
    for (int j = 0; j < S; ++j)
    {
        const typename L::Mask settled = positive[j] && unclamped[j]
                                         && abs(residual[j]) <= L::broadcast(kSettledResidual)
                                         && abs(a[j]) <= L::broadcast(kSettledArgumentLimit);
        if (settled.all())
        {
            result[j] = w[j];
            continue;
        }
        float av[kN], wv[kN], pv[kN], sv[kN];
        a[j].store(av);
        w[j].store(wv);
        flag<L>(positive[j]).store(pv);
        flag<L>(settled).store(sv);
        for (size_t n = 0; n < kN; ++n)
            if (sv[n] == 0.0f)
                wv[n] = finishOmega(av[n], wv[n], pv[n] != 0.0f);
        result[j] = L::load(wv);
    }
}

template <class L>
HWY_INLINE L omegaLanes(const L& a, const L& knownArgument, const L& h)
{
    const L arguments[1] { a }, known[1] { knownArgument }, points[1] { h };
    L w[1];
    omegaLanes<L, 1>(arguments, known, points, w);
    return w[0];
}

// The control steps of S host samples, each toward its own input, and the
// recompute decisions, in time order: they depend only on the smoothed
// control and the control of the last recompute, so the operating points
// themselves can follow in lanes.  recomputed[n] is the control of the
// latest recompute at sub-sample n; those before firstRecompute keep the
// cell's own operating point.
struct ControlSteps
{
    float control = 0.0f;
    float lastControl = 0.0f;
    float recomputed[8] {};
    int firstRecompute = 8;
};

template <int S>
HWY_INLINE ControlSteps stepControls(const HybridVCA& left, const float* controlInput)
{
    static_assert(S == 1 || S == 2, "one or two host samples");
    ControlSteps s { left.control, left.lastControl };
    s.firstRecompute = 4 * S;
    for (int j = 0; j < S; ++j)
        for (int k = 0; k < 4; ++k)
        {
            const int n = 4 * j + k;
            const float next = s.control + (controlInput[j] - s.control) * left.controlCoefficient;
            const bool recompute = std::abs(next - s.lastControl) > kControlThreshold;
            // A control that the step leaves as it is, with no recompute,
            // stays so on the sample's other three sub-samples: they repeat
            // the same step.
            if (k == 0 && ! recompute
                && std::bit_cast<std::uint32_t>(next) == std::bit_cast<std::uint32_t>(s.control))
            {
                for (int m = n; m < n + 4; ++m)
                    s.recomputed[m] = s.lastControl;
                break;
            }
            s.control = next;
            if (recompute)
            {
                s.lastControl = s.control;
                s.firstRecompute = std::min(s.firstRecompute, n);
            }
            s.recomputed[n] = s.lastControl;
        }
    return s;
}

// recomputeOperatingPoint for the sub-samples from the first recompute on,
// each on the control of the latest one, sub-sample n in lane n (both cells
// share the result); the cell's own operating point before that.
template <class L>
struct OperatingPoints
{
    typename L::Mask fresh;
    L argument, point, scale, gain;
};

template <class L>
HWY_INLINE OperatingPoints<L> recomputedOperatingPoints(const HybridVCA& left, const ControlSteps& s)
{
    static constexpr float kSubSample[8] { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    const L one = L::broadcast(1.0f);
    OperatingPoints<L> op;
    op.fresh = L::load(kSubSample) >= L::broadcast(static_cast<float>(s.firstRecompute));
    const L c = clamp(L::load(s.recomputed), L::broadcast(0.0f), one);
    const L m = max(L::broadcast(0.001f), c);
    const L h = m / (L::broadcast(1.02f) - m);
    const L argument = logLibm(max(h, L::broadcast(kLogFloor))) + h;
    const L q = (L::broadcast(1.02f) * c / m) / L::broadcast(left.gainScale);
    op.argument = select(op.fresh, argument, L::broadcast(left.operatingArgument));
    op.point = select(op.fresh, h, L::broadcast(left.operatingPoint));
    op.scale = select(op.fresh, q, L::broadcast(left.outputScale));
    op.gain = L::broadcast(kSmallSignalSlope) * op.scale * L::broadcast(left.gainScale) * (op.point / (one + op.point))
              + L::broadcast(kInputBleed);
    return op;
}

// The output offsets of those operating points: the cell's own before the
// first recompute.
template <class L>
HWY_INLINE L recomputedOffsets(const HybridVCA& left, const OperatingPoints<L>& op)
{
    const float p0 = kOutputFactor * pade(left.bias / kTwoVt);
    const L w0 = omegaLanes(op.argument + L::broadcast(left.gainScale * p0), op.argument, op.point);
    return select(op.fresh, op.scale * (w0 - op.point), L::broadcast(left.outputOffset));
}

// With a blend, the outputs are the voice's mix of the cells and the
// small-signal gain, and linearGain is not written.
void pairSubSamples(HybridVCA& left, HybridVCA& right, const float* xL, const float* xR,
                    float controlInput, float linearBlend, float* yL, float* yR,
                    float* linearGain, const HybridVCA::OutputBlend* blend)
{
    const ControlSteps steps = stepControls<1>(left, &controlInput);
    const bool anyRecompute = steps.firstRecompute < 4;

    // The operating point in force at each sub-sample: the one the cell
    // holds until the first recompute.  The recomputed ones follow the core
    // below, and their offsets come last, so that their chains of logarithms
    // and divisions overlap the core's instead of holding up the window.
    L8 opArgument = L8::broadcast(left.operatingArgument);
    L8 opPoint = L8::broadcast(left.operatingPoint);
    L8 opScale = L8::broadcast(left.outputScale);
    L8 opOffset = L8::broadcast(left.outputOffset);
    L8 gainLanes;
    if (! anyRecompute)
    {
        const float h = left.operatingPoint;
        const float gain = kSmallSignalSlope * left.outputScale * left.gainScale * (h / (1.0f + h)) + kInputBleed;
        gainLanes = L8::broadcast(gain);
        if (blend == nullptr)
            for (int k = 0; k < 4; ++k)
                linearGain[k] = gain;
    }

    // The core input and the antiderivative step: parallel in time, since
    // each sub-sample needs only its own input and the previous one.
    const L8 x = L8::loadHalves(xL, xR);
    const L8 xPrevious = laggedInFours(x, L8::halves(left.previousInput, right.previousInput));
    const L8 u0 = L8::halves(left.bias / kTwoVt, right.bias / kTwoVt);
    const L8 inputGain = L8::broadcast(kInputGain);
    const L8 v = inputGain * x + u0;

    const L8 antiderivative = coreAntiderivative(v);
    const L8 antiderivativePrevious
        = laggedInFours(antiderivative, L8::halves(left.previousAntiderivative, right.previousAntiderivative));
    float f[8];
    antiderivative.store(f);
    const L8 core = coreLanes(x, xPrevious, v, u0, antiderivative, antiderivativePrevious,
                              L8::halves(linearShare(left, linearBlend), linearShare(right, linearBlend)));

    left.previousInput = xL[3];
    right.previousInput = xR[3];
    left.previousAntiderivative = f[3];
    right.previousAntiderivative = f[7];

    // The recomputed operating points, in four lanes.
    OperatingPoints<L4> quad;
    if (anyRecompute)
    {
        quad = recomputedOperatingPoints<L4>(left, steps);
        gainLanes = bothCells(quad.gain);
        if (blend == nullptr)
            quad.gain.store(linearGain);
        opArgument = bothCells(quad.argument);
        opPoint = bothCells(quad.point);
        opScale = bothCells(quad.scale);
    }

    // The distortion low-pass runs in time order; only its residue is
    // filtered.
    L8 filtered[1] { core - v };
    distortionLowPassLanes<1>(left, right, filtered);

    const L8 a = L8::halves(kOutputFactor * left.gainScale, kOutputFactor * right.gainScale) * (v + filtered[0])
                 + opArgument;
    if (anyRecompute)
    {
        const L4 quadOffset = recomputedOffsets(left, quad);
        opOffset = bothCells(quadOffset);
        float offsets[4];
        quadOffset.store(offsets);
        left.outputOffset = offsets[3];
    }
    const L8 w = omegaLanes(a, opArgument, opPoint);
    const L8 out = (w - opPoint) * opScale - opOffset + L8::broadcast(kInputBleed) * x;
    if (blend == nullptr)
        out.storeHalves(yL, yR);
    else
    {
        const float b = blend->cellShare;
        const L8 mixed = b < 1.0f ? L8::broadcast(b) * out + L8::broadcast(1.0f - b) * gainLanes * x : out;
        (mixed * L8::broadcast(blend->outputGain)).storeHalves(yL, yR);
    }

    left.control = steps.control;
    left.lastControl = steps.lastControl;
    if (anyRecompute)
    {
        float arguments[4], points[4], scales[4];
        quad.argument.store(arguments);
        quad.point.store(points);
        quad.scale.store(scales);
        left.operatingArgument = arguments[3];
        left.operatingPoint = points[3];
        left.outputScale = scales[3];
    }
    right.takeControlFrom(left);
}

// pairSubSamples with a blend on two host samples in turn, in place.  Their
// cores, the operating points of their recomputes and their solves run side
// by side, so that the second's chains of logarithms and divisions need not
// wait for the first's: only the control and the distortion states pass from
// one to the next, and those are stepped in time order.
void pairSubSamplesTwice(HybridVCA& left, HybridVCA& right, float* l0, float* r0, float* l1, float* r1,
                         const float* controlInput, const float* linearBlend, const HybridVCA::OutputBlend* blend)
{
    float* const ls[2] { l0, l1 };
    float* const rs[2] { r0, r1 };

    const ControlSteps steps = stepControls<2>(left, controlInput);
    const bool anyRecompute = steps.firstRecompute < 8;

    const L8 u0 = L8::halves(left.bias / kTwoVt, right.bias / kTwoVt);
    const L8 inputGain = L8::broadcast(kInputGain);
    L8 x[2], xPrevious[2], v[2], antiderivative[2];
    for (int j = 0; j < 2; ++j)
        x[j] = L8::loadHalves(ls[j], rs[j]);
    xPrevious[0] = laggedInFours(x[0], L8::halves(left.previousInput, right.previousInput));
    xPrevious[1] = laggedInFours(x[1], L8::halves(l0[3], r0[3]));
    for (int j = 0; j < 2; ++j)
    {
        v[j] = inputGain * x[j] + u0;
        antiderivative[j] = coreAntiderivative(v[j]);
    }
    float f[2][8];
    for (int j = 0; j < 2; ++j)
        antiderivative[j].store(f[j]);
    const L8 antiderivativePrevious[2] {
        laggedInFours(antiderivative[0], L8::halves(left.previousAntiderivative, right.previousAntiderivative)),
        laggedInFours(antiderivative[1], L8::halves(f[0][3], f[0][7])) };

    L8 core[2];
    for (int j = 0; j < 2; ++j)
        core[j] = coreLanes(x[j], xPrevious[j], v[j], u0, antiderivative[j], antiderivativePrevious[j],
                            L8::halves(linearShare(left, linearBlend[j]), linearShare(right, linearBlend[j])));
    left.previousInput = l1[3];
    right.previousInput = r1[3];
    left.previousAntiderivative = f[1][3];
    right.previousAntiderivative = f[1][7];

    L8 filtered[2] { core[0] - v[0], core[1] - v[1] };
    distortionLowPassLanes<2>(left, right, filtered);

    // The operating point in force at each sub-sample: the cell's own until
    // the first recompute, then recomputeOperatingPoint's on the control of
    // the latest one, sub-sample n in lane n; both cells share it.
    L8 opArgument[2], opPoint[2], opScale[2], opOffset[2], gainLanes[2];
    float arguments[8], points[8], scales[8], offsets[8], gains[8];
    if (! anyRecompute)
    {
        const float h = left.operatingPoint;
        const float gain = kSmallSignalSlope * left.outputScale * left.gainScale * (h / (1.0f + h)) + kInputBleed;
        for (int j = 0; j < 2; ++j)
        {
            gainLanes[j] = L8::broadcast(gain);
            opArgument[j] = L8::broadcast(left.operatingArgument);
            opPoint[j] = L8::broadcast(h);
            opScale[j] = L8::broadcast(left.outputScale);
            opOffset[j] = L8::broadcast(left.outputOffset);
        }
    }
    else
    {
        const OperatingPoints<L8> op = recomputedOperatingPoints<L8>(left, steps);
        op.gain.store(gains);
        recomputedOffsets(left, op).store(offsets);
        op.argument.store(arguments);
        op.point.store(points);
        op.scale.store(scales);
        for (int j = 0; j < 2; ++j)
        {
            gainLanes[j] = bothCells(L4::load(gains + 4 * j));
            opArgument[j] = bothCells(L4::load(arguments + 4 * j));
            opPoint[j] = bothCells(L4::load(points + 4 * j));
            opScale[j] = bothCells(L4::load(scales + 4 * j));
            opOffset[j] = bothCells(L4::load(offsets + 4 * j));
        }
    }

    const L8 outputFactor = L8::halves(kOutputFactor * left.gainScale, kOutputFactor * right.gainScale);
    L8 a[2], w[2];
    for (int j = 0; j < 2; ++j)
        a[j] = outputFactor * (v[j] + filtered[j]) + opArgument[j];
    omegaLanes<L8, 2>(a, opArgument, opPoint, w);
    for (int j = 0; j < 2; ++j)
    {
        const L8 out = (w[j] - opPoint[j]) * opScale[j] - opOffset[j] + L8::broadcast(kInputBleed) * x[j];
        const float b = blend[j].cellShare;
        const L8 mixed = b < 1.0f ? L8::broadcast(b) * out + L8::broadcast(1.0f - b) * gainLanes[j] * x[j] : out;
        (mixed * L8::broadcast(blend[j].outputGain)).storeHalves(ls[j], rs[j]);
    }

    left.control = steps.control;
    left.lastControl = steps.lastControl;
    if (anyRecompute)
    {
        left.operatingArgument = arguments[7];
        left.operatingPoint = points[7];
        left.outputScale = scales[7];
        left.outputOffset = offsets[7];
    }
    right.takeControlFrom(left);
}
} // namespace osmerin::vca::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::vca
{
HWY_EXPORT(pairSubSamples);
HWY_EXPORT(pairSubSamplesTwice);
} // namespace osmerin::vca

float HybridVCA::omegaFrom(float a, float knownArgument, float knownValue)
{
    const float h = knownValue;
    float w = h + (a - knownArgument) * h / (1.0f + h);
    bool positive = w > 0.0f;
    float residual = 0.0f;
    bool unclamped = true;
    for (int i = 0; i < 2; ++i)
    {
        unclamped = w >= kLogFloor;
        residual = a - w - std::log(std::max(w, kLogFloor));
        w = w + residual * w / (1.0f + w);
        positive = positive && w > 0.0f;
    }

    if (positive && unclamped && std::abs(residual) <= kSettledResidual && std::abs(a) <= kSettledArgumentLimit)
        return w;
    return finishOmega(a, w, positive);
}

void HybridVCA::prepare(double hostRate)
{
    const float fs = static_cast<float>(4.0 * hostRate);
    sampleRate = fs;
    bias = 0.0004f;

    const float m = 0.001f;
    const float h = m / (1.02f - m);
    operatingPoint = h;
    operatingArgument = h + std::log(h);
    outputScale = 1.02f / gainScale;
    const float u0 = bias / kTwoVt;
    outputOffset = outputScale * (omegaFrom(operatingArgument + kOutputFactor * gainScale * pade(u0), operatingArgument, h) - h);
    previousAntiderivative = padeAntiderivative(u0) / kInputGain;

    controlCoefficient = 1.0f - std::exp(-1000.0f * std::numbers::pi_v<float> / fs);
    distortionCoefficient = 1.0f - std::exp(-2.0f * std::numbers::pi_v<float> * 11000.0f / fs);

    dcBlockerPole = 1.0f - 113.097336f / static_cast<float>(hostRate);
    dcBlockerGain = (1.0f + dcBlockerPole) / 2.0f;
    // The operating point above is a placeholder; the next sample computes
    // the one of the current control, even when that control holds still.
    lastControl = -1.0f;
}

void HybridVCA::reset()
{
    resetControl();
    previousInput = 0.0f;
    previousAntiderivative = padeAntiderivative(bias / kTwoVt) / kInputGain;
    distortionStates.fill(0.0f);
}

void HybridVCA::resetControl()
{
    lastControl = -1.0f;
    control = 0.0f;
    dcBlockerX1 = 0.0f;
    dcBlockerY1 = 0.0f;
}

void HybridVCA::recomputeOperatingPoint()
{
    const float c = std::clamp(control, 0.0f, 1.0f);
    const float m = std::max(0.001f, c);
    const float h = m / (1.02f - m);
    operatingPoint = h;
    operatingArgument = std::log(std::max(h, 1.0e-12f)) + h;
    outputScale = (1.02f * c / m) / gainScale;
    const float u0 = bias / kTwoVt;
    const float p0 = kOutputFactor * pade(u0);
    const float w = omegaFrom(operatingArgument + gainScale * p0, operatingArgument, h);
    outputOffset = outputScale * (w - h);
    lastControl = control;
}

float HybridVCA::processNonlinearCoreADAA(float x, float controlInput, float linearBlend)
{
    stepControl(controlInput);
    return processCore(x, linearBlend);
}

void HybridVCA::processPair(HybridVCA& left, HybridVCA& right, float xL, float xR, float controlInput,
                            float linearBlend, float& yL, float& yR)
{
    left.stepControl(controlInput);
    right.takeControlFrom(left);

    // The two channels run side by side, each with exactly the operations of
    // processCore: interleaving their dependency chains is what saves time.
    HybridVCA* cells[2] { &left, &right };
    const float x[2] { xL, xR };
    float v[2], core[2], a[2], w[2];
    for (int c = 0; c < 2; ++c)
    {
        auto& cell = *cells[c];
        const float u0 = cell.bias / kTwoVt;
        v[c] = kInputGain * x[c] + u0;
        const float antiderivative = padeAntiderivative(v[c]) / kInputGain;
        const float mid = pade(kHalfInputGain * (cell.previousInput + x[c]) + u0);
        const float d = x[c] - cell.previousInput;
        const float y = osmerin::regularisedQuotient(antiderivative - cell.previousAntiderivative, mid, d);
        cell.previousInput = x[c];
        cell.previousAntiderivative = antiderivative;
        const float beta = std::clamp(cell.linearFloor + (1.0f - cell.linearFloor) * linearBlend, 0.0f, 1.0f);
        core[c] = y + beta * (v[c] - y);
    }

    float residue[2] { core[0] - v[0], core[1] - v[1] };
    const int stagesL = std::clamp(left.distortionStages, 0, static_cast<std::int32_t>(left.distortionStates.size()));
    const int stagesR = std::clamp(right.distortionStages, 0, static_cast<std::int32_t>(right.distortionStates.size()));
    const int shared = std::min(stagesL, stagesR);
    for (int i = 0; i < shared; ++i)
        for (int c = 0; c < 2; ++c)
        {
            auto& st = cells[c]->distortionStates[static_cast<std::size_t>(i)];
            st += (residue[c] - st) * cells[c]->distortionCoefficient;
            residue[c] = st;
        }
    for (int c = 0; c < 2; ++c)
    {
        const int stages = c == 0 ? stagesL : stagesR;
        for (int i = shared; i < stages; ++i)
        {
            auto& st = cells[c]->distortionStates[static_cast<std::size_t>(i)];
            st += (residue[c] - st) * cells[c]->distortionCoefficient;
            residue[c] = st;
        }
        core[c] = v[c] + residue[c];
        a[c] = kOutputFactor * cells[c]->gainScale * core[c] + cells[c]->operatingArgument;
    }

    omegaPair(a, left.operatingArgument, left.operatingPoint, w);

    float out[2];
    for (int c = 0; c < 2; ++c)
    {
        const auto& cell = *cells[c];
        out[c] = (w[c] - cell.operatingPoint) * cell.outputScale - cell.outputOffset + kInputBleed * x[c];
    }
    yL = out[0];
    yR = out[1];
}

void HybridVCA::omegaPair(const float (&a)[2], float knownArgument, float knownValue, float (&w)[2])
{
    const float h = knownValue;
    bool positive[2], unclamped[2] { true, true };
    float residual[2] { 0.0f, 0.0f };
    for (int c = 0; c < 2; ++c)
    {
        w[c] = h + (a[c] - knownArgument) * h / (1.0f + h);
        positive[c] = w[c] > 0.0f;
    }
    for (int i = 0; i < 2; ++i)
    {
        float lg[2];
        for (int c = 0; c < 2; ++c)
        {
            unclamped[c] = w[c] >= kLogFloor;
            lg[c] = std::log(std::max(w[c], kLogFloor));
        }
        for (int c = 0; c < 2; ++c)
        {
            residual[c] = a[c] - w[c] - lg[c];
            w[c] = w[c] + residual[c] * w[c] / (1.0f + w[c]);
            positive[c] = positive[c] && w[c] > 0.0f;
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        if (positive[c] && unclamped[c] && std::abs(residual[c]) <= kSettledResidual
            && std::abs(a[c]) <= kSettledArgumentLimit)
            continue;
        w[c] = finishOmega(a[c], w[c], positive[c]);
    }
}

void HybridVCA::stepControl(float controlInput)
{
    control += (controlInput - control) * controlCoefficient;
    if (std::abs(control - lastControl) > kControlThreshold)
        recomputeOperatingPoint();
}

float HybridVCA::processCore(float x, float linearBlend)
{
    const float u0 = bias / kTwoVt;
    const float v = kInputGain * x + u0;

    const float antiderivative = padeAntiderivative(v) / kInputGain;
    const float mid = pade(kHalfInputGain * (previousInput + x) + u0);
    const float d = x - previousInput;
    // A constant input at 10 gave 0.954, not 1, when m e was added to the
    // antiderivative itself.
    const float y = osmerin::regularisedQuotient(antiderivative - previousAntiderivative, mid, d);
    previousInput = x;
    previousAntiderivative = antiderivative;

    const float beta = std::clamp(linearFloor + (1.0f - linearFloor) * linearBlend, 0.0f, 1.0f);
    float core = y + beta * (v - y);

    // Only the distortion residue is band-limited; the linear part passes.
    float residue = core - v;
    const int stages = std::clamp(distortionStages, 0, static_cast<std::int32_t>(distortionStates.size()));
    for (int i = 0; i < stages; ++i)
    {
        auto& s = distortionStates[static_cast<std::size_t>(i)];
        s += (residue - s) * distortionCoefficient;
        residue = s;
    }
    core = v + residue;

    const float a = kOutputFactor * gainScale * core + operatingArgument;
    const float w = omegaFrom(a, operatingArgument, operatingPoint);
    const float out = (w - operatingPoint) * outputScale - outputOffset;
    return out + kInputBleed * x;
}

void HybridVCA::processPairSubSamples(HybridVCA& left, HybridVCA& right, const float (&xL)[4], const float (&xR)[4],
                                      float controlInput, float linearBlend, float (&yL)[4], float (&yR)[4],
                                      float (&linearGain)[4])
{
    HWY_DYNAMIC_DISPATCH(osmerin::vca::pairSubSamples)(left, right, xL, xR, controlInput, linearBlend, yL, yR, linearGain,
                                                       nullptr);
}

void HybridVCA::amplifyPairSubSamples(HybridVCA& left, HybridVCA& right, float (&l)[4], float (&r)[4], float controlInput,
                                      float linearBlend, const OutputBlend& blend)
{
    HWY_DYNAMIC_DISPATCH(osmerin::vca::pairSubSamples)(left, right, l, r, controlInput, linearBlend, l, r, nullptr, &blend);
}

void HybridVCA::amplifyPairSubSamplesTwice(HybridVCA& left, HybridVCA& right, float (&l0)[4], float (&r0)[4],
                                           float (&l1)[4], float (&r1)[4], const float (&controlInput)[2],
                                           const float (&linearBlend)[2], const OutputBlend (&blend)[2])
{
    HWY_DYNAMIC_DISPATCH(osmerin::vca::pairSubSamplesTwice)(left, right, l0, r0, l1, r1, controlInput, linearBlend,
                                                            blend);
}
#endif
