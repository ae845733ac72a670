// The four reads of a slot's sub-samples run in SIMD lanes: Highway compiles
// this file once per instruction set and the class dispatches to the best
// one at run time.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "oscillators/WavetableOscillator.cpp"
#include <hwy/foreach_target.h>

#include "dsp/SimdLanes-inl.h"
#include "oscillators/WavetableOscillator.h"

#include <hwy/highway.h>

#include <cstdint>

#ifndef OSMERIN_WAVETABLE_OSCILLATOR_SHARED
#define OSMERIN_WAVETABLE_OSCILLATOR_SHARED
namespace osmerin::wavetable
{
// Indices up to this stay exact as floats, which is how the lanes find them.
constexpr int kExactIndexLimit = 1 << 24;

// The direct read of four sub-samples from the selected rows.
struct RowReads
{
    const float* const* rows; // frame lower, frame upper, next lower, next upper
    int frameSize;
    int frameCount;
    int frame;
    bool cubic;
    bool blend;
    const float* positions;
    const float* phases;
    const float* weights;
};
} // namespace osmerin::wavetable
#endif

HWY_BEFORE_NAMESPACE();
namespace osmerin::wavetable::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using L = osmerin::simd::HWY_NAMESPACE::Lanes<WavetableOscillator::kSubSamples>;
using U = osmerin::simd::HWY_NAMESPACE::UintLanes<WavetableOscillator::kSubSamples>;

// The interpolations of readLinear and readCubic, lane by lane.
template <class V>
HWY_INLINE V interpolate(bool cubic, const V& a, const V& b, const V& c, const V& d, const V& t)
{
    if (! cubic)
        return b + (c - b) * t;
    const V half = V::broadcast(0.5f);
    return b
           + t * ((c - a) * half
                  + t * ((a - V::broadcast(2.5f) * b + V::broadcast(2.0f) * c - half * d)
                         + t * ((d - a) * half + V::broadcast(1.5f) * (b - c))));
}

HWY_INLINE L readRow(const float* HWY_RESTRICT row, bool cubic, const U& left, const U& at, const U& right,
                     const U& far, const L& t)
{
    const L b = at.gather(row);
    const L c = right.gather(row);
    if (! cubic)
        return interpolate(false, b, b, c, c, t);
    const L a = left.gather(row);
    const L d = far.gather(row);
    return interpolate(true, a, b, c, d, t);
}

#if HWY_TARGET != HWY_SCALAR
// Entries start[s] to start[s] + 3 of the row for each lane s, one row per
// 128-bit block (rows[0] below, rows[1] above when the vector holds two),
// transposed into the four taps.
template <class V>
HWY_INLINE void loadTaps(const float* const* rows, const std::int32_t* start, V& a, V& b, V& c, V& d)
{
    using D = typename V::D;
    const D dv;
    typename V::V r[4];
    for (int s = 0; s < 4; ++s)
    {
        if constexpr (V::kPerVector == 8)
        {
            const hn::Half<D> dh;
            r[s] = hn::Combine(dv, hn::LoadU(dh, rows[1] + start[s]), hn::LoadU(dh, rows[0] + start[s]));
        }
        else
        {
            r[s] = hn::LoadU(dv, rows[0] + start[s]);
        }
    }
    const hn::Repartition<double, D> dd;
    const auto t0 = hn::BitCast(dd, hn::InterleaveLower(dv, r[0], r[1])); // a0 a1 b0 b1
    const auto t1 = hn::BitCast(dd, hn::InterleaveLower(dv, r[2], r[3])); // a2 a3 b2 b3
    const auto t2 = hn::BitCast(dd, hn::InterleaveUpper(dv, r[0], r[1])); // c0 c1 d0 d1
    const auto t3 = hn::BitCast(dd, hn::InterleaveUpper(dv, r[2], r[3])); // c2 c3 d2 d3
    a.v[0] = hn::BitCast(dv, hn::InterleaveLower(dd, t0, t1));
    b.v[0] = hn::BitCast(dv, hn::InterleaveUpper(dd, t0, t1));
    c.v[0] = hn::BitCast(dv, hn::InterleaveLower(dd, t2, t3));
    d.v[0] = hn::BitCast(dv, hn::InterleaveUpper(dd, t2, t3));
}

