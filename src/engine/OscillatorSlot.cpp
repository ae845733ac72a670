// The warmth saturators run in SIMD lanes, compiled once for each instruction
// set (Highway's foreach_target) and chosen at run time.
#undef HWY_TARGET_INCLUDE
// Renders one oscillator slot per host sample: unison voices and an optional sub oscillator, four
// sub-samples each. beginSampleOversampled runs the oscillators and loads their filtered signal
// into shapeBatch, the warmth kernel processes that batch, alone or joined with other slots, and
// finishSampleOversampled applies the drive, pans, sums and records the mono output. The steps
// must run in this order, because they hand data on through shapeBatch, pendingVoices and
// pendingSub. The lane kernels come first; the scalar stages after them use the same curves and
// histories.
#define HWY_TARGET_INCLUDE "engine/OscillatorSlot.cpp"
#include <hwy/foreach_target.h>

#include "engine/OscillatorSlot.h"
#include "dsp/Antiderivative.h"
#include "dsp/Random.h"
#include "dsp/SimdLanes-inl.h"

#include <hwy/highway.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

// Highway attaches the instruction set's attributes to the functions from here to
// HWY_AFTER_NAMESPACE, so lane code has to stay between the two.
HWY_BEFORE_NAMESPACE();
namespace osmerin::slot::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
// N floats are handled as one unit, which may span several native vectors: kParts of them with
// kPerVector lanes each.
template <size_t N>
using L = osmerin::simd::HWY_NAMESPACE::Lanes<N>;
using Batch = OscillatorSlot::ShapeBatch;

// The first entry of each group of four.
alignas(32) constexpr float kGroupStart[8] { 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f };

// Lanes 4j .. 4j + 3 hold perGroup[g + j].
template <size_t N>
HWY_INLINE L<N> groupValues(const float* HWY_RESTRICT perGroup, int g)
{
    using V = L<N>;
#if HWY_TARGET != HWY_SCALAR
    V r;
    if constexpr (V::kPerVector == 8)
    {
        const hn::Half<typename V::D> half;
        // Combine takes the upper half first, so lanes 0 to 3 get group g and lanes 4 to 7 get
        // group g + 1.
        r.v[0] = hn::Combine(typename V::D(), hn::Set(half, perGroup[g + 1]), hn::Set(half, perGroup[g]));
        return r;
    }
    else if constexpr (V::kPerVector == 4)
    {
        // With four lanes to a register, each part is exactly one group and a broadcast is enough.
        for (size_t p = 0; p < V::kParts; ++p)
            r.v[p] = hn::Set(typename V::D(), perGroup[g + static_cast<int>(p)]);
        return r;
    }
#endif
    // For the remaining widths i / 4 picks the group: with N = 8 and g = 2 the lanes read
    // perGroup[2] four times, then perGroup[3] four times.
    alignas(32) float lanes[N];
    for (size_t i = 0; i < N; ++i)
        lanes[i] = perGroup[g + static_cast<int>(i / 4)];
    return V::load(lanes);
}

// Each lane takes the lane before it within its group of four; the first
// lane of a group takes seed's.
template <size_t N>
HWY_INLINE L<N> previousInGroup(const L<N>& v, const L<N>& seed, const typename L<N>::Mask& first)
{
    using V = L<N>;
    V r;
#if HWY_TARGET != HWY_SCALAR
    if constexpr (V::kPerVector % 4 == 0)
    {
        // The groups are the 128-bit blocks, which the shift keeps apart.
        for (size_t p = 0; p < V::kParts; ++p)
            r.v[p] = hn::ShiftLeftLanes<1>(typename V::D(), v.v[p]);
        // The shift leaves lane 0 of each block without a predecessor, and that is the lane first
        // marks: a b c d becomes seed a b c.
        return select(first, seed, r);
    }
#endif
    // Storing one place up and reloading from the start shifts across groups too, so lane 4
    // receives lane 3 of the group before it. The select then replaces it with seed's. The extra
    // element takes the last lane, which nobody needs.
    alignas(32) float lanes[N + 1] {};
    v.store(lanes + 1);
    r = V::load(lanes);
    return select(first, seed, r);
}

// The warmth saturators of one host sample (ShapeBatch), N entries at a
// time.  ln cosh and tanh are the library's, bit for bit (lnCoshLibm,
// tanhLibm): the quotient of two nearby antiderivatives magnifies any change
// in their rounding, and so does every antiderivative stage after it.
template <size_t N>
struct WarmLanes
{
    using V = L<N>;
    static constexpr int kGroup = OscillatorSlot::kSubSamples;
    // Declaration order matters: members are initialised in this order, and g needs e, x1 needs x,
    // g and first, and the two arguments need d, x and x1.
    const int e, g;
    const typename V::Mask first;
    const V x, d, x1, coshArgument, tanhArgument;

    // Gathers the inputs, the input before each and the arguments of the two slow functions, which
    // the caller evaluates between construction and finish. entry must be a multiple of four, the
    // start of a group, or the lanes would be paired with the wrong drive and history.
    HWY_INLINE WarmLanes(const Batch& b, int entry)
        : e(entry),
          g(entry / kGroup),
          first(V::load(kGroupStart) > V::broadcast(0.5f)),
          x(V::load(b.input + e)),
          d(groupValues<N>(b.drive, g)),
          x1(previousInGroup<N>(x, groupValues<N>(b.lastInput, g), first)),
          coshArgument(d * x),
          tanhArgument(d * (x + x1) * V::broadcast(0.5f))
    {
    }

    // Completes the step from ln(cosh(d x)) and tanh at the midpoint. The antiderivatives are
    // stored beside the output because shapeFinish saves the last one of each group as the next
    // host sample's history.
    HWY_INLINE void finish(Batch& b, const V& logCosh, const V& tanh) const
    {
        const V antiderivative = lnCoshFromLog(coshArgument, logCosh) * groupValues<N>(b.normaliser, g);
        const V previous = previousInGroup<N>(antiderivative, groupValues<N>(b.lastAntiderivative, g), first);
        const V dx = x - x1;
        const V middle = tanh / groupValues<N>(b.tanhDrive, g);
        // epsilon takes the sign of dx, so dx + epsilon cannot cancel to 0. For a held input dx is
        // 0 and y becomes middle * 1e-5 / 1e-5, which is middle; for a step of 0.1 the difference
        // of antiderivatives dominates.
        const V epsilon = copysign(V::broadcast(1.0e-5f), dx);
        const V y = (middle * epsilon + (antiderivative - previous)) / (dx + epsilon);
        antiderivative.store(b.antiderivative + e);
        y.store(b.warmed + e);
    }
};

// Each function is a long chain of dependent steps, so independent chains
// are issued next to each other: cosh and tanh, and two vectors at a time,
// where the processor can overlap them.
template <size_t N>
HWY_INLINE void warmOne(Batch& b, int e)
{
    const WarmLanes<N> w(b, e);
    const auto c = coshLibm(w.coshArgument);
    const auto t = tanhLibm(w.tanhArgument);
    w.finish(b, logLibm(c), t);
}

// Processes N entries at e and M more at e + N. The two vectors can be interleaved freely because
// a group's first lane reads its saved history from the batch, so neither vector waits for the
// other's result.
template <size_t N, size_t M>
HWY_INLINE void warmTwo(Batch& b, int e)
{
    const WarmLanes<N> v(b, e);
    const WarmLanes<M> w(b, e + static_cast<int>(N));
    const auto cv = coshLibm(v.coshArgument);
    const auto cw = coshLibm(w.coshArgument);
    const auto tv = tanhLibm(v.tanhArgument);
    const auto tw = tanhLibm(w.tanhArgument);
    const auto lv = logLibm(cv);
    const auto lw = logLibm(cw);
    v.finish(b, lv, tv);
    w.finish(b, lw, tw);
}

// Two groups to a vector, and an odd group in a narrower one: where four
// floats widen into one register of doubles it costs less than a whole
// vector.
void warmBatch(Batch& b)
{
    const int entries = OscillatorSlot::kSubSamples * b.warmGroups;
    int e = 0;
    for (; e + 16 <= entries; e += 16)
        warmTwo<8, 8>(b, e);
    // entries is a multiple of four and the loop leaves fewer than 16, so 12, 8, 4 and 0 are the
    // possible remainders. Seven groups give 28 entries: one warmTwo<8, 8>, then the case for 12.
    switch (entries - e)
    {
        case 12: warmTwo<8, 4>(b, e); break;
        case 8: warmOne<8>(b, e); break;
        case 4: warmOne<4>(b, e); break;
        default: break;
    }
}

// The drive curves (DriveBatch), each the scalar stage's arithmetic in the
// same order: a step whose input moves by at most kDriveStep takes the
// curve at the midpoint, any other the quotient of antiderivatives.
using Drive = OscillatorSlot::DriveBatch;
// The scalar drive stages define the same threshold; the two must agree, or lanes and scalar code
// would take different branches for the same input.
constexpr float kDriveStep = 0.00001f;
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
constexpr float kHalfPi = 0.5f * kPi;

// Shared access to a drive batch. Arrays over entries hold four values per group and then, from
// index entries on, one history value per group: with three groups entries is 12 and the history
// of group 2 is at index 14.
template <size_t N>
struct DriveLanes
{
    using V = L<N>;
    const Drive& b;
    const int entries;
    const typename V::Mask first = V::load(kGroupStart) > V::broadcast(0.5f);

    // v at each entry of the vector at e and the value before it: the entry
    // before in its group, or the group's value after the entries.
    HWY_INLINE V previous(const float* v, int e) const
    {
        return previousInGroup<N>(V::load(v + e), groupValues<N>(v + entries, e / OscillatorSlot::kSubSamples), first);
    }
    HWY_INLINE V group(const float* perGroup, int e) const
    {
        return groupValues<N>(perGroup, e / OscillatorSlot::kSubSamples);
    }
};

// The asymmetric curve's slope and norm at v: each half its own.
template <size_t N>
HWY_INLINE L<N> asymSlope(const L<N>& v, const L<N>& a)
{
    // These slopes match the tanh arguments driveNorms uses for the positive and negative norms,
    // so tanh(slope * v) / norm is 1 at v = 1 and -1 at v = -1. Zero counts as positive.
    return select(v >= L<N>::broadcast(0.0f), L<N>::broadcast(1.2f) * a, L<N>::broadcast(0.8f) * a);
}

template <size_t N>
HWY_INLINE L<N> asymNorm(const L<N>& v, const L<N>& positive, const L<N>& negative)
{
    return select(v >= L<N>::broadcast(0.0f), positive, negative);
}

