// The lane functions that reproduce the C library's float functions, on
// every instruction set this processor runs, against the library itself:
// bit-identical results over dense sweeps, the branch boundaries of each
// algorithm and the special values.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dsp/LibmLanesTest.cpp"
#include <hwy/foreach_target.h>

#include "dsp/SimdLanes-inl.h"

#include <hwy/highway.h>

#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace osmerin::simd::HWY_NAMESPACE
{
template <size_t N>
void applyWidth(int which, const float* in, float* out, size_t n)
{
    using L = Lanes<N>;
    for (size_t i = 0; i < n; i += N)
    {
        const L x = L::load(in + i);
        L y;
        switch (which)
        {
            case 0: y = logLibm(x); break;
            case 1: y = log2Libm(x); break;
            case 2: y = log1pLibm(x); break;
            case 3: y = expLibm(x); break;
            case 4: y = exp2Libm(x); break;
            case 5: y = expm1Libm(x); break;
            case 6: y = tanhLibm(x); break;
            case 7: y = coshLibm(x); break;
            case 8: y = sinLibm(x); break;
            case 9: y = cosLibm(x); break;
            default: y = lnCoshLibm(x); break;
        }
        y.store(out + i);
    }
}

// Function `which` of the list below on n values (n a multiple of 16), in
// Lanes of width 4, 8 or 16.
void applyLibm(int which, int width, const float* in, float* out, size_t n)
{
    if (width == 4)
        applyWidth<4>(which, in, out, n);
    else if (width == 16)
        applyWidth<16>(which, in, out, n);
    else
        applyWidth<8>(which, in, out, n);
}

// exp of n doubles (n a multiple of 8) in the target's widest lanes.
void applyExpDouble(const double* in, double* out, size_t n)
{
    const hn::ScalableTag<double> d;
    for (size_t i = 0; i < n; i += hn::Lanes(d))
        hn::StoreU(expLibm(d, hn::LoadU(d, in + i)), d, out + i);
}
} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include "dsp/Antiderivative.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#if HWY_ARCH_X86
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace osmerin::simd
{
HWY_EXPORT(applyLibm);
HWY_EXPORT(applyExpDouble);

namespace
{
enum class Function
{
    log,
    log2,
    log1p,
    exp,
    exp2,
    expm1,
    tanh,
    cosh,
    sin,
    cos,
    lnCosh
};

struct Case
{
    const char* name;
    Function function;
    float (*library)(float);
    // Every float from lo to hi (thinned evenly to at most kDensePoints).
    float lo, hi;
    // Thresholds of the algorithm's branches; the floats next to each and
    // to its negation are checked.
    std::vector<float> boundaries;
};

float bitsToFloat(std::uint32_t u)
{
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

std::uint32_t floatToBits(float f)
{
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> list {
        { "logf", Function::log, [](float v) { return std::log(v); }, 1.0e-13f, 256.0f,
          { 0x1p-126f, 1.0f, bitsToFloat(0x3f330000u), bitsToFloat(0x3fb30000u) } },
        { "log2f", Function::log2, [](float v) { return std::log2(v); }, 1.0e-6f, 1.0e6f,
          { 0x1p-126f, 1.0f, bitsToFloat(0x3f330000u), bitsToFloat(0x3fb30000u) } },
        { "log1pf", Function::log1p, [](float v) { return std::log1p(v); }, -0.9f, 2.5f,
          { bitsToFloat(0x3ed413d7u), bitsToFloat(0x3e95f61fu), bitsToFloat(0x31000000u), bitsToFloat(0x24800000u),
            bitsToFloat(0x5a000000u), 1.0f, 0x1p-20f, 0.41421356f, 3.0f, 7.0f } },
        { "expf", Function::exp, [](float v) { return std::exp(v); }, -20.0f, 20.0f,
          { 88.0f, 0x1.62e42ep6f, 0x1.9fe368p6f, 0x1.9d1d9ep6f, 0x1p-26f } },
        { "exp2f", Function::exp2, [](float v) { return std::exp2(v); }, -30.0f, 30.0f,
          { 128.0f, 149.0f, 150.0f, 0x1p-26f, 1.0f / 64.0f } },
        { "expm1f", Function::expm1, [](float v) { return std::expm1(v); }, -20.0f, 45.0f,
          { bitsToFloat(0x3eb17218u), bitsToFloat(0x3f851592u), bitsToFloat(0x4195b844u), bitsToFloat(0x42b17218u),
            bitsToFloat(0x42b17180u), bitsToFloat(0x33000000u), 0.25f, 1.5f * 0.6931472f, 22.5f * 0.6931472f,
            56.5f * 0.6931472f } },
        { "tanhf", Function::tanh, [](float v) { return std::tanh(v); }, -23.0f, 23.0f,
          { 1.0f, 22.0f, bitsToFloat(0x24000000u), 0.5f * bitsToFloat(0x3eb17218u), 0.5f * bitsToFloat(0x3f851592u) } },
        { "coshf", Function::cosh, [](float v) { return std::cosh(v); }, -23.0f, 23.0f,
          { bitsToFloat(0x3eb17218u), 22.0f, bitsToFloat(0x42b17180u), bitsToFloat(0x42b2d4fcu), bitsToFloat(0x24000000u),
            88.0f } },
        { "sinf", Function::sin, [](float v) { return std::sin(v); }, -130.0f, 130.0f,
          { bitsToFloat(0x3f490fdbu), 0x1p-12f, 0x1p-126f, 120.0f, 1.0e4f, 1.0e8f, 1.0e30f } },
        { "cosf", Function::cos, [](float v) { return std::cos(v); }, -130.0f, 130.0f,
          { bitsToFloat(0x3f490fdbu), 0x1p-12f, 0x1p-126f, 120.0f, 1.0e4f, 1.0e8f, 1.0e30f } },
        { "lnCosh", Function::lnCosh, osmerin::lnCosh, -12.0f, 12.0f,
          { bitsToFloat(0x3eb17218u), 10.0f, 22.0f, bitsToFloat(0x24000000u), bitsToFloat(0x33000000u) } },
    };
    return list;
}

// The arguments at which glibc's two builds of expf, sinf and cosf (and so
// coshf) round differently, with the result of each: the build with fused
// multiply-adds that it selects on processors with FMA and AVX2, and its
// baseline build.  Found by running both algorithms over all 2^32 floats.
struct FlavourDifference
{
    Function function;
    float x, fused, unfused;
};

const FlavourDifference kFlavourDifferences[] {
    { Function::exp, 0x1.04845ep+5f, 0x1.f93e38p+46f, 0x1.f93e36p+46f },
    { Function::exp, -0x1.f8cbb2p+5f, 0x1.f45326p-92f, 0x1.f45324p-92f },
    { Function::cosh, 0x1.04845ep+5f, 0x1.f93e38p+45f, 0x1.f93e36p+45f },
    { Function::cosh, -0x1.04845ep+5f, 0x1.f93e38p+45f, 0x1.f93e36p+45f },
    { Function::sin, 0x1.ab6152p+5f, -0x1.fa1152p-7f, -0x1.fa115p-7f },
    { Function::sin, 0x1.46b80ep+6f, -0x1.b54768p-10f, -0x1.b5476ap-10f },
    { Function::sin, 0x1.46ba88p+6f, 0x1.897112p-11f, 0x1.89711p-11f },
    { Function::sin, 0x1.52e6cp+6f, 0x1.8f6114p-4f, 0x1.8f6112p-4f },
    { Function::sin, 0x1.9eb0a8p+6f, 0x1.5dcc9cp-15f, 0x1.5dcc9ep-15f },
    { Function::sin, 0x1.d0f4aap+6f, -0x1.a44af8p-20f, -0x1.a44af6p-20f },
    { Function::sin, -0x1.ab6152p+5f, 0x1.fa1152p-7f, 0x1.fa115p-7f },
    { Function::sin, -0x1.46b80ep+6f, 0x1.b54768p-10f, 0x1.b5476ap-10f },
    { Function::sin, -0x1.46ba88p+6f, -0x1.897112p-11f, -0x1.89711p-11f },
    { Function::sin, -0x1.52e6cp+6f, -0x1.8f6114p-4f, -0x1.8f6112p-4f },
    { Function::sin, -0x1.9eb0a8p+6f, -0x1.5dcc9cp-15f, -0x1.5dcc9ep-15f },
    { Function::sin, -0x1.d0f4aap+6f, 0x1.a44af8p-20f, 0x1.a44af6p-20f },
    { Function::cos, 0x1.1475b6p+4f, -0x1.69eeep-16f, -0x1.69eedep-16f },
    { Function::cos, 0x1.1475b8p+4f, -0x1.49eeep-16f, -0x1.49eedep-16f },
    { Function::cos, 0x1.1475bap+4f, -0x1.29eeep-16f, -0x1.29eedep-16f },
    { Function::cos, 0x1.1475bcp+4f, -0x1.09eeep-16f, -0x1.09eedep-16f },
    { Function::cos, 0x1.78edb2p+4f, -0x1.007ed6p-8f, -0x1.007ed4p-8f },
    { Function::cos, 0x1.05d696p+5f, 0x1.0439c4p-2f, 0x1.0439c6p-2f },
    { Function::cos, 0x1.d0f4aap+5f, -0x1.a44af8p-21f, -0x1.a44af6p-21f },
    { Function::cos, 0x1.019c5p+6f, 0x1.fbace4p-22f, 0x1.fbace2p-22f },
    { Function::cos, 0x1.0e1c8p+6f, -0x1.0cd988p-6f, -0x1.0cd986p-6f },
    { Function::cos, 0x1.8abf54p+6f, -0x1.1469a2p-2f, -0x1.1469a4p-2f },
    { Function::cos, 0x1.b1a47cp+6f, -0x1.a4bd5p-6f, -0x1.a4bd4ep-6f },
    { Function::cos, -0x1.1475b6p+4f, -0x1.69eeep-16f, -0x1.69eedep-16f },
    { Function::cos, -0x1.1475b8p+4f, -0x1.49eeep-16f, -0x1.49eedep-16f },
    { Function::cos, -0x1.1475bap+4f, -0x1.29eeep-16f, -0x1.29eedep-16f },
    { Function::cos, -0x1.1475bcp+4f, -0x1.09eeep-16f, -0x1.09eedep-16f },
    { Function::cos, -0x1.78edb2p+4f, -0x1.007ed6p-8f, -0x1.007ed4p-8f },
    { Function::cos, -0x1.05d696p+5f, 0x1.0439c4p-2f, 0x1.0439c6p-2f },
    { Function::cos, -0x1.d0f4aap+5f, -0x1.a44af8p-21f, -0x1.a44af6p-21f },
    { Function::cos, -0x1.019c5p+6f, 0x1.fbace4p-22f, 0x1.fbace2p-22f },
    { Function::cos, -0x1.0e1c8p+6f, -0x1.0cd988p-6f, -0x1.0cd986p-6f },
    { Function::cos, -0x1.8abf54p+6f, -0x1.1469a2p-2f, -0x1.1469a4p-2f },
    { Function::cos, -0x1.b1a47cp+6f, -0x1.a4bd5p-6f, -0x1.a4bd4ep-6f },
};

// Whether this process's glibc runs the fused build (it chooses at load
// time by the processor), told by one argument where the two differ.
bool libraryFuses()
{
    volatile float x = 0x1.04845ep+5f;
    return std::exp(x) == 0x1.f93e38p+46f;
}

// The Highway targets whose MulAdd is a fused multiply-add.
bool targetFuses(std::int64_t target)
{
    return (target & (HWY_SSSE3 | HWY_SSE4 | HWY_SCALAR | HWY_EMU128)) == 0;
}

// Floats ordered as integers (-0 just below +0), and back.
std::int64_t orderedKey(float v)
{
    const std::int32_t i = static_cast<std::int32_t>(floatToBits(v));
    return i < 0 ? static_cast<std::int64_t>(INT32_MIN) - i - 1 : static_cast<std::int64_t>(i);
}

float fromOrderedKey(std::int64_t key)
{
    const std::int64_t i = key < 0 ? static_cast<std::int64_t>(INT32_MIN) - 1 - key : key;
    return bitsToFloat(static_cast<std::uint32_t>(static_cast<std::int32_t>(i)));
}

constexpr std::int64_t kDensePoints = 1 << 21;
constexpr std::uint64_t kRangeStride = 1 << 12;
constexpr int kNeighbours = 48;

// The special values: zeros, subnormals, the normal range's ends,
// infinities and NaNs of both signs with and without payload.
std::vector<float> specialValues()
{
    std::vector<float> v;
    for (std::uint32_t bits : { 0x00000000u, 0x00000001u, 0x00000002u, 0x00400000u, 0x007fffffu, 0x00800000u, 0x00800001u,
                                0x3f800000u, 0x7f7fffffu, 0x7f800000u, 0x7f800001u, 0x7fa00000u, 0x7fc00000u,
                                0x7fc12345u, 0x7fffffffu })
    {
        v.push_back(bitsToFloat(bits));
        v.push_back(bitsToFloat(bits | 0x80000000u));
    }
    return v;
}

// The neighbours of a case's boundaries and of their negations, the
// special values, and the arguments where the library's two builds differ.
std::vector<float> edgeArguments(const Case& c)
{
    std::vector<float> x;
    for (const auto& f : kFlavourDifferences)
        if (f.function == c.function)
            x.push_back(f.x);
    for (float b : c.boundaries)
        for (float s : { b, -b })
            for (int d = -kNeighbours; d <= kNeighbours; ++d)
                x.push_back(fromOrderedKey(orderedKey(s) + d));
    const auto special = specialValues();
    x.insert(x.end(), special.begin(), special.end());
    while (x.size() % 16 != 0)
        x.push_back(1.0f);
    return x;
}

// A case's arguments: every float of its dense range (evenly thinned), one
// bit pattern in each run of kRangeStride over all 2^32 (every exponent,
// both signs, the low bits varying), and the edges.
std::vector<float> arguments(const Case& c)
{
    std::vector<float> x;
    const std::int64_t first = orderedKey(c.lo), last = orderedKey(c.hi);
    const std::int64_t step = std::max<std::int64_t>(1, (last - first + 1) / kDensePoints);
    for (std::int64_t key = first; key <= last; key += step)
        x.push_back(fromOrderedKey(key));
    for (std::uint64_t run = 0; run < (1ull << 32) / kRangeStride; ++run)
        x.push_back(bitsToFloat(static_cast<std::uint32_t>(run * kRangeStride + (run * 2654435761u) % kRangeStride)));
    const auto edges = edgeArguments(c);
    x.insert(x.end(), edges.begin(), edges.end());
    while (x.size() % 16 != 0)
        x.push_back(1.0f);
    return x;
}

// The library's result, or where this target's build of the algorithm and
// the library's differ, the other build's.
float expected(const Case& c, float x, float library, bool useOtherBuild, bool libraryIsFused)
{
    if (useOtherBuild)
        for (const auto& f : kFlavourDifferences)
            if (f.function == c.function && floatToBits(f.x) == floatToBits(x))
                return libraryIsFused ? f.unfused : f.fused;
    return library;
}

struct Tally
{
    long points = 0, mismatches = 0;
    std::string first;
};

void compare(const Case& c, std::int64_t target, int width, const std::vector<float>& x, const std::vector<float>& library,
             bool libraryIsFused, Tally& tally)
{
    std::vector<float> y(x.size());
    HWY_DYNAMIC_DISPATCH(applyLibm)(static_cast<int>(c.function), width, x.data(), y.data(), x.size());
    const bool otherBuild = targetFuses(target) != libraryIsFused;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const float want = expected(c, x[i], library[i], otherBuild, libraryIsFused);
        ++tally.points;
        if (floatToBits(y[i]) != floatToBits(want))
        {
            if (tally.mismatches++ == 0)
            {
                char text[160];
                std::snprintf(text, sizeof text, "at %a (bits %08x): %a (bits %08x), the library %a (bits %08x)",
                              static_cast<double>(x[i]), floatToBits(x[i]), static_cast<double>(y[i]), floatToBits(y[i]),
                              static_cast<double>(want), floatToBits(want));
                tally.first = text;
            }
        }
    }
}

class LibmLanesTest : public ::testing::Test
{
protected:
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

// Denormal results flushed to zero and denormal inputs read as zero while it
// lives, as on the audio thread.
class FlushedDenormals
{
public:
    FlushedDenormals()
    {
#if HWY_ARCH_X86
        saved = _mm_getcsr();
        _mm_setcsr(saved | 0x8040u);
#endif
    }
    ~FlushedDenormals()
    {
#if HWY_ARCH_X86
        _mm_setcsr(saved);
#endif
    }

private:
    unsigned saved = 0;
};

// The functions at the subnormal arguments and results, and the specials,
// with denormals flushed: the library's operations flush them, and so must
// the lanes', wherever the library computes rather than returns a value.
TEST_F(LibmLanesTest, FlushedDenormalsAreFlushedAsTheLibraryFlushesThem)
{
    const bool fused = libraryFuses();
    const auto targets = hwy::SupportedAndGeneratedTargets();
    std::vector<float> x;
    for (std::uint32_t bits = 0; bits < 0x00800000u; bits += 1021)
        for (std::uint32_t sign : { 0u, 0x80000000u })
            x.push_back(bitsToFloat(bits | sign));
    for (float v : { -103.5f, -103.3f, -103.9f, -149.5f, -149.9f, -130.0f, -87.0f, -95.0f, 1.0e-30f, -1.0e-30f })
        for (int d = -64; d <= 64; ++d)
            x.push_back(fromOrderedKey(orderedKey(v) + d));
    for (float v : specialValues())
        x.push_back(v);
    while (x.size() % 16 != 0)
        x.push_back(1.0f);
    const FlushedDenormals flushed;
    for (const auto& c : cases())
    {
        std::vector<float> library(x.size());
        std::transform(x.begin(), x.end(), library.begin(), c.library);
        for (const auto target : targets)
        {
            hwy::SetSupportedTargetsForTest(target);
            Tally tally;
            compare(c, target, 8, x, library, fused, tally);
            EXPECT_EQ(tally.mismatches, 0) << c.name << " on " << hwy::TargetName(target) << ", first " << tally.first;
        }
    }
}

// Each function on every target, in Lanes of 4 and 8 (the logarithms of 4
// take their own path on AVX2), bit for bit against the library, and in
// Lanes of 8 once more with the arguments shuffled, so that one register
// mixes the ranges the functions take shortcuts for; the neighbours of the
// boundaries and the special values also in Lanes of 16, whose registers
// split differently.
TEST_F(LibmLanesTest, EveryFunctionIsBitIdenticalToTheLibraryOnEveryTarget)
{
    const bool fused = libraryFuses();
    const auto targets = hwy::SupportedAndGeneratedTargets();
    std::cout << "glibc runs its " << (fused ? "FMA" : "baseline") << " build of expf, sinf and cosf here" << std::endl;
    for (const auto& c : cases())
    {
        const auto x = arguments(c);
        std::vector<float> library(x.size());
        std::transform(x.begin(), x.end(), library.begin(), c.library);
        std::vector<float> shuffled = x;
        std::uint32_t state = 0x12345679u;
        for (size_t i = shuffled.size() - 1; i > 0; --i)
        {
            state = state * 1664525u + 1013904223u;
            std::swap(shuffled[i], shuffled[(static_cast<std::uint64_t>(state) * (i + 1)) >> 32]);
        }
        std::vector<float> shuffledLibrary(shuffled.size());
        std::transform(shuffled.begin(), shuffled.end(), shuffledLibrary.begin(), c.library);
        const auto edges = edgeArguments(c);
        std::vector<float> edgeLibrary(edges.size());
        std::transform(edges.begin(), edges.end(), edgeLibrary.begin(), c.library);

        for (const auto target : targets)
        {
            hwy::SetSupportedTargetsForTest(target);
            Tally tally;
            for (int width : { 4, 8 })
                compare(c, target, width, x, library, fused, tally);
            compare(c, target, 8, shuffled, shuffledLibrary, fused, tally);
            for (int width : { 4, 16 })
                compare(c, target, width, edges, edgeLibrary, fused, tally);
            std::cout << c.name << " " << hwy::TargetName(target) << ": " << tally.points << " points, " << tally.mismatches
                      << " differ" << std::endl;
            EXPECT_EQ(tally.mismatches, 0) << c.name << " on " << hwy::TargetName(target) << ", first " << tally.first;
        }
    }
}

// The same over all 2^32 floats, in Lanes of 4 and 8 (minutes; run by hand
// with --gtest_also_run_disabled_tests).
TEST_F(LibmLanesTest, DISABLED_EveryFunctionIsBitIdenticalOverAllFloats)
{
    const bool fused = libraryFuses();
    const auto targets = hwy::SupportedAndGeneratedTargets();
    constexpr std::uint64_t kChunk = 1 << 20;
    for (const auto& c : cases())
        for (const auto target : targets)
        {
            hwy::SetSupportedTargetsForTest(target);
            // The first call settles the dispatch before the workers share it.
            Tally warmUp;
            const std::vector<float> one(16, 1.0f);
            compare(c, target, 8, one, one, fused, warmUp);
            const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
            std::vector<Tally> tallies(threads);
            std::vector<std::thread> workers;
            for (unsigned t = 0; t < threads; ++t)
                workers.emplace_back([&, t] {
                    std::vector<float> x(kChunk), library(kChunk);
                    for (std::uint64_t start = t * kChunk; start < (1ull << 32); start += threads * kChunk)
                    {
                        for (std::uint64_t i = 0; i < kChunk; ++i)
                        {
                            x[i] = bitsToFloat(static_cast<std::uint32_t>(start + i));
                            library[i] = c.library(x[i]);
                        }
                        for (int width : { 4, 8 })
                            compare(c, target, width, x, library, fused, tallies[t]);
                    }
                });
            for (auto& w : workers)
                w.join();
            Tally all;
            for (const auto& t : tallies)
            {
                all.points += t.points;
                all.mismatches += t.mismatches;
                if (all.first.empty())
                    all.first = t.first;
            }
            std::cout << c.name << " " << hwy::TargetName(target) << ": " << all.points << " points, " << all.mismatches
                      << " differ" << std::endl;
            EXPECT_EQ(all.mismatches, 0) << c.name << " on " << hwy::TargetName(target) << ", first " << all.first;
        }
}

} // namespace
// The double exp (the diode stages' Halley steps) against the library: the
// diode stages' range densely, the neighbours of its branches, doubles of
// every exponent and the specials. Bit for bit where the target's MulAdd
// fuses as the library's build does; otherwise (one build's rounding against
// the other's) within one unit in the last place. With
// GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA the unfused targets are the
// exact ones.
TEST_F(LibmLanesTest, DoubleExpIsBitIdenticalToTheLibraryOnTargetsThatFuseAsItDoes)
{
    const bool fused = libraryFuses();
    std::vector<double> x;
    for (int i = 0; i <= 1 << 21; ++i)
        x.push_back(520.0 * i / (1 << 21));
    for (int i = 0; i <= 1 << 18; ++i)
        x.push_back(-760.0 + 1480.0 * i / (1 << 18));
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < 1 << 18; ++i)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        double v;
        std::memcpy(&v, &state, sizeof v);
        x.push_back(v);
    }
    for (double v : { 0x1p-54, 512.0, 1024.0, 0x1.62e42fefa39efp+9, -0x1.74910d52d3051p+9, 1.0, 0.5, 0x1p-1000 })
        for (double s : { v, -v })
            for (int k = -8; k <= 8; ++k)
            {
                std::uint64_t bits;
                std::memcpy(&bits, &s, sizeof bits);
                bits += static_cast<std::uint64_t>(static_cast<std::int64_t>(k));
                double n;
                std::memcpy(&n, &bits, sizeof n);
                x.push_back(n);
            }
    for (double v : { 0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min() })
        x.push_back(v);
    while (x.size() % 8 != 0)
        x.push_back(1.0);
    std::vector<double> library(x.size()), lanes(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        library[i] = std::exp(x[i]);
    for (const auto target : hwy::SupportedAndGeneratedTargets())
    {
        hwy::SetSupportedTargetsForTest(target);
        HWY_DYNAMIC_DISPATCH(applyExpDouble)(x.data(), lanes.data(), x.size());
        const bool exact = targetFuses(target) == fused;
        std::size_t differing = 0;
        for (size_t i = 0; i < x.size(); ++i)
        {
            std::uint64_t a, b;
            std::memcpy(&a, &lanes[i], sizeof a);
            std::memcpy(&b, &library[i], sizeof b);
            if (a == b)
                continue;
            ++differing;
            if (exact)
                ASSERT_EQ(a, b) << hwy::TargetName(target) << ": exp(" << x[i] << ") " << lanes[i] << " against " << library[i];
            ASSERT_LE(std::abs(static_cast<double>(static_cast<std::int64_t>(a - b))), 1.0)
                << hwy::TargetName(target) << ": exp(" << x[i] << ") " << lanes[i] << " against " << library[i];
        }
        std::cout << "exp " << hwy::TargetName(target) << ": " << x.size() << " points, " << differing << " differ"
                  << (exact ? "" : " (the other build)") << std::endl;
    }
}

} // namespace osmerin::simd
#endif