// The rows named in `which` read at whole indices i (each with its three
// neighbours inside the row) into v, two rows to a vector where one holds
// eight lanes: contiguous loads in place of gathers.
template <class P = osmerin::simd::HWY_NAMESPACE::Lanes<8>>
HWY_INLINE void readInPlace(const RowReads& r, const int* which, int count, const L& i, const L& t, L* v)
{
    static_assert(L::kParts == 1, "one vector of four lanes");
    alignas(16) std::uint32_t first[4];
    U::truncate(i - L::broadcast(1.0f)).store(first);
    const auto* start = reinterpret_cast<const std::int32_t*>(first);
    int k = 0;
    if constexpr (P::kPerVector == 8)
    {
        const hn::Half<typename P::D> dh;
        P pairT;
        pairT.v[0] = hn::Combine(typename P::D(), t.v[0], t.v[0]);
        for (; k + 1 < count; k += 2)
        {
            const float* const rows[2] = { r.rows[which[k]], r.rows[which[k + 1]] };
            P a;
            P b;
            P c;
            P d;
            loadTaps(rows, start, a, b, c, d);
            const P y = interpolate(r.cubic, a, b, c, d, pairT);
            v[k].v[0] = hn::LowerHalf(dh, y.v[0]);
            v[k + 1].v[0] = hn::UpperHalf(dh, y.v[0]);
        }
    }
    for (; k < count; ++k)
    {
        const float* const rows[1] = { r.rows[which[k]] };
        L a;
        L b;
        L c;
        L d;
        loadTaps(rows, start, a, b, c, d);
        v[k] = interpolate(r.cubic, a, b, c, d, t);
    }
}
#endif

// readPlayed's direct read of four sub-samples, one per lane, with its
// arithmetic (truncations through int32, so that zeros keep their signs):
// false, with nothing written, unless every phase lies in [0, 1] and every
// position falls on the selected frame.
bool readRows(const RowReads& r, float* out)
{
    const L zero = L::broadcast(0.0f);
    const L one = L::broadcast(1.0f);
    const L x = L::load(r.phases);
    if (! (x >= zero && x <= one).all())
        return false;
    const bool twoFrames = r.frameCount != 1;
    L fraction = zero;
    if (twoFrames)
    {
        const L position = L::load(r.positions);
        // std::clamp's comparisons, which keep a -0.
        const L low = select(position < zero, zero, position);
        const L clamped = select(isFinite(position), select(one < low, one, low), zero);
        const L last = L::broadcast(static_cast<float>(r.frameCount - 1));
        const L q = clamped * last;
        const L k = min(last, U::truncate(q).toFloatSigned());
        if (! (k == L::broadcast(static_cast<float>(r.frame))).all())
            return false;
        fraction = q - k;
    }

    const int n = r.frameSize;
    const L size = L::broadcast(static_cast<float>(n));
    const L two = L::broadcast(2.0f);
    const L p = size * x;
    const L i = min(U::truncate(p).toFloatSigned(), size - one);
    const L t = p - i;
    const L w = L::load(r.weights);
#if HWY_TARGET != HWY_SCALAR
    if ((i >= one && i + two < size).all())
    {
        // The rows read, in the order the blends take them.
        int which[4];
        int count = 0;
        which[count++] = 0;
        if (r.blend)
            which[count++] = 1;
        if (twoFrames)
        {
            which[count++] = 2;
            if (r.blend)
                which[count++] = 3;
        }
        L v[4];
        readInPlace(r, which, count, i, t, v);
        const L a = r.blend ? v[0] + (v[1] - v[0]) * w : v[0];
        if (! twoFrames)
        {
            a.store(out);
            return true;
        }
        const L b = r.blend ? v[2] + (v[3] - v[2]) * w : v[1];
        (a + (b - a) * fraction).store(out);
        return true;
    }
#endif
    const L left = select(i == zero, size - one, i - one);
    const L right = select(i + one == size, zero, i + one);
    const L far = n >= 2 ? select(i + two < size, i + two, i + two - size) : zero;
    const U li = U::truncate(left);
    const U ai = U::truncate(i);
    const U ri = U::truncate(right);
    const U fi = U::truncate(far);

    const L v0 = readRow(r.rows[0], r.cubic, li, ai, ri, fi, t);
    L a = v0;
    if (r.blend)
    {
        const L v1 = readRow(r.rows[1], r.cubic, li, ai, ri, fi, t);
        a = v0 + (v1 - v0) * w;
    }
    if (! twoFrames)
    {
        a.store(out);
        return true;
    }
    const L v2 = readRow(r.rows[2], r.cubic, li, ai, ri, fi, t);
    L b = v2;
    if (r.blend)
    {
        const L v3 = readRow(r.rows[3], r.cubic, li, ai, ri, fi, t);
        b = v2 + (v3 - v2) * w;
    }
    (a + (b - a) * fraction).store(out);
    return true;
}
} // namespace osmerin::wavetable::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "dsp/Random.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// The lower of the two levels read holds harmonics up to twice the running
// Nyquist frequency less this fraction of an octave, so that what folds over
// lands above 0.13 of the running rate: outside the host band at the 4x rate
// the voices run at.  Without it the top of the lower level folds into the
// audible band whenever the pitch sits in the upper fifth of an octave.
constexpr float kLevelHeadroom = 0.2f;