// Fills the arguments of the antiderivatives (argument[j]) and their
// divisors (antiderivative[j], read back in place) for the entries and then
// the histories, N entries at a time; the histories take whole vectors of
// eight, lane g for group g.
template <size_t N>
HWY_INLINE void softArguments(Drive& b, int entries)
{
    using V = L<N>;
    // The entries must be written before the histories. With N = 8 and three groups the last
    // vector covers entries 8 to 15 and spills into the history places from 12 on; the history
    // store that follows puts the right values there.
    for (int e = 0; e < entries; e += static_cast<int>(N))
        (groupValues<N>(b.amount, e / OscillatorSlot::kSubSamples) * V::load(b.input + e)).store(b.argument + e);
    using W = L<8>;
    (W::load(b.amount) * W::load(b.input + entries)).store(b.argument + entries);
}

template <size_t N>
HWY_INLINE void asymArguments(Drive& b, int entries)
{
    using V = L<N>;
    for (int e = 0; e < entries; e += static_cast<int>(N))
    {
        const int g = e / OscillatorSlot::kSubSamples;
        const V v = V::load(b.input + e);
        // Integrating tanh(k v) / norm gives ln cosh(k v) / (k norm). The divisor k norm waits in
        // antiderivative until lnCoshArguments divides by it.
        const V k = asymSlope(v, groupValues<N>(b.amount, g));
        (k * v).store(b.argument + e);
        (k * asymNorm(v, groupValues<N>(b.positive, g), groupValues<N>(b.negative, g))).store(b.antiderivative + e);
    }
    using W = L<8>;
    // A history picks its slope and norm by its own sign, which can differ from that of the entry
    // following it. The whole vector of eight is loaded and stored even for fewer groups, so the
    // arrays need that room behind the entries.
    const W h = W::load(b.input + entries);
    const W k = asymSlope(h, W::load(b.amount));
    (k * h).store(b.argument + entries);
    (k * asymNorm(h, W::load(b.positive), W::load(b.negative))).store(b.antiderivative + entries);
}

// ln cosh of every argument, divided by its divisor where there is one.
HWY_INLINE void lnCoshArguments(Drive& b, int values, bool divided)
{
    using W = L<8>;
    // values counts entries and histories: three groups give 15, taken as two vectors, with the
    // surplus lane's result left unused. Reading the divisor before storing the quotient makes the
    // in-place update work.
    for (int j = 0; j < values; j += 8)
    {
        const W f = lnCoshLibm(W::load(b.argument + j));
        (divided ? f / W::load(b.antiderivative + j) : f).store(b.antiderivative + j);
    }
}

// The curve tanh(a x) / tanh(a), worked in u = a x: the change of ln cosh over the change of u is
// the mean of tanh across the step, so no factor a remains. softArguments and lnCoshArguments must
// have filled both arrays, histories included.
template <size_t N>
HWY_INLINE void driveSoft(Drive& b, int entries)
{
    using V = L<N>;
    const DriveLanes<N> lanes { b, entries };
    for (int e = 0; e < entries; e += static_cast<int>(N))
    {
        const V u = V::load(b.argument + e);
        const V u1 = lanes.previous(b.argument, e);
        const V f = V::load(b.antiderivative + e);
        const V f1 = lanes.previous(b.antiderivative, e);
        // The threshold applies to u, after the gain, whereas the other drive curves compare the
        // plain input step.
        const auto midpoint = abs(u - u1) <= V::broadcast(kDriveStep);
        // A held input makes this 0 / 0. The NaN lives only until the select below replaces the
        // lanes marked as midpoint.
        V y = (f - f1) / (u - u1);
        // The tanh chain is long, so it runs only when some lane needs it.
        if (midpoint.any())
            y = select(midpoint, tanhLibm((u + u1) * V::broadcast(0.5f)), y);
        // The norm scales the curve to 1 at x = 1; a norm too close to 0 is left out rather than
        // divided by.
        const V norm = lanes.group(b.soft, e);
        select(norm > V::broadcast(0.00001f), y / norm, y).store(b.output + e);
    }
}

// Works on x instead of the scaled argument, because the slope changes with the sign and one
// substitution cannot cover a step across zero; the divisors are already inside the
// antiderivatives. The result still contains the offset of the uneven halves, which driveVoices
// removes with asymDcBlock.
template <size_t N>
HWY_INLINE void driveAsym(Drive& b, int entries)
{
    using V = L<N>;
    const DriveLanes<N> lanes { b, entries };
    for (int e = 0; e < entries; e += static_cast<int>(N))
    {
        const V x = V::load(b.input + e);
        const V h = lanes.previous(b.input, e);
        const V f = V::load(b.antiderivative + e);
        const V f1 = lanes.previous(b.antiderivative, e);
        const auto midpoint = abs(x - h) <= V::broadcast(kDriveStep);
        V y = (f - f1) / (x - h);
        if (midpoint.any())
        {
            const V m = (x + h) * V::broadcast(0.5f);
            const V k = asymSlope(m, lanes.group(b.amount, e));
            const V norm = asymNorm(m, lanes.group(b.positive, e), lanes.group(b.negative, e));
            y = select(midpoint, tanhLibm(k * m) / norm, y);
        }
        y.store(b.output + e);
    }
}

// Antiderivative of a v clipped to [-1, 1]: a v^2 / 2 inside the linear part, |v| - 1 / (2 a)
// beyond it. The constant joins the pieces: with a = 2 both give 0.25 at v = 0.5, so a step across
// the corner sees no jump.
template <size_t N>
HWY_INLINE L<N> hardAntiderivative(const L<N>& v, const L<N>& a)
{
    const L<N> av = a * v;
    return select(abs(av) <= L<N>::broadcast(1.0f), av * v * L<N>::broadcast(0.5f),
                  abs(v) - L<N>::broadcast(1.0f) / (L<N>::broadcast(2.0f) * a));
}

// Needs no argument pass: it reads amounts, inputs and input histories and evaluates the
// antiderivative at both ends of the step itself.
template <size_t N>
HWY_INLINE void driveHard(Drive& b, int entries)
{
    using V = L<N>;
    const DriveLanes<N> lanes { b, entries };
    const V one = V::broadcast(1.0f);
    for (int e = 0; e < entries; e += static_cast<int>(N))
    {
        const V a = lanes.group(b.amount, e);
        const V x = V::load(b.input + e);
        const V h = lanes.previous(b.input, e);
        const V y = (hardAntiderivative(x, a) - hardAntiderivative(h, a)) / (x - h);
        // The clamp of the parameter convention: a NaN takes the upper bound.
        const V c = a * (x + h) * V::broadcast(0.5f);
        const V clamped = select(c < -one, -one, select(c <= one, c, one));
        select(abs(x - h) <= V::broadcast(kDriveStep), clamped, y).store(b.output + e);
    }
}

// fmod(t, 2 pi) lane by lane, exactly as the library returns it: t itself
// below 2 pi, and from there to 2^26 t - n 2 pi with n the truncated
// quotient, both exact in double precision (t and 2 pi are multiples of
// 2^-21 there, so a quotient that is not whole lies at least 2^-24 from a
// whole number, far beyond its rounding).  Larger and non-finite t take the
// library's call.
HWY_INLINE L<8> remainderTwoPi(const L<8>& t)
{
    using W = L<8>;
    using D = W::D;
    using Wide = osmerin::simd::HWY_NAMESPACE::libm::Wide<D>;
    const W magnitude = abs(t);
    const auto below = magnitude < W::broadcast(kTwoPi);
    // When all lanes are below 2 pi in magnitude there is nothing to wrap. A NaN compares false
    // and goes on to the library call.
    if (below.all())
        return t;
    W r;
    for (size_t p = 0; p < W::kParts; ++p)
    {
        typename Wide::VD y[Wide::kHalves];
        for (int h = 0; h < Wide::kHalves; ++h)
        {
            const typename Wide::DD dd;
            const typename Wide::DI di;
            const auto x = Wide::widen(t.v[p], h);
            const auto period = hn::Set(dd, static_cast<double>(kTwoPi));
            // Demoting to 32-bit integers truncates toward zero, as fmod's quotient does: t = 7
            // gives n = 1 and a remainder of about 0.717. Below 2^26 n stays under 10.7 million
            // and fits; results for larger t are replaced further down.
            const auto n = hn::PromoteTo(dd, hn::DemoteTo(di, hn::Div(x, period)));
            y[h] = hn::Sub(x, hn::Mul(n, period));
        }
        // The sign comes from t, so a negative multiple of the period returns -0, as fmod does.
        r.v[p] = hn::CopySign(Wide::narrow(y), t.v[p]);
    }
    r = select(below, t, r);
    const auto ordinary = magnitude < W::broadcast(67108864.0f);
    // NaN and infinity fail the comparison as well, so they reach fmod together with the large
    // values. The other lanes keep the result they already have.
    if (! ordinary.all())
    {
        alignas(32) float in[8];
        alignas(32) float out[8];
        t.store(in);
        r.store(out);
        for (int i = 0; i < 8; ++i)
            if (! (std::abs(in[i]) < 67108864.0f))
                out[i] = std::fmod(in[i], kTwoPi);
        r = W::load(out);
    }
    return r;
}

// Antiderivative of asin(sin theta) over one period, at b v wrapped into
// [0, 2 pi).
HWY_INLINE L<8> foldAntiderivative(const L<8>& t)
{
    using W = L<8>;
    W theta = remainderTwoPi(t);
    // The remainder keeps the sign of t, so a negative one moves up a period: -1 becomes about
    // 5.283.
    theta = select(theta < W::broadcast(0.0f), theta + W::broadcast(kTwoPi), theta);
    const W half = W::broadcast(0.5f);
    // Three parabolas, one for each straight leg of the triangle. They meet at pi / 2 and at 3 pi
    // / 2, both times with the value pi^2 / 8, and return to 0 at 2 pi, so neither a corner nor
    // the wrap puts a jump into a difference.
    const W rising = half * theta * theta;
    const W s = theta - W::broadcast(kHalfPi);
    const W falling = W::broadcast(kPi * kPi / 8.0f) + W::broadcast(kHalfPi) * s - half * s * s;
    const W u = theta - W::broadcast(kTwoPi);
    const W wrapped = half * u * u;
    return select(theta < W::broadcast(kHalfPi), rising,
                  select(theta < W::broadcast(3.0f * kHalfPi), falling, wrapped));
}

