// Cost per element of the lane functions that reproduce the C library's
// float functions bit for bit, against the library's scalar call and
// Highway's own approximate vector function (where it has one), over a
// 4096-element block in each function's working range.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "SimdMathBench.cpp"
#include <hwy/foreach_target.h>

#include "dsp/SimdLanes-inl.h"

#include <hwy/highway.h>

#include <cstddef>

HWY_BEFORE_NAMESPACE();
namespace osmerin::simd::HWY_NAMESPACE
{
// Function `which` on n values (n a multiple of 8) in Lanes of N: the exact
// one, or Highway's where `approximate` is set.
template <size_t N>
void applyWidth(int which, bool approximate, const float* in, float* out, size_t n)
{
    using L = Lanes<N>;
    for (size_t i = 0; i < n; i += N)
    {
        const L x = L::load(in + i);
        L y;
        if (approximate)
        {
            switch (which)
            {
                case 0: y = log(x); break;
                case 1: y = log2(x); break;
                case 2: y = log1p(x); break;
                case 3: y = exp(x); break;
                case 5: y = expm1(x); break;
                case 6: y = tanh(x); break;
                case 8: y = sin(x); break;
                default: y = cos(x); break;
            }
        }
        else
        {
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
        }
        y.store(out + i);
    }
}

void applyBlock(int which, bool approximate, int width, const float* in, float* out, size_t n)
{
    if (width == 4)
        applyWidth<4>(which, approximate, in, out, n);
    else
        applyWidth<8>(which, approximate, in, out, n);
}
} // namespace osmerin::simd::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <benchmark/benchmark.h>

#include "dsp/Antiderivative.h"

#include <cmath>
#include <string>
#include <vector>

namespace osmerin::simd
{
HWY_EXPORT(applyBlock);

namespace
{
constexpr std::size_t kBlock = 4096;

struct MathCase
{
    const char* name;
    float (*library)(float);
    float lo, hi;
    bool hasApproximate;
};

const MathCase kMathCases[] {
    { "logf", [](float v) { return std::log(v); }, 1.0e-3f, 100.0f, true },
    { "log2f", [](float v) { return std::log2(v); }, 1.0e-3f, 100.0f, true },
    { "log1pf", [](float v) { return std::log1p(v); }, 0.0f, 2.2f, true },
    { "expf", [](float v) { return std::exp(v); }, -10.0f, 10.0f, true },
    { "exp2f", [](float v) { return std::exp2(v); }, -10.0f, 10.0f, false },
    { "expm1f", [](float v) { return std::expm1(v); }, -5.0f, 5.0f, true },
    { "tanhf", [](float v) { return std::tanh(v); }, -5.0f, 5.0f, true },
    { "coshf", [](float v) { return std::cosh(v); }, -10.0f, 10.0f, false },
    { "sinf", [](float v) { return std::sin(v); }, -30.0f, 30.0f, true },
    { "cosf", [](float v) { return std::cos(v); }, -30.0f, 30.0f, true },
    { "lnCosh", osmerin::lnCosh, -6.0f, 6.0f, false },
};

// The block's inputs: the range in a scrambled order, so no branch of the
// library's code is predicted from its neighbour.
std::vector<float> inputs(const MathCase& c)
{
    std::vector<float> x(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i)
    {
        const std::size_t j = (i * 2654435761u) % kBlock;
        x[i] = c.lo + (c.hi - c.lo) * (static_cast<float>(j) + 0.5f) / static_cast<float>(kBlock);
    }
    return x;
}

void libraryCall(benchmark::State& state, const MathCase& c)
{
    const auto x = inputs(c);
    std::vector<float> y(kBlock);
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < kBlock; ++i)
            y[i] = c.library(x[i]);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

void lanes(benchmark::State& state, int which, bool approximate, int width)
{
    const auto x = inputs(kMathCases[which]);
    std::vector<float> y(kBlock);
    for (auto _ : state)
    {
        HWY_DYNAMIC_DISPATCH(applyBlock)(which, approximate, width, x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

// SimdMath/<function>/library, /exact (the lanes, bit-identical to the
// library; /exact4 in Lanes of 4) and /highway (approximate);
// items_per_second is elements.
const bool registered = [] {
    for (int which = 0; which < static_cast<int>(std::size(kMathCases)); ++which)
    {
        const MathCase& c = kMathCases[which];
        const std::string base = std::string("SimdMath/") + c.name;
        benchmark::RegisterBenchmark((base + "/library").c_str(), libraryCall, c);
        benchmark::RegisterBenchmark((base + "/exact").c_str(), lanes, which, false, 8);
        benchmark::RegisterBenchmark((base + "/exact4").c_str(), lanes, which, false, 4);
        if (c.hasApproximate)
            benchmark::RegisterBenchmark((base + "/highway").c_str(), lanes, which, true, 8);
    }
    return true;
}();
} // namespace
} // namespace osmerin::simd
#endif