// Where a read at phase x falls in a frame of n samples (n > 0): the sample
// index, its neighbours with the wrap, and the fraction past the index.
struct ReadPoint
{
    int left;
    int at;
    int right;
    int far;
    float t;
};

[[gnu::always_inline]] inline ReadPoint readPoint(int n, float readPhase)
{
    const float x = std::isfinite(readPhase) ? readPhase : 0.0f;
    const float p = static_cast<float>(n) * x;
    const int i = std::clamp(static_cast<int>(p), 0, n - 1);
    const float t = p - static_cast<float>(i);
    const int far = i + 2 < n ? i + 2 : (n >= 2 ? i + 2 - n : 0);
    return { i == 0 ? n - 1 : i - 1, i, i + 1 == n ? 0 : i + 1, far, t };
}

float readLinear(const float* y, const ReadPoint& r)
{
    const float b = y[r.at];
    const float c = y[r.right];
    return b + (c - b) * r.t;
}

float readCubic(const float* y, const ReadPoint& r)
{
    const float a = y[r.left];
    const float b = y[r.at];
    const float c = y[r.right];
    const float d = y[r.far];
    const float t = r.t;
    return b + t * ((c - a) * 0.5f + t * ((a - 2.5f * b + 2.0f * c - 0.5f * d) + t * ((d - a) * 0.5f + 1.5f * (b - c))));
}

// Four rows read at one point, written lane by lane so that the compiler
// keeps the four in one register.
[[gnu::always_inline]] inline void readFour(const float* const (&rows)[4], const ReadPoint& r, bool cubic, float (&v)[4])
{
    float a[4];
    float b[4];
    float c[4];
    float d[4];
    for (int l = 0; l < 4; ++l)
    {
        b[l] = rows[l][r.at];
        c[l] = rows[l][r.right];
    }
    if (! cubic)
    {
        for (int l = 0; l < 4; ++l)
            v[l] = b[l] + (c[l] - b[l]) * r.t;
        return;
    }
    for (int l = 0; l < 4; ++l)
    {
        a[l] = rows[l][r.left];
        d[l] = rows[l][r.far];
    }
    const float t = r.t;
    for (int l = 0; l < 4; ++l)
        v[l] = b[l]
               + t * ((c[l] - a[l]) * 0.5f
                      + t * ((a[l] - 2.5f * b[l] + 2.0f * c[l] - 0.5f * d[l]) + t * ((d[l] - a[l]) * 0.5f + 1.5f * (b[l] - c[l]))));
}

const float* usableRow(const WavetableFrame& frame, int level, int n)
{
    if (level < 0 || level >= static_cast<int>(frame.mipLevels.size()))
        return nullptr;
    const auto& y = frame.mipLevels[static_cast<size_t>(level)];
    return static_cast<int>(y.size()) < n ? nullptr : y.data();
}
} // namespace

void WavetableOscillator::reset()
{
    phase = 0.0;
    wrapped = false;
    wrapOvershoot = 0.0;
    positionDrift = 0.0f;
    phaseDrift = 0.0f;
    positionDriftTarget = 0.0f;
    phaseDriftTarget = 0.0f;
}

WavetableOscillator::MipChoice WavetableOscillator::chooseLevel(float readFrequency, int frameSize, int levelCount) const
{
    MipChoice choice;
    if (levelCount > 0 && frameSize > 0)
    {
        const int top = levelCount - 1;
        const float ratio = readFrequency / static_cast<float>(sampleRate) * static_cast<float>(frameSize);
        const float octave = ratio > 0.0f ? std::log2(ratio) + kLevelHeadroom : 0.0f;
        // A ratio that is not finite reads the top level rather than an index.
        const float m = std::isfinite(octave) ? std::max(0.0f, octave) : static_cast<float>(top);
        const int o = static_cast<int>(std::min(m, static_cast<float>(top)));
        choice = { o, std::min(top, o + 1), m - static_cast<float>(o) };
    }
    levelMemo = { readFrequency, sampleRate, frameSize, levelCount, choice };
    return choice;
}

float WavetableOscillator::readFrame(const WavetableFrame& frame, int frameSize, float readPhase, float readFrequency) const
{
    return readFrame(frame, frameSize, readPhase, levelFor(readFrequency, frameSize, static_cast<int>(frame.mipLevels.size())));
}