template <size_t N>
HWY_INLINE void foldArguments(Drive& b, int entries)
{
    using W = L<8>;
    // The products are formed as (amount * pi / 2) * input, the same grouping as b * v in
    // foldAngle. Another grouping could round differently and shift the wrapped angle.
    const W scale = W::broadcast(kPi * 0.5f);
    // Entry j's b v; the histories' from entry `entries` on.
    for (int e = 0; e < entries; e += static_cast<int>(N))
        (groupValues<N>(b.amount, e / OscillatorSlot::kSubSamples) * L<N>::broadcast(kPi * 0.5f) * L<N>::load(b.input + e))
            .store(b.argument + e);
    (W::load(b.amount) * scale * W::load(b.input + entries)).store(b.argument + entries);
    // Entries and histories share one pass of eights; with three groups that is 15 angles in two
    // vectors, and the surplus lane reaches no voice.
    for (int j = 0; j < entries + b.groups; j += 8)
        foldAntiderivative(W::load(b.argument + j)).store(b.antiderivative + j);
}

template <size_t N>
HWY_INLINE void driveFold(Drive& b, int entries)
{
    using V = L<N>;
    const DriveLanes<N> lanes { b, entries };
    const V scale = V::broadcast(kPi * 0.5f);
    for (int e = 0; e < entries; e += static_cast<int>(N))
    {
        const V a = lanes.group(b.amount, e);
        const V x = V::load(b.input + e);
        const V h = lanes.previous(b.input, e);
        const V f = V::load(b.antiderivative + e);
        const V f1 = lanes.previous(b.antiderivative, e);
        const auto midpoint = abs(x - h) <= V::broadcast(kDriveStep);
        // The angle moves by a (pi / 2) (x - h), which is therefore the divisor that turns the
        // difference into a mean over the step. Wrapping the two angles separately needs no
        // correction, because the antiderivative is periodic.
        const V y = V::broadcast(4.0f / kPi) * (f - f1) / (a * scale * (x - h));
        // Stored before the midpoint lanes are handled: these hold 0 / 0 at first and are
        // overwritten one at a time below.
        y.store(b.output + e);
        if (midpoint.any())
        {
            // Held inputs only; asin has no lane form.
            alignas(32) float angle[N];
            alignas(32) float held[N];
            (a * scale * ((x + h) * V::broadcast(0.5f))).store(angle);
            select(midpoint, V::broadcast(1.0f), V::broadcast(0.0f)).store(held);
            for (size_t i = 0; i < N; ++i)
                if (held[i] != 0.0f)
                    b.output[static_cast<size_t>(e) + i] = (4.0f / kPi) * std::asin(std::sin(angle[i]));
        }
    }
}

// Runs the passes a curve needs: arguments, antiderivatives, then quotients. values includes one
// history per group, so the antiderivative before a group's first sub-sample is recomputed from
// the stored input with the current amount, and a changed amount cannot meet an old
// antiderivative.
template <size_t N>
HWY_INLINE void driveLanes(Drive& b)
{
    const int entries = OscillatorSlot::kSubSamples * b.groups;
    const int values = entries + b.groups;
    switch (b.type)
    {
        case 1:
            softArguments<N>(b, entries);
            lnCoshArguments(b, values, false);
            driveSoft<N>(b, entries);
            break;
        case 2:
            driveHard<N>(b, entries);
            break;
        case 3:
            foldArguments<N>(b, entries);
            driveFold<N>(b, entries);
            break;
        case 4:
            asymArguments<N>(b, entries);
            lnCoshArguments(b, values, true);
            driveAsym<N>(b, entries);
            break;
        default:
            break;
    }
}

void driveBatch(Drive& b)
{
    // A single group fills four lanes exactly. With more, pairs of groups run as eights and an odd
    // last group leaves half a vector idle.
    if (b.groups == 1)
        driveLanes<4>(b);
    else
        driveLanes<8>(b);
}

// ln cosh of eight values: the frequency modulation's antiderivatives.
void lnCoshEight(const float* HWY_RESTRICT x, float* HWY_RESTRICT y)
{
    // Both arrays need eight floats; applyFM4x passes its four inputs followed by the input before
    // each.
    lnCoshLibm(L<8>::load(x)).store(y);
}
} // namespace osmerin::slot::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::slot
{
// Each table holds the kernel's variants for the compiled instruction sets, and
// HWY_DYNAMIC_DISPATCH picks from it at the call. HWY_ONCE limits this and everything below to a
// single one of the repeated passes, as the definitions would otherwise clash.
HWY_EXPORT(warmBatch);
HWY_EXPORT(driveBatch);
HWY_EXPORT(lnCoshEight);
} // namespace osmerin::slot

namespace
{
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2.0f * kPi;
// Successive multiples of this number, taken modulo 1, spread evenly over a cycle; noteOnReset
// draws its start phases from them.
constexpr double kGoldenRatioFraction = 0.6180339887498949;
// Brings a 32-bit random number into the range 0 to 2, from which driftFactor subtracts 1.
constexpr float kUnsignedScale = 4.656612873077393e-10f; // 2^-31

// 2*pi*5 Hz against the host rate; the blocker runs at four times that rate.
constexpr float kFmDcCorner = 31.4159279f;
// 2*pi*2 kHz, the corner of the Tone shelf.
constexpr float kToneCorner = 12566.3711f;
// Linearised +-10 cents of drift at full depth.
constexpr float kDriftDepth = 10.0f;
// Close to ln 2 / 1200, so 1 + cents * kCentRatio approximates exp2(cents / 1200): 10 cents give
// 1.005776 where the exact ratio is 1.005793.
constexpr float kCentRatio = 0.00057762f;

// The share of the remaining distance the low-pass covers in one sub-sample: a step from 0 to 1
// reads 0.325, then 0.544.
constexpr float kWarmthLowpass = 0.325f;
constexpr float kDriveStep = 0.00001f;
constexpr float kAsymDcPole = 0.995f;

using osmerin::lnCosh;
using osmerin::random::xorshift32;

// clamp in the parameter convention: a NaN lands on the upper bound.
float clampValue(float v, float lo, float hi)
{
    if (v < lo)
        return lo;
    if (v <= hi)
        return v;
    return hi;
}

// 2 k / (n - 1) - 1, the spread position of unison voice k of n, from -1 to 1.
constexpr auto kSpreadPosition = [] {
    // Rows 0 and 1 stay at 0, since a single voice would divide by n - 1 = 0. Row 3 holds -1, 0,
    // 1.
    std::array<std::array<float, OscillatorSlot::kMaxUnison>, OscillatorSlot::kMaxUnison + 1> table {};
    for (size_t n = 2; n <= OscillatorSlot::kMaxUnison; ++n)
        for (size_t k = 0; k < n; ++k)
            table[n][k] = 2.0f * static_cast<float>(k) / static_cast<float>(n - 1) - 1.0f;
    return table;
}();

// Wraps a phase into [0, 1); a value that is not finite restarts the cycle.
double wrapUnit(double p)
{
    if (! std::isfinite(p))
        return 0.0;
    if (p >= 1.0 || p < 0.0)
        p -= std::floor(p);
    // p - floor(p) can round up to exactly 1: for p = -1e-20 it is 1.0. The last test turns that
    // into 0 and keeps the upper bound excluded.
    return p >= 0.0 && p < 1.0 ? p : 0.0;
}

float wrapUnit(float p)
{
    if (! std::isfinite(p))
        return 0.0f;
    p -= std::floor(p);
    return p >= 0.0f && p < 1.0f ? p : 0.0f;
}

void refreshToneShelf(OscillatorSlot::ToneShelf& shelf, float tone)
{
    // A redesign costs a pow and a tan, so it waits until Tone has moved by more than 0.00001. The
    // shelf's state is kept and carries on under the new coefficients.
    if (std::abs(tone - shelf.tone) > 0.00001f)
    {
        shelf.tone = clampValue(tone, -1.0f, 1.0f);
        OscillatorSlot::setToneShelf(shelf);
    }
}

using DriveNorms = OscillatorSlot::DriveNorms;

// The norms change only with the amount, which moves at most once a block;
// compared by bits, so a zero changing sign is not taken for the same amount.
const DriveNorms& driveNorms(OscillatorSlot::DriveStage& stage)
{
    // Comparing here means that code changing amount needs no extra call. prepare stores a NaN in
    // normsAmount, whose bits match no ordinary amount, which forces a fresh set. For an amount of
    // 2 the norms are about 0.964, 0.984 and 0.922.
    if (std::bit_cast<std::uint32_t>(stage.normsAmount) != std::bit_cast<std::uint32_t>(stage.amount))
    {
        const float a = stage.amount;
        stage.norms = { std::tanh(a), std::tanh(1.2f * a), std::tanh(0.8f * a) };
        stage.normsAmount = a;
    }
    return stage.norms;
}

float driveSoft(float x, float a, float norm, float& history)
{
    const float u = a * x;
    // The history holds the previous x rather than a x, so a change of a applies to both ends of
    // the step.
    const float u1 = a * history;
    float y;
    if (std::abs(u - u1) <= kDriveStep)
        y = std::tanh((u + u1) * 0.5f);
    else
        y = (lnCosh(u) - lnCosh(u1)) / (u - u1);
    history = x;
    return norm > 0.00001f ? y / norm : y;
}

float driveHard(float x, float a, float& history)
{
    const float h = history;
    auto antiderivative = [a](float v) {
        return std::abs(a * v) <= 1.0f ? a * v * v * 0.5f : std::abs(v) - 1.0f / (2.0f * a);
    };
    float y;
    // The quotient would be 0 / 0 for a held input; the clipped line at the midpoint is its limit.
    if (std::abs(x - h) <= kDriveStep)
        y = clampValue(a * (x + h) * 0.5f, -1.0f, 1.0f);
    else
        y = (antiderivative(x) - antiderivative(h)) / (x - h);
    history = x;
    return y;
}

// Antiderivative of asin(sin theta) over one period; it is periodic because
// the triangle has no mean.
float foldAntiderivative(float theta)
{
    // theta must lie in [0, 2 pi), which foldAngle provides; the pieces are those of the lane
    // version.
    constexpr float halfPi = 0.5f * kPi;
    if (theta < halfPi)
        return 0.5f * theta * theta;
    if (theta < 3.0f * halfPi)
    {
        const float t = theta - halfPi;
        return kPi * kPi / 8.0f + halfPi * t - 0.5f * t * t;
    }
    const float t = theta - kTwoPi;
    return 0.5f * t * t;
}

// b v wrapped into [0, 2 pi).
float foldAngle(float v, float b)
{
    float theta = std::fmod(b * v, kTwoPi);
    // A tiny negative remainder plus 2 pi can round to 2 pi itself. The last parabola is 0 there,
    // the same as the first at 0, so this does no harm.
    if (theta < 0.0f)
        theta += kTwoPi;
    return theta;
}

float driveFold(float x, float a, float& history)
{
    const float h = history;
    const float b = a * (kPi * 0.5f);
    float y;
    if (std::abs(x - h) <= kDriveStep)
        y = (4.0f / kPi) * std::asin(std::sin(a * (kPi * 0.5f) * ((x + h) * 0.5f)));
    else
        y = (4.0f / kPi) * (foldAntiderivative(foldAngle(x, b)) - foldAntiderivative(foldAngle(h, b))) / (b * (x - h));
    history = x;
    return y;
}

// The asymmetric curve: each half with its own slope and norm.
float asymSlope(float v, float a)
{
    return v >= 0.0f ? 1.2f * a : 0.8f * a;
}

float asymNorm(float v, const DriveNorms& norms)
{
    return v >= 0.0f ? norms.positive : norms.negative;
}

float asymAntiderivative(float v, float a, const DriveNorms& norms)
{
    // Both halves give 0 at v = 0, so a step from a negative h to a positive x may take each end
    // from its own half and still integrate the whole curve.
    const float k = asymSlope(v, a);
    return lnCosh(k * v) / (k * asymNorm(v, norms));
}

float asymDcBlock(OscillatorSlot::DriveStage& stage, float y)
{
    // A difference with a leaky sum: after a jump of y from 0 to 0.5 it returns 0.5, then 0.4975,
    // and goes on losing 0.5 percent per sub-sample while y holds still. It has to see every
    // sub-sample once and in order, because both fields carry over.
    const float z = kAsymDcPole * stage.dcState + (y - stage.dcLastInput);
    stage.dcLastInput = y;
    stage.dcState = z;
    return z;
}

float driveAsym(float x, float a, const DriveNorms& norms, OscillatorSlot::DriveStage& stage)
{
    const float h = stage.lastAsym;
    float y;
    if (std::abs(x - h) <= kDriveStep)
    {
        const float m = (x + h) * 0.5f;
        y = std::tanh(asymSlope(m, a) * m) / asymNorm(m, norms);
    }
    else
    {
        y = (asymAntiderivative(x, a, norms) - asymAntiderivative(h, a, norms)) / (x - h);
    }
    stage.lastAsym = x;
    // The blocker runs after either branch, so its memory advances on held inputs too.
    return asymDcBlock(stage, y);
}

bool driveActive(const OscillatorSlot::DriveStage& stage)
{
    // An amount of 1.001 or less counts as no drive, and so does a type outside 1 to 4. A NaN
    // amount fails the comparison and leaves the stage inactive.
    return stage.type >= 1 && stage.type <= 4 && stage.amount > 1.001f;
}

float applyDrive(OscillatorSlot::DriveStage& stage, const DriveNorms& norms, float x)
{
    // Does not ask driveActive, so through processDrive even a low amount is shaped; a type
    // outside 1 to 4 returns x unchanged and touches no history.
    const float a = stage.amount;
    switch (stage.type)
    {
        case 1: return driveSoft(x, a, norms.soft, stage.lastSoft);
        case 2: return driveHard(x, a, stage.lastHard);
        case 3: return driveFold(x, a, stage.lastFold);
        case 4: return driveAsym(x, a, norms, stage);
        default: return x;
    }
}

} // namespace