float WavetableOscillator::readFrame(const WavetableFrame& frame, int frameSize, float readPhase, const MipChoice& level) const
{
    // A frame with fewer levels than the choice names (or none) reads silence.
    if (frameSize <= 0 || level.upper >= static_cast<int>(frame.mipLevels.size()))
        return 0.0f;

    const ReadPoint r = readPoint(frameSize, readPhase);
    auto read = [&](const std::vector<float>& y) {
        if (static_cast<int>(y.size()) < frameSize)
            return 0.0f;
        return cubic ? readCubic(y.data(), r) : readLinear(y.data(), r);
    };

    const float low = read(frame.mipLevels[static_cast<size_t>(level.lower)]);
    if (level.upper != level.lower)
    {
        const float high = read(frame.mipLevels[static_cast<size_t>(level.upper)]);
        return low + (high - low) * level.weight;
    }
    return low;
}

float WavetableOscillator::readFramePair(const WavetableFrame& first, const WavetableFrame& second, int frameSize,
                                         float readPhase, const MipChoice& level, float mix) const
{
    const auto apart = [&] {
        const float a = readFrame(first, frameSize, readPhase, level);
        const float b = readFrame(second, frameSize, readPhase, level);
        return a + (b - a) * mix;
    };
    // Linear reads are too light for the lanes to pay.
    if (! cubic || frameSize <= 0 || level.lower > level.upper)
        return apart();
    const float* const rows[4] = { usableRow(first, level.lower, frameSize), usableRow(first, level.upper, frameSize),
                                   usableRow(second, level.lower, frameSize), usableRow(second, level.upper, frameSize) };
    if (rows[0] == nullptr || rows[1] == nullptr || rows[2] == nullptr || rows[3] == nullptr)
        return apart();
    float v[4];
    readFour(rows, readPoint(frameSize, readPhase), true, v);
    const bool blend = level.upper != level.lower;
    const float a = blend ? v[0] + (v[1] - v[0]) * level.weight : v[0];
    const float b = blend ? v[2] + (v[3] - v[2]) * level.weight : v[2];
    return a + (b - a) * mix;
}

float WavetableOscillator::readPosition(float framePosition, float readPhase, float readFrequency) const
{
    const int count = static_cast<int>(table->frames.size());
    if (count == 1)
        return readFrame(table->frames[0], table->frameSize, readPhase, readFrequency);
    const float clamped = std::isfinite(framePosition) ? std::clamp(framePosition, 0.0f, 1.0f) : 0.0f;
    const float q = clamped * static_cast<float>(count - 1);
    const int k = std::min(count - 1, static_cast<int>(q));
    const auto& first = table->frames[static_cast<size_t>(k)];
    const auto& second = table->frames[static_cast<size_t>(std::min(count - 1, k + 1))];
    const MipChoice level = levelFor(readFrequency, table->frameSize, static_cast<int>(first.mipLevels.size()));
    const float a = readFrame(first, table->frameSize, readPhase, level);
    const float b = second.mipLevels.size() == first.mipLevels.size()
                        ? readFrame(second, table->frameSize, readPhase, level)
                        : readFrame(second, table->frameSize, readPhase, readFrequency);
    return a + (b - a) * (q - static_cast<float>(k));
}

void WavetableOscillator::selectTable()
{
    auto& c = played;
    c.table = table;
    c.framesBegin = table->frames.data();
    c.framesEnd = std::to_address(table->frames.end());
    c.frameSize = table->frameSize;
    c.frameCount = static_cast<int>(table->frames.size());
    c.frame = -1;
}

void WavetableOscillator::selectFrames(int frame)
{
    auto& c = played;
    c.frame = frame;
    const auto& first = table->frames[static_cast<size_t>(frame)];
    const auto& second = table->frames[static_cast<size_t>(std::min(c.frameCount - 1, frame + 1))];
    c.levelCount = static_cast<int>(first.mipLevels.size());
    c.sameLevels = second.mipLevels.size() == first.mipLevels.size();
    c.lower = -1;
    c.upper = -1;
    c.direct = false;
}

void WavetableOscillator::selectLevels(const MipChoice& level)
{
    auto& c = played;
    c.lower = level.lower;
    c.upper = level.upper;
    const int n = c.frameSize;
    const auto& first = table->frames[static_cast<size_t>(c.frame)];
    const auto& second = table->frames[static_cast<size_t>(std::min(c.frameCount - 1, c.frame + 1))];
    c.rows[0] = usableRow(first, level.lower, n);
    c.rows[1] = usableRow(first, level.upper, n);
    c.rows[2] = usableRow(second, level.lower, n);
    c.rows[3] = usableRow(second, level.upper, n);
    c.direct = n > 0 && c.sameLevels && level.lower <= level.upper && level.upper < c.levelCount && c.rows[0] != nullptr
               && c.rows[1] != nullptr && c.rows[2] != nullptr && c.rows[3] != nullptr;
}