float OscillatorSlot::processToneShelf(ToneShelf& shelf, float x)
{
    if (shelf.bypass)
        return x;
    // First-order transposed direct form II: the single state holds b1 x - a1 y for the next
    // sub-sample, so y must be computed before the state is replaced.
    const float y = shelf.b0 * x + shelf.state;
    shelf.state = shelf.b1 * x - shelf.a1 * y;
    return y;
}

float OscillatorSlot::processWarmth(WarmthSaturator& sat, float x)
{
    // Takes tanh of the drive itself instead of reading sat.tanhDrive; a caller that already has
    // the value can use the other overload and save the call.
    return processWarmth(sat, x, std::tanh(sat.drive));
}

float OscillatorSlot::processWarmth(WarmthSaturator& sat, float x, float tanhDrive)
{
    const float d = sat.drive;
    // With the normaliser 1 / (d tanh d) this is the antiderivative of tanh(d x) / tanh(d), a
    // curve that passes through 1 at x = 1.
    const float antiderivative = lnCosh(d * x) * sat.normaliser;
    const float dx = x - sat.lastInput;
    const float middle = std::tanh(d * (x + sat.lastInput) * 0.5f) / tanhDrive;
    const float y = osmerin::regularisedQuotient(antiderivative - sat.lastAntiderivative, middle, dx);
    sat.lastInput = x;
    sat.lastAntiderivative = antiderivative;
    return y;
}

float OscillatorSlot::processDrive(DriveStage& stage, float x)
{
    return applyDrive(stage, driveNorms(stage), x);
}

OscillatorSlot::OscillatorSlot()
{
    // A NaN is unequal to every position, so finishSampleOversampled computes the pan gains the
    // first time it uses a voice.
    unisonLastPan.fill(std::numeric_limits<float>::quiet_NaN());
}

void OscillatorSlot::setToneShelf(ToneShelf& shelf)
{
    const float t = shelf.tone;
    if (std::abs(t) < 0.00001f)
    {
        shelf.bypass = true;
        shelf.b0 = 1.0f;
        shelf.b1 = 0.0f;
        shelf.a1 = 0.0f;
        return;
    }
    shelf.bypass = false;
    // Full Tone is worth 6 dB: t = 1 gives A of about 1.995. A is at least 1 for either sign, and
    // the branches below decide between boost and cut.
    const float g = 6.0f * t;
    const float A = std::pow(10.0f, std::abs(g) / 20.0f);
    const float w = std::tan(kToneCorner / shelf.sampleRate);
    if (t > 0.0f)
    {
        // Boost: b0 + b1 equals 1 + a1, so the gain at DC is 1, while at the Nyquist frequency it
        // is A.
        const float n = 1.0f / (1.0f + w);
        shelf.b0 = (A + w) * n;
        shelf.b1 = (w - A) * n;
        shelf.a1 = (w - 1.0f) * n;
    }
    else
    {
        // The cut has the boost's numerator and denominator exchanged, so it is the exact inverse
        // for the same |t|: gain 1 at DC and 1 / A at the Nyquist frequency.
        const float n = 1.0f / (A + w);
        shelf.b0 = (w + 1.0f) * n;
        shelf.b1 = (w - 1.0f) * n;
        shelf.a1 = (w - A) * n;
    }
}

void OscillatorSlot::prepare(double sampleRate)
{
    // Oscillators and shelves run on sub-samples and get this rate. The pitch envelope and the
    // drift walks advance once per host sample and use the host rate.
    const double fs = 4.0 * sampleRate;
    for (auto& osc : vaOscillators)
        osc.prepare(fs);
    for (auto& osc : additiveOscillators)
        osc.prepare(fs);
    for (auto& osc : wavetableOscillators)
        osc.prepare(fs);

    // setPitchEnvelope turns its times into steps with this rate, so it has to be called again
    // after the rate changes.
    hostSampleRate = sampleRate;
    // At 48 kHz this is about 0.99935, the share of the blocker's state kept from one sub-sample
    // to the next.
    fmDcCoefficient = 1.0f - kFmDcCorner / static_cast<float>(sampleRate);

    // The shelves start neutral, as after construction: the next sample
    // designs each for the current Tone at this rate, exactly, whatever tone
    // it was last designed for.
    for (auto& shelf : toneShelves)
    {
        shelf.sampleRate = static_cast<float>(fs);
        shelf.tone = 0.0f;
        setToneShelf(shelf);
    }

    // 1.045 is the drive setWarmth yields for a warmth of about 0.16. normaliser and tanhDrive are
    // derived from drive, so the three fields have to be changed together.
    const float defaultTanhDrive = std::tanh(1.045f);
    const float defaultNormaliser = 1.0f / (1.045f * defaultTanhDrive);
    for (auto& sat : warmthSaturators)
    {
        sat.drive = 1.045f;
        sat.normaliser = defaultNormaliser;
        sat.tanhDrive = defaultTanhDrive;
    }
    subWarmthSaturator.drive = 1.045f;
    subWarmthSaturator.normaliser = defaultNormaliser;
    subWarmthSaturator.tanhDrive = defaultTanhDrive;

    for (auto& stage : driveStages)
    {
        stage.lastSoft = stage.lastHard = stage.lastFold = stage.lastAsym = 0.0f;
        stage.dcLastInput = stage.dcState = 0.0f;
        stage.normsAmount = std::numeric_limits<float>::quiet_NaN();
    }
    // Recomputed at the next sample, as after construction.
    unisonLastPan.fill(std::numeric_limits<float>::quiet_NaN());

    fmLastInput = 0.0f;

    // Voice, slot and unison voice each get their own decimal range: voice 2, slot 1 and unison
    // voice 3 start the walk at 2013000.
    const auto base = static_cast<std::uint32_t>(voiceIndex) * 1000000u + static_cast<std::uint32_t>(slotIndex) * 10000u;
    // The coefficient of a one-pole low-pass at 0.5 Hz for one step per host sample, about 6.5e-5
    // at 48 kHz.
    const float walkCoefficient = 1.0f - std::exp(-kPi / static_cast<float>(sampleRate));
    for (int k = 0; k < kMaxUnison; ++k)
    {
        auto& walk = driftWalks[static_cast<size_t>(k)];
        walk.state = base + 1000u * static_cast<std::uint32_t>(k);
        walk.coefficient = walkCoefficient;
        walk.value = 0.0f;
    }
    // If the tables are not ready yet the pointer is null, which keeps beginSampleOversampled off
    // the spectral route. Acquire ordering makes sure the table contents are seen along with a
    // flag that was set with release.
    morphTable = tablesReady.load(std::memory_order_acquire) ? &builtInTables[8] : nullptr;

    // The oscillators' own seeds depend on slot and unison voice only, so every
    // voice plays the same jitter; the voice enters only the drift walks.
    const auto s = static_cast<std::uint32_t>(slotIndex) * 10000u;
    for (int k = 0; k < kMaxUnison; ++k)
    {
        const auto offset = 100u * static_cast<std::uint32_t>(k);
        auto& va = vaOscillators[static_cast<size_t>(k)];
        va.jitterNoise.state = s + offset;
        va.jitterState = s + 7919u + offset;
        auto& add = additiveOscillators[static_cast<size_t>(k)];
        add.cycleJitterState = s + 50u + offset;
        add.wobbleNoise.state = s + 3621u + offset;
        wavetableOscillators[static_cast<size_t>(k)].driftState = s + 75u + offset;
    }

    subOscillator.prepare(fs);
    subToneShelf.sampleRate = static_cast<float>(fs);
    subToneShelf.tone = 0.0f;
    setToneShelf(subToneShelf);

    subDriftWalk.state = base + 9000u;
    subDriftWalk.coefficient = walkCoefficient;
    subDriftWalk.value = 0.0f;
    subWarmthSaturator.lastInput = 0.0f;
    subWarmthSaturator.lastAntiderivative = 0.0f;

    // Comes after the oscillators have been given their new rate, so that they are tuned for it.
    updateFrequency();
}