// The played table's frame pair at a position, selected unless already held;
// returns the first frame's index and sets the fraction between the two.
[[gnu::always_inline]] inline int WavetableOscillator::selectFramesAt(float framePosition, float& fraction)
{
    auto& c = played;
    const Wavetable& t = *table;
    if (&t != c.table || t.frames.data() != c.framesBegin || std::to_address(t.frames.end()) != c.framesEnd
        || t.frameSize != c.frameSize)
        selectTable();
    const int count = c.frameCount;
    int k = 0;
    if (count != 1)
    {
        const float clamped = std::isfinite(framePosition) ? std::clamp(framePosition, 0.0f, 1.0f) : 0.0f;
        const float q = clamped * static_cast<float>(count - 1);
        k = std::min(count - 1, static_cast<int>(q));
        fraction = q - static_cast<float>(k);
    }
    if (k != c.frame)
        selectFrames(k);
    return k;
}

// readPosition for the played table, from the rows the last sample chose.
[[gnu::always_inline]] inline float WavetableOscillator::readPlayed(float framePosition, float readPhase, float readFrequency)
{
    auto& c = played;
    float fraction = 0.0f;
    selectFramesAt(framePosition, fraction);
    const int count = c.frameCount;
    const MipChoice level = levelFor(readFrequency, c.frameSize, c.levelCount);
    if (level.lower != c.lower || level.upper != c.upper)
        selectLevels(level);
    if (! c.direct)
        return readPosition(framePosition, readPhase, readFrequency);

    float v[4];
    readFour(c.rows, readPoint(c.frameSize, readPhase), cubic, v);
    const bool blend = level.upper != level.lower;
    const float a = blend ? v[0] + (v[1] - v[0]) * level.weight : v[0];
    if (count == 1)
        return a;
    const float b = blend ? v[2] + (v[3] - v[2]) * level.weight : v[2];
    return a + (b - a) * fraction;
}

float WavetableOscillator::peekSample() const
{
    if (table == nullptr || table->frames.empty())
        return 0.0f;
    return readPosition(position, static_cast<float>(phase), frequency);
}

[[gnu::always_inline]] inline float WavetableOscillator::renderSample()
{
    if (table == nullptr || table->frames.empty())
    {
        advancePhase(phaseIncrement);
        fmAmount = 0.0f;
        return 0.0f;
    }
    const ReadInputs r = stepSample();
    return readPlayed(r.position, r.phase, r.frequency);
}

float WavetableOscillator::processSample()
{
    return renderSample();
}

namespace osmerin::wavetable
{
HWY_EXPORT(readRows);
} // namespace osmerin::wavetable

void WavetableOscillator::readSubSamples(const SubSampleReads& reads, float (&out)[kSubSamples])
{
    using namespace osmerin::wavetable;
    // readPlayed's selections for the first sub-sample, which the others
    // mostly share: then the four read together, else one by one, which
    // finds the same selections made.
    auto& c = played;
    float fraction = 0.0f;
    const int k = selectFramesAt(reads.position[0], fraction);
    const int count = c.frameCount;
    const MipChoice level = levelFor(reads.frequency[0], c.frameSize, c.levelCount);
    float weight[kSubSamples];
    weight[0] = level.weight;
    bool together = c.frameSize <= kExactIndexLimit;
    for (int i = 1; i < kSubSamples; ++i)
    {
        // An unchanged frequency would find its choice in the memo.
        if (reads.frequency[i] == reads.frequency[i - 1])
        {
            weight[i] = weight[i - 1];
            continue;
        }
        const MipChoice li = levelFor(reads.frequency[i], c.frameSize, c.levelCount);
        weight[i] = li.weight;
        together = together && li.lower == level.lower && li.upper == level.upper;
    }
    if (together)
    {
        if (level.lower != c.lower || level.upper != c.upper)
            selectLevels(level);
        const RowReads rows { c.rows,         c.frameSize,  count,          k,     cubic, level.upper != level.lower,
                              reads.position, reads.phase, weight };
        if (c.direct && HWY_DYNAMIC_DISPATCH(readRows)(rows, out))
            return;
    }
    for (int i = 0; i < kSubSamples; ++i)
        out[i] = readPlayed(reads.position[i], reads.phase[i], reads.frequency[i]);
}
#endif