void OscillatorSlot::updateFrequency()
{
    // Key tracking pivots on note 60: note 72 with keyTrack 0.5 counts as 66. fine and the static
    // drift are in cents, the other terms in semitones, and a sum of 69 is 440 Hz.
    const float p = ((note - 60.0f) * keyTrack + 60.0f) + coarse + fine / 100.0f + pitchBend + staticDriftCents / 100.0f;
    frequency = 440.0f * std::exp2((p - 69.0f) / 12.0f);
    for (auto& osc : vaOscillators)
        osc.setFrequency(frequency);
    for (auto& osc : additiveOscillators)
        osc.setFrequency(frequency);
    for (auto& osc : wavetableOscillators)
        osc.setFrequency(frequency);
}

void OscillatorSlot::reset()
{
    // Clears what would sound on from an earlier note. The drift walks and the warmth low-pass are
    // not touched here and carry on from their present values.
    clearSyncState();
    for (auto& osc : vaOscillators)
        osc.reset();
    for (auto& osc : additiveOscillators)
        osc.reset();
    for (auto& osc : wavetableOscillators)
        osc.reset();

    pitchEnvStage = 0;
    pitchEnvValue = 0.0f;

    for (auto& stage : driveStages)
    {
        stage.lastSoft = stage.lastHard = stage.lastFold = stage.lastAsym = 0.0f;
        stage.dcLastInput = stage.dcState = 0.0f;
    }
    for (auto& shelf : toneShelves)
        shelf.state = 0.0f;
    for (auto& sat : warmthSaturators)
        sat.lastInput = sat.lastAntiderivative = 0.0f;

    fmLastInput = fmDcLastInput = fmDcState = 0.0f;

    subOscillator.phase = 0.0;
    subOscillator.reset();
    subToneShelf.state = 0.0f;
    subWarmthSaturator.lastInput = subWarmthSaturator.lastAntiderivative = 0.0f;
}

void OscillatorSlot::updateUnisonTables()
{
    const int n = std::clamp(unisonCount, 1, kMaxUnison);
    // 1 / sqrt(n) keeps the power of n unrelated voices level: four voices are each scaled by 0.5.
    unisonGain = 1.0f / std::sqrt(static_cast<float>(n));
    if (n < 2)
    {
        unisonDetuneCents[0] = 0.0f;
        unisonRatio[0] = 1.0f;
        return;
    }
    for (int k = 0; k < n; ++k)
    {
        const float x = 2.0f * static_cast<float>(k) / static_cast<float>(n - 1) - 1.0f;
        const float sign = x > 0.0f ? 1.0f : (x < 0.0f ? -1.0f : 0.0f);
        // The exponent 1.5 draws the inner voices toward the centre: five voices with a detune of
        // 20 sit at -20, -7.07, 0, 7.07 and 20 cents. The sign is handled apart, since pow of a
        // negative base with such an exponent is NaN.
        const float cents = sign * std::pow(std::abs(x), 1.5f) * unisonDetune;
        unisonDetuneCents[static_cast<size_t>(k)] = cents;
        unisonRatio[static_cast<size_t>(k)] = std::exp2(cents / 1200.0f);
    }
}

void OscillatorSlot::setStaticDrift(float rawDrift)
{
    std::uint32_t h = static_cast<std::uint32_t>(voiceIndex) * 7919u + static_cast<std::uint32_t>(slotIndex) * 104729u;
    xorshift32(h);
    // The low 16 bits of the hash become a number from -1 up to just below 1, so the offset is at
    // most 5 cents for a rawDrift of 1. It depends on voice and slot alone and repeats on each
    // call. updateFrequency must run afterwards for the pitch to follow.
    staticDriftCents = (static_cast<float>(h & 0xFFFFu) / 32768.0f - 1.0f) * 5.0f * rawDrift;
}

void OscillatorSlot::setWarmth(float value)
{
    warmth = clampValue(value, 0.0f, 1.0f);
    // The drive rises with the square of warmth from 1 to 2.75; 0.5 gives 1.4375.
    const float d = 1.0f + 1.75f * warmth * warmth;
    const float tanhDrive = std::tanh(d);
    const float normaliser = 1.0f / (d * tanhDrive);
    for (auto& sat : warmthSaturators)
    {
        sat.drive = d;
        sat.normaliser = normaliser;
        sat.tanhDrive = tanhDrive;
    }
    subWarmthSaturator.drive = d;
    subWarmthSaturator.normaliser = normaliser;
    subWarmthSaturator.tanhDrive = tanhDrive;
}

void OscillatorSlot::setPitchEnvelope(float amountSemitones, float attackSeconds, float decaySeconds)
{
    pitchAmount = amountSemitones;
    // The attack is linear, one step per host sample: 0.01 s at 48 kHz makes 1 / 480. For 1 ms or
    // less the step of 10000 reaches the top within a single sample.
    pitchAttackStep = attackSeconds > 0.001f
                          ? static_cast<float>(1.0 / (static_cast<double>(attackSeconds) * hostSampleRate))
                          : 10000.0f;
    // -4.605 is about ln 0.01, so the decay time is the time to fall to 1 percent. The coefficient
    // 0 for very short times ends the envelope at its first decay step.
    pitchDecayCoefficient = decaySeconds > 0.001f
                                ? static_cast<float>(std::exp(-4.605 / (static_cast<double>(decaySeconds) * hostSampleRate)))
                                : 0.0f;
}

void OscillatorSlot::noteOnReset(std::uint32_t seed, float phaseOffset)
{
    clearSyncState();
    const int n = std::clamp(unisonCount, 1, kMaxUnison);
    const double offset = static_cast<double>(phaseOffset);
    for (int k = 0; k < n; ++k)
    {
        const auto idx = static_cast<size_t>(k);
        // For voice 0 and slot 0 the unison voices start at about 0.618, 0.236 and so on. The
        // factors 5 and 3 let other voices and slots enter the sequence elsewhere, and nothing
        // here is random, so a note starts alike each time.
        const double x = static_cast<double>(k + 5 * voiceIndex + 3 * slotIndex + 1) * kGoldenRatioFraction;
        const double startPhase = x - std::floor(x);

        // The resets have to come before the phases are assigned below, or they could undo them.
        if (phaseReset)
        {
            vaOscillators[idx].reset();
            additiveOscillators[idx].reset();
            wavetableOscillators[idx].reset();
        }

        double p = startPhase + offset;
        if (p >= 1.0)
            p -= 1.0;
        // An offset outside one cycle would leave the phase out of range.
        p = wrapUnit(p);

        vaOscillators[idx].phase = p;
        auto& add = additiveOscillators[idx];
        add.phase = p;
        // Partial i runs through i + 1 cycles while the fundamental makes one, so the same shift
        // in time moves its phase i + 1 times as far: an offset of 0.25 moves the third partial by
        // 0.75.
        if (phaseOffset > 0.000001f)
            for (int i = 0; i < AdditiveOscillator::kNumPartials; ++i)
            {
                auto& partial = add.partialPhase[static_cast<size_t>(i)];
                partial = wrapUnit(partial + static_cast<float>(i + 1) * phaseOffset);
            }
        wavetableOscillators[idx].phase = p;
    }

    // A new note restarts the attack from 0, even in the middle of an earlier decay.
    if (std::abs(pitchAmount) > 0.001f)
    {
        pitchEnvStage = 1;
        pitchEnvValue = 0.0f;
    }

    if (phaseReset)
        subOscillator.reset();
    // The seed affects the sub's start phase and nothing else in this method. Keeping 31 bits and
    // dividing by 2^31 gives a value in [0, 1).
    std::uint32_t u = seed + 77777u;
    xorshift32(u);
    subOscillator.phase = static_cast<double>(u & 0x7FFFFFFFu) * (1.0 / 2147483648.0);
}

float OscillatorSlot::additiveOnsetSum(const AdditiveOscillator& osc) const
{
    const auto& sine = getSineTable();
    float sum = 0.0f;
    for (int i = 0; i < AdditiveOscillator::kNumPartials; ++i)
    {
        const auto k = static_cast<size_t>(i);
        const float amplitude = osc.amplitude[k];
        const float phase = osc.partialPhase[k];
        // Phrased as a negated comparison so that a NaN amplitude is skipped along with the
        // inaudible ones. A phase that is not finite could not be converted to a table index.
        if (! (amplitude >= 1e-8f) || ! std::isfinite(phase))
            continue;
        const float x = phase * 4096.0f;
        const float whole = std::floor(x);
        // The mask wraps negative positions as well: -1 becomes 4095, and entry 4095 interpolates
        // toward entry 0.
        const int index = static_cast<int>(whole) & 4095;
        const float a = sine[static_cast<size_t>(index)];
        const float b = sine[static_cast<size_t>((index + 1) & 4095)];
        sum += amplitude * (a + (b - a) * (x - whole));
    }
    return sum;
}

void OscillatorSlot::warmSeedOnset()
{
    // Works out the level at which the note will start and seeds the drive histories with it, so
    // that the first drive quotient does not span a jump from 0. The phases must be set already,
    // which makes noteOnReset the call before this one.
    const int n = std::clamp(unisonCount, 1, kMaxUnison);
    for (int k = 0; k < n; ++k)
    {
        auto& add = additiveOscillators[static_cast<size_t>(k)];
        add.updateWindowAmplitudes(add.frequency);
        // The partials go straight to their targets with no ramp, so that the sum taken next is
        // the level the note really begins with.
        add.amplitude = add.targetAmplitude;
        add.amplitudeStep.fill(0.0f);
        add.lastClipInput = additiveOnsetSum(add) / add.normaliser;
    }

    // The first unison voice stands for all of them: its onset, plus the sub's, seeds every
    // voice's drive.
    float onset = 0.0f;
    switch (mode)
    {
        case 0:
            onset = vaOscillators[0].peekSample();
            break;
        case 1:
        {
            const auto& add = additiveOscillators[0];
            if (add.normaliser >= 0.000001f)
            {
                const float v = additiveOnsetSum(add) / add.normaliser;
                onset = AdditiveOscillator::diagLegacyOutputClamp ? std::clamp(v, -1.0f, 1.0f)
                                                                  : AdditiveOscillator::softClip(v);
            }
            break;
        }
        case 2:
            onset = wavetableOscillators[0].peekSample();
            break;
        default:
            break;
    }
    if (subEnabled)
        onset += subOscillator.peekSample() * subLevel;

    for (int k = 0; k < n; ++k)
    {
        const auto idx = static_cast<size_t>(k);
        toneShelves[idx].state = 0.0f;
        warmthSaturators[idx].lastInput = 0.0f;
        warmthSaturators[idx].lastAntiderivative = 0.0f;
        auto& stage = driveStages[idx];
        // The four curves keep separate histories, and filling them all makes the seed hold
        // whichever type is selected.
        stage.lastSoft = stage.lastHard = stage.lastFold = stage.lastAsym = onset;
        stage.dcLastInput = stage.dcState = 0.0f;
    }

    fmLastInput = fmDcLastInput = fmDcState = 0.0f;
    subWarmthSaturator.lastInput = 0.0f;
    subWarmthSaturator.lastAntiderivative = 0.0f;
}

void OscillatorSlot::applyFM4x(const float* modulator)
{
    // Passes the modulator through an anti-aliased tanh and a DC blocker into fmBuffer, which the
    // next beginSampleOversampled reads. A null modulator returns before fmReady is set, so no new
    // modulation is announced.
    if (modulator == nullptr)
        return;
    // The inputs, then the input before each; their ln cosh in lanes.
    alignas(32) float x[2 * kSubSamples];
    alignas(32) float lnCoshX[2 * kSubSamples];
    for (int i = 0; i < kSubSamples; ++i)
    {
        // A broken modulator must not leave the blocker's memory non-finite.
        x[i] = std::isfinite(modulator[i]) ? modulator[i] : 0.0f;
        // The second half holds the predecessors: x[4] is the last input of the host sample
        // before, x[5] repeats x[0], and so on. One call on eight values then covers both ends of
        // all four steps.
        x[kSubSamples + i] = i == 0 ? fmLastInput : x[i - 1];
    }
    HWY_DYNAMIC_DISPATCH(osmerin::slot::lnCoshEight)(x, lnCoshX);
    for (int i = 0; i < kSubSamples; ++i)
    {
        const float y = osmerin::tanhAntiderivativeStep(x[i], x[kSubSamples + i], lnCoshX[i], lnCoshX[kSubSamples + i]);
        // The same leaky difference as in asymDcBlock, so a constant modulator fades out instead
        // of detuning the note for good. fmDepth is applied after it and a change of depth leaves
        // the blocker's memory undisturbed.
        fmDcState = fmDcState * fmDcCoefficient + (y - fmDcLastInput);
        fmDcLastInput = y;
        fmBuffer[i] = fmDcState * fmDepth;
    }
    fmLastInput = x[kSubSamples - 1];
    fmReady = true;
}

void OscillatorSlot::applyPWM(float offset)
{
    // One offset serves the four sub-samples. finishSampleOversampled clears the flag, so the
    // offset has to be applied again for each host sample.
    pwmOffset = offset;
    pwmReady = true;
}

void OscillatorSlot::applySync(const OscillatorSlot& master)
{
    // A disabled master stands still, so its wrap flags are stale, not wraps.
    if (mode != 0 || ! master.enabled)
    {
        syncCarry = false;
        return;
    }
    // A wrap of the master takes effect one sub-sample later: its wraps 0 to 2 restart entries 1
    // to 3, and wrap 3 is carried over to entry 0 of the next host sample.
    syncRestart[0] = syncCarry;
    syncRestartFraction[0] = syncCarryFraction;
    for (int i = 1; i < kSubSamples; ++i)
    {
        syncRestart[i] = master.syncWrapped[i - 1];
        syncRestartFraction[i] = master.syncFraction[i - 1];
    }
    syncCarry = master.syncWrapped[kSubSamples - 1];
    syncCarryFraction = master.syncFraction[kSubSamples - 1];
}

void OscillatorSlot::clearSyncState()
{
    for (int i = 0; i < kSubSamples; ++i)
    {
        syncWrapped[i] = false;
        syncFraction[i] = 0.0;
        syncRestart[i] = false;
        syncRestartFraction[i] = 0.0;
    }
    syncCarry = false;
    syncCarryFraction = 0.0;
}

void OscillatorSlot::recordSyncOutput(int i, const Oscillator& lead)
{
    recordSyncOutput(i, lead.wrapped, lead.wrapOvershoot, lead.phaseIncrement);
}

void OscillatorSlot::recordSyncOutput(int i, bool wrapped, double overshoot, double increment)
{
    syncWrapped[i] = wrapped;
    // The fraction tells how much of the sub-sample was left when the wrap happened: an overshoot
    // of 0.002 at an increment of 0.01 is 0.2. Without a wrap, or with a stopped oscillator, it is
    // 0.
    double fraction = wrapped && increment > 0.0 ? overshoot / increment : 0.0;
    syncFraction[i] = std::isfinite(fraction) ? fraction : 0.0;
}

void OscillatorSlot::restartForSync(BezierOscillator& va, int i) const
{
    // The phase becomes what this oscillator would have reached had it started at the moment of
    // the master's wrap: fraction 0.2 at an increment of 0.03 gives 0.006.
    if (syncRestart[i])
        va.phase = wrapUnit(va.phaseIncrement * syncRestartFraction[i]);
}

float OscillatorSlot::driftFactor(DriftWalk& walk) const
{
    const float u = static_cast<float>(xorshift32(walk.state)) * kUnsignedScale - 1.0f;
    // White noise between -1 and 1 through the slow low-pass. Each call moves the walk on although
    // the method is const, so a voice must ask once per host sample or its drift would run faster.
    walk.value = std::fma(walk.coefficient, u - walk.value, walk.value);
    // With drift 1 and a walk value of 0.5 the factor is 1 + 0.5 * 10 * 0.00057762, about 1.00289.
    return 1.0f + drift * walk.value * kDriftDepth * kCentRatio;
}

BezierOscillator::SubSampleInputs OscillatorSlot::virtualAnalogueInputs(float f) const
{
    BezierOscillator::SubSampleInputs in;
    in.frequency = f;
    in.warmth = clampValue(warmth, 0.0f, 1.0f);
    // These pointers lead to this slot's own buffers and a null stands for no modulation, so the
    // struct is good for the current host sample only.
    in.fmAmounts = fmReady ? fmBuffer : nullptr;
    in.pwmOffset = pwmReady ? &pwmOffset : nullptr;
    in.restart = syncRestart;
    in.restartFraction = syncRestartFraction;
    return in;
}

HWY_INLINE void OscillatorSlot::renderVirtualAnalogueVoice(int k, const BezierOscillator::SubSampleInputs& in,
                                                           float (&s)[kSubSamples])
{
    auto& va = vaOscillators[static_cast<size_t>(k)];
    if (k != 0)
    {
        va.processSubSamples(in, s);
        return;
    }
    // The lead's wraps are what hard sync reads.
    BezierOscillator::SubSampleWraps wraps;
    va.processSubSamples(in, s, &wraps);
    for (int i = 0; i < kSubSamples; ++i)
        recordSyncOutput(i, wraps.wrapped[i], wraps.wrapOvershoot[i], wraps.phaseIncrement[i]);
}

void OscillatorSlot::renderUnisonVoice(int k, float f, bool spectral, float (&s)[kSubSamples])
{
    // Fills s by one of three routes: reading the spectral tables, blending two models, or running
    // the single model named by mode. Each route that runs an oscillator reports the lead voice's
    // wraps, since other slots sync to them.
    const auto idx = static_cast<size_t>(k);
    const float oscWarmth = clampValue(warmth, 0.0f, 1.0f);
    auto& va = vaOscillators[idx];
    const bool lead = k == 0;
    // The sync restart has to precede processSample, which would otherwise produce this sub-sample
    // from the old phase.
    auto prepareVA = [&](int i) {
        restartForSync(va, i);
        va.setFrequency(f);
        va.warmth = oscWarmth;
        if (fmReady)
            va.fmAmount = fmBuffer[i];
        if (pwmReady)
            va.pwmOffset = pwmOffset;
    };

    if (spectral)
    {
        // On this route the virtual-analogue voice serves as phase source: its sample is discarded
        // and its phase, sync restarts included, reads the frames. One reader is enough for all
        // voices, because phase and level are passed to it.
        const auto& reader = wavetableOscillators[0];
        const auto& frames = morphTable->frames;
        const int lastFrame = static_cast<int>(frames.size()) - 1;
        const float morph = std::min(shapeMorph, 1.0f);
        for (int i = 0; i < kSubSamples; ++i)
        {
            prepareVA(i);
            (void) va.processSample();
            if (lead)
                recordSyncOutput(i, va);
            const auto readPhase = static_cast<float>(va.phase);
            // A shape spans 16 frames: shape value 1 with a morph of 0.5 gives position 24, and a
            // position of 24.25 mixes a quarter of frame 25 into frame 24. Both indices stop at
            // the last frame.
            const float pos = 16.0f * (static_cast<float>(static_cast<int>(va.shape)) + morph);
            const float whole = std::floor(pos);
            const int i0 = std::min(static_cast<int>(whole), lastFrame);
            const int i1 = std::min(i0 + 1, lastFrame);
            const float w = pos - whole;
            // The level is chosen by the length of frame i0's mip list and is used for i1 too, so
            // the neighbouring frame needs that level as well.
            const auto mip = reader.levelFor(f, morphTable->frameSize,
                                             static_cast<int>(frames[static_cast<size_t>(i0)].mipLevels.size()));
            const float a = reader.readFrame(frames[static_cast<size_t>(i0)], morphTable->frameSize, readPhase, mip);
            const float b = reader.readFrame(frames[static_cast<size_t>(i1)], morphTable->frameSize, readPhase, mip);
            s[i] = a + (b - a) * w;
        }
        return;
    }

    // Mode 0 fades from virtual analogue to additive, mode 1 from additive to wavetable. Other
    // modes ignore modeMorph.
    if (modeMorph > 0.001f && (mode == 0 || mode == 1))
    {
        // Cosine and sine weights keep the summed power level: a modeMorph of 0.5 gives both
        // models 0.707, and 1 leaves the second alone.
        const float angle = modeMorph * kPi / 2.0f;
        const float c = std::cos(angle);
        const float n = std::sin(angle);
        auto& add = additiveOscillators[idx];
        auto& wt = wavetableOscillators[idx];
        for (int i = 0; i < kSubSamples; ++i)
        {
            float a;
            float b;
            if (mode == 0)
            {
                // The restart comes before the phase is copied, so both models restart together.
                // prepareVA repeats it with the same increment and fraction, which gives the same
                // phase.
                restartForSync(va, i);
                add.phase = va.phase;
                prepareVA(i);
                a = va.processSample();
                if (lead)
                    recordSyncOutput(i, va);
                add.setFrequency(f);
                b = add.processSample();
            }
            else
            {
                // The wavetable takes over the additive phase before processSample moves that on,
                // so the two stay in step.
                wt.phase = add.phase;
                if (fmReady)
                    add.fmAmount = fmBuffer[i];
                add.setFrequency(f);
                a = add.processSample();
                if (lead)
                    recordSyncOutput(i, add);
                wt.setFrequency(f);
                b = wt.processSample();
            }
            s[i] = c * a + n * b;
        }
        return;
    }

    switch (mode)
    {
        case 0:
            renderVirtualAnalogueVoice(k, virtualAnalogueInputs(f), s);
            break;
        case 1:
        {
            auto& add = additiveOscillators[idx];
            add.processSubSamples(f, fmReady ? fmBuffer : nullptr, s, [&](int i) {
                if (lead)
                    recordSyncOutput(i, add);
            });
            break;
        }
        case 2:
        {
            auto& wt = wavetableOscillators[idx];
            wt.processSubSamples(f, fmReady ? fmBuffer : nullptr, s, [&](int i) {
                if (lead)
                    recordSyncOutput(i, wt);
            });
            break;
        }
        default:
            // An unknown mode must still write s, which otherwise holds the samples of an earlier
            // call.
            for (float& v : s)
                v = 0.0f;
            break;
    }
}

void OscillatorSlot::shapeSubSamples(int count, float (&voices)[kMaxUnison][kSubSamples], float* sub)
{
    // The same three steps as in processSampleOversampled, on the caller's buffers. shapeFinish
    // runs even when no warmth is due, because the Tone-filtered signal then waits in the batch
    // and the drive is still to come.
    if (shapeBegin(count, voices, sub))
        HWY_DYNAMIC_DISPATCH(osmerin::slot::warmBatch)(shapeBatch);
    shapeFinish(count, voices, sub);
}

bool OscillatorSlot::shapeBegin(int count, float (&voices)[kMaxUnison][kSubSamples], float* sub)
{
    // Loads the batch with voice k as group k and the sub, if there is one, as the group after the
    // last voice. The result tells the caller whether the warmth kernel must run before
    // shapeFinish.
    auto& b = shapeBatch;
    const int n = std::clamp(count, 0, kMaxUnison);
    const bool warm = warmth > 0.0f;

    // Tone, then the low-pass ahead of the warmth: short recursions, taken
    // sample by sample.
    auto linear = [warm](ToneShelf& shelf, float& lowpass, const float* x, float* y) {
        for (int i = 0; i < kSubSamples; ++i)
        {
            float v = processToneShelf(shelf, x[i]);
            if (warm)
            {
                lowpass += (v - lowpass) * kWarmthLowpass;
                // The low-pass persists across notes; a broken sample must not stay in it.
                if (! std::isfinite(lowpass))
                    lowpass = 0.0f;
                v = lowpass;
            }
            y[i] = v;
        }
    };
    auto loadSaturator = [&b](const WarmthSaturator& sat, int g) {
        b.drive[g] = sat.drive;
        b.normaliser[g] = sat.normaliser;
        b.tanhDrive[g] = sat.tanhDrive;
        b.lastInput[g] = sat.lastInput;
        b.lastAntiderivative[g] = sat.lastAntiderivative;
    };

    // A null sub adds no group, so the batch stays as short as possible.
    const int groups = n + (sub != nullptr ? 1 : 0);
    for (int k = 0; k < n; ++k)
    {
        const auto idx = static_cast<size_t>(k);
        linear(toneShelves[idx], warmthLowpass[idx], voices[k], b.input + kSubSamples * k);
        if (warm)
            loadSaturator(warmthSaturators[idx], k);
    }
    if (sub != nullptr)
    {
        linear(subToneShelf, warmthLowpass[kMaxUnison], sub, b.input + kSubSamples * n);
        if (warm)
            loadSaturator(subWarmthSaturator, n);
    }

    // Zero groups make the kernel a no-op for this slot, so a left-over load from an earlier
    // sample is not processed again.
    b.warmGroups = warm ? groups : 0;
    return warm;
}

void OscillatorSlot::shapeFinish(int count, float (&voices)[kMaxUnison][kSubSamples], float* sub)
{
    auto& b = shapeBatch;
    const int n = std::clamp(count, 0, kMaxUnison);
    // warmth and the count must be the same as in shapeBegin: both methods derive from them
    // whether warmed holds this sample and which group is whose.
    const bool warm = warmth > 0.0f;
    auto storeSaturator = [&b](WarmthSaturator& sat, int g) {
        constexpr int last = kSubSamples - 1;
        // The kernel does not touch the saturators. Their new history is the group's last input
        // with its antiderivative, which is where the next host sample's first step begins.
        sat.lastInput = b.input[kSubSamples * g + last];
        sat.lastAntiderivative = b.antiderivative[kSubSamples * g + last];
    };

    // Without warmth the batch input is already the finished signal and is read directly.
    const float* shaped = b.input;
    if (warm)
    {
        for (int k = 0; k < n; ++k)
            storeSaturator(warmthSaturators[static_cast<size_t>(k)], k);
        if (sub != nullptr)
            storeSaturator(subWarmthSaturator, n);
        shaped = b.warmed;
    }

    // The drive sees the warmed signal; the voices of each type run in lanes.
    int driven = 0;
    for (int k = 0; k < n; ++k)
    {
        // Copied for all voices, driven or not, because driveVoices takes its input from voices
        // and replaces it there.
        std::copy_n(shaped + kSubSamples * k, kSubSamples, voices[k]);
        if (driveActive(driveStages[static_cast<size_t>(k)]))
            ++driven;
    }
    // driven falls by the number of voices each type has handled, so the loop stops early: with
    // all active voices on type 1 it ends after one pass.
    for (int type = 1; driven > 0 && type <= 4; ++type)
        driven -= driveVoices(type, n, voices);
    // The sub gets Tone and warmth but no drive.
    if (sub != nullptr)
        std::copy_n(shaped + kSubSamples * n, kSubSamples, sub);
}

int OscillatorSlot::driveVoices(int type, int count, float (&voices)[kMaxUnison][kSubSamples])
{
    // Collects the voices whose active stage has this type into one batch, runs it and writes the
    // results back. Returns how many voices that were, which the caller uses to know when it is
    // done.
    auto& d = driveBatch;
    int members[kMaxUnison];
    int groups = 0;
    for (int k = 0; k < count; ++k)
    {
        auto& stage = driveStages[static_cast<size_t>(k)];
        if (stage.type != type || ! driveActive(stage))
            continue;
        const auto& norms = driveNorms(stage);
        d.amount[groups] = stage.amount;
        d.soft[groups] = norms.soft;
        d.positive[groups] = norms.positive;
        d.negative[groups] = norms.negative;
        std::copy_n(voices[k], kSubSamples, d.input + kSubSamples * groups);
        // members leads from group back to voice: if voices 0 and 2 match, it holds 0 and 2, and
        // the output of group 1 goes to voice 2.
        members[groups++] = k;
    }
    if (groups == 0)
        return 0;

    // The histories lie behind the entries, a place known only once the number of groups is, hence
    // this second loop.
    const int entries = kSubSamples * groups;
    for (int g = 0; g < groups; ++g)
    {
        const auto& stage = driveStages[static_cast<size_t>(members[g])];
        const float history[] { stage.lastSoft, stage.lastHard, stage.lastFold, stage.lastAsym };
        // type runs from 1 to 4 in the order of the array above.
        d.input[entries + g] = history[type - 1];
    }
    d.type = type;
    d.groups = groups;
    HWY_DYNAMIC_DISPATCH(osmerin::slot::driveBatch)(d);

    constexpr int last = kSubSamples - 1;
    for (int g = 0; g < groups; ++g)
    {
        auto& stage = driveStages[static_cast<size_t>(members[g])];
        float* y = voices[members[g]];
        const float* driven = d.output + kSubSamples * g;
        // The history is the last input of the drive, not its output, since the next quotient
        // starts from that input.
        const float input = d.input[kSubSamples * g + last];
        switch (type)
        {
            case 1: stage.lastSoft = input; break;
            case 2: stage.lastHard = input; break;
            case 3: stage.lastFold = input; break;
            default: stage.lastAsym = input; break;
        }
        // The blocker feeds each result into the next sub-sample, so it runs here one by one after
        // the lanes are finished.
        if (type == 4)
            for (int i = 0; i < kSubSamples; ++i)
                y[i] = asymDcBlock(stage, driven[i]);
        else
            std::copy_n(driven, kSubSamples, y);
    }
    return groups;
}

OscillatorSlot::OversampledOutput OscillatorSlot::processSampleOversampled()
{
    // False means no warmth is due, either because the slot is disabled or because warmth is 0;
    // the finishing step runs in both cases.
    if (beginSampleOversampled())
        HWY_DYNAMIC_DISPATCH(osmerin::slot::warmBatch)(shapeBatch);
    return finishSampleOversampled();
}

// Runs the warmth kernel for several slots, between their begin and finish calls, with the first
// slot's jointBatch as workspace. There must be at least one slot, and each must have loaded its
// batch for this sample, which a disabled slot does not do.
void OscillatorSlot::warmTogether(OscillatorSlot* const* slots, int count)
{
    // The slots' groups one after another in one batch, as far as it holds
    // them; each lane's arithmetic is the same wherever it sits.
    auto& joint = slots[0]->jointBatch;
    int first = 0;
    while (first < count)
    {
        int groups = 0;
        int last = first;
        // Takes slots while their groups still fit: with room for 16, say, slots of 8, 7 and 4
        // groups would run as 15 and then 4. A single slot's batch has the same capacity, so last
        // moves on by at least one.
        while (last < count && groups + slots[last]->shapeBatch.warmGroups <= ShapeBatch::kGroupSlots)
            groups += slots[last++]->shapeBatch.warmGroups;
        // A slot left by itself runs in its own batch and spares the copying both ways.
        if (last - first == 1)
        {
            HWY_DYNAMIC_DISPATCH(osmerin::slot::warmBatch)(slots[first]->shapeBatch);
            ++first;
            continue;
        }
        // Group by group: copies of a few floats whose count the compiler
        // knows, not calls to memmove.
        constexpr auto kGroupBytes = sizeof(float) * kSubSamples;
        int g = 0;
        for (int j = first; j < last; ++j)
        {
            const auto& b = slots[j]->shapeBatch;
            for (int k = 0; k < b.warmGroups; ++k, ++g)
            {
                std::memcpy(joint.input + kSubSamples * g, b.input + kSubSamples * k, kGroupBytes);
                joint.drive[g] = b.drive[k];
                joint.normaliser[g] = b.normaliser[k];
                joint.tanhDrive[g] = b.tanhDrive[k];
                joint.lastInput[g] = b.lastInput[k];
                joint.lastAntiderivative[g] = b.lastAntiderivative[k];
            }
        }
        joint.warmGroups = g;
        HWY_DYNAMIC_DISPATCH(osmerin::slot::warmBatch)(joint);
        // Unpacking repeats the order of packing, so g meets the same group again. warmed and
        // antiderivative are what shapeFinish reads from the kernel; the inputs are still in the
        // slot's own batch.
        g = 0;
        for (int j = first; j < last; ++j)
        {
            auto& b = slots[j]->shapeBatch;
            for (int k = 0; k < b.warmGroups; ++k, ++g)
            {
                std::memcpy(b.warmed + kSubSamples * k, joint.warmed + kSubSamples * g, kGroupBytes);
                std::memcpy(b.antiderivative + kSubSamples * k, joint.antiderivative + kSubSamples * g, kGroupBytes);
            }
        }
        first = last;
    }
}

bool OscillatorSlot::beginSampleOversampled()
{
    if (! enabled)
    {
        // Pending modulation is dropped and the outputs other slots read are cleared, so a
        // disabled slot neither modulates them nor makes them restart with old values.
        fmReady = false;
        pwmReady = false;
        for (float& v : outputHistory)
            v = 0.0f;
        clearSyncState();
        return false;
    }

    // The envelope advances before it is used, so the first host sample of a note already has one
    // attack step, and a step past 1 is cut back to the top.
    if (pitchEnvStage == 1)
    {
        pitchEnvValue += pitchAttackStep;
        if (pitchEnvValue >= 1.0f)
        {
            pitchEnvValue = 1.0f;
            pitchEnvStage = 2;
        }
    }
    else if (pitchEnvStage == 2)
    {
        pitchEnvValue *= pitchDecayCoefficient;
        // Multiplying alone would approach 0 without end, so the tail is cut at 0.1 percent; of a
        // 12 semitone sweep that is 0.012 semitones.
        if (pitchEnvValue < 0.001f)
        {
            pitchEnvValue = 0.0f;
            pitchEnvStage = 0;
        }
    }
    const float envelope = pitchEnvStage != 0 ? pitchEnvValue * pitchAmount : 0.0f;
    // Within 0.001 semitones of 0 the factor is exactly 1 and exp2 is skipped. An extreme amount
    // can overflow it, and the check after it keeps infinity out of the frequencies.
    float pitchFactor = std::abs(envelope) > 0.001f ? std::exp2(envelope / 12.0f) : 1.0f;
    if (! std::isfinite(pitchFactor))
        pitchFactor = 1.0f;

    // The spectral route needs mode 0, a table with frames and one of three shapes. The decision
    // is taken from the first unison voice and applies to them all.
    const auto leadShape = vaOscillators[0].shape;
    const bool spectral = mode == 0 && morphMode == 1 && shapeMorph > 0.001f && morphTable != nullptr
                          && ! morphTable->frames.empty()
                          && (leadShape == SubShape::saw || leadShape == SubShape::square || leadShape == SubShape::triangle);

    const float f0 = pitchFactor * frequency;
    const int n = std::clamp(unisonCount, 1, kMaxUnison);

    // Each unison voice and the sub oscillator keep their own state, so the
    // oscillators run first and the shaping stages then take all of them at
    // once.
    auto& s = pendingVoices;
    auto voiceFrequency = [&](int k) {
        const auto idx = static_cast<size_t>(k);
        // Each call advances the voice's drift walk, so the loops below ask for a frequency just
        // once per voice and hand it on.
        const float driftAmount = drift > 0.0f ? driftFactor(driftWalks[idx]) : 1.0f;
        return f0 * driftAmount * unisonRatio[idx];
    };
    // Plain virtual-analogue voices, the common case, skip the other models'
    // checks and share their inputs but the frequency.
    if (mode == 0 && ! spectral && ! (modeMorph > 0.001f))
    {
        auto in = virtualAnalogueInputs(0.0f);
        for (int k = 0; k < n; ++k)
        {
            in.frequency = voiceFrequency(k);
            renderVirtualAnalogueVoice(k, in, s[k]);
            refreshToneShelf(toneShelves[static_cast<size_t>(k)], tone);
        }
    }
    else
        for (int k = 0; k < n; ++k)
        {
            renderUnisonVoice(k, voiceFrequency(k), spectral, s[k]);
            refreshToneShelf(toneShelves[static_cast<size_t>(k)], tone);
        }

    // The voices have used the restarts up. applySync can return without rewriting them, and
    // entries left set would restart the voices again with the next host sample.
    for (bool& restart : syncRestart)
        restart = false;

    auto& sub = pendingSub;
    if (subEnabled)
    {
        // Translates the sub's choice into SubShape values: 0, 1 and 2 become 1, 3 and 2, and a
        // choice outside that range takes the nearest.
        static constexpr int subShapeMap[3] { 1, 3, 2 };
        // -2 means two octaves down, a quarter of the frequency; other values give one octave. It
        // starts from frequency rather than f0, so the pitch envelope does not move the sub.
        float subFrequency = frequency / (subOctave == -2 ? 4.0f : 2.0f);
        if (drift > 0.0f)
            subFrequency *= driftFactor(subDriftWalk);
        subOscillator.setFrequency(subFrequency);
        subOscillator.warmth = clampValue(warmth, 0.0f, 1.0f);
        subOscillator.shape = static_cast<SubShape>(subShapeMap[std::clamp(subShape, 0, 2)]);
        // Shape and warmth are assigned directly to the fields, so the segments have to be marked
        // as outdated by hand.
        subOscillator.segmentsDirty = true;
        refreshToneShelf(subToneShelf, tone);
        subOscillator.processSubSamples({ subFrequency, subOscillator.warmth }, sub);
    }

    return shapeBegin(n, s, subEnabled ? sub : nullptr);
}

OscillatorSlot::OversampledOutput OscillatorSlot::finishSampleOversampled()
{
    OversampledOutput out;
    if (! enabled)
        return out;
    const int n = std::clamp(unisonCount, 1, kMaxUnison);
    // A single voice, or a blend of at least 0.999, gives every voice full weight. Otherwise only
    // the centre voice of an odd count keeps 1: five voices with a blend of 0.4 weigh 0.4, 0.4, 1,
    // 0.4, 0.4. An even count has no centre.
    const bool blendAll = n == 1 || unisonBlend >= 0.999f;
    const bool spread = n > 1 && stereoWidth > 0.001f;
    auto& s = pendingVoices;
    const float* sub = pendingSub;
    shapeFinish(n, s, subEnabled ? pendingSub : nullptr);

    float sumLeft[kSubSamples] {};
    float sumRight[kSubSamples] {};
    for (int k = 0; k < n; ++k)
    {
        const auto idx = static_cast<size_t>(k);
        float weight = unisonBlend;
        if (blendAll || (n % 2 == 1 && k == n / 2))
            weight = 1.0f;
        const float q = spread ? kSpreadPosition[static_cast<size_t>(n)][idx] * stereoWidth : 0.0f;
        // The spread is scaled by the width, shifted by the pan and stopped at the edges: three
        // voices with width 1 and pan 0.5 sit at -0.5, 0.5 and 1.
        const float p = clampValue(q + pan, -1.0f, 1.0f);
        if (p != unisonLastPan[idx])
        {
            // An equal-power pan law: p = 0 gives both sides 0.707, p = -1 the left side alone.
            // The gains are kept until the position changes, which spares a cosine and a sine per
            // voice and host sample.
            const float theta = (p + 1.0f) * kPi / 4.0f;
            unisonGainLeft[idx] = std::cos(theta);
            unisonGainRight[idx] = std::sin(theta);
            unisonLastPan[idx] = p;
        }
        const float left = unisonGainLeft[idx];
        const float right = unisonGainRight[idx];
        for (int i = 0; i < kSubSamples; ++i)
        {
            const float v = weight * s[k][i];
            sumLeft[i] += left * v;
            sumRight[i] += right * v;
        }
    }

    for (int i = 0; i < kSubSamples; ++i)
    {
        // This gain belongs to the number of unison voices, so it is applied before the sub is
        // added. The sub then goes to both sides equally, outside pan and width.
        sumLeft[i] *= unisonGain;
        sumRight[i] *= unisonGain;
    }

    if (subEnabled)
        for (int i = 0; i < kSubSamples; ++i)
        {
            const float v = sub[i] * subLevel;
            sumLeft[i] += v;
            sumRight[i] += v;
        }

    // Taken before the level, so a silent slot still modulates the others.
    float mono[kSubSamples];
    for (int i = 0; i < kSubSamples; ++i)
        mono[i] = (sumLeft[i] + sumRight[i]) / 2.0f;
    outputHistory[0] = mono[0];
    for (int i = 0; i < kSubSamples; ++i)
        outputHistory[i + 1] = mono[i];

    fmReady = false;
    pwmReady = false;
    for (int i = 0; i < kSubSamples; ++i)
    {
        out.left[i] = sumLeft[i] * level;
        out.right[i] = sumRight[i] * level;
    }
    return out;
}

#endif // HWY_ONCE
