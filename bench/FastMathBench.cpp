// The fast scalar maths against the libm calls they replace, in time per call.
// "loop" maps an array of independent arguments in a loop the compiler may
// vectorise; "scalar" makes the same independent calls one at a time, as a
// per-sample call site does; "latency" feeds each result into the next call,
// as a recursion or a Newton step does.

#include "dsp/Antiderivative.h"
#include "dsp/FastMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
namespace fm = osmerin::fastmath;

constexpr std::size_t kCount = 1024;

float libmExp(float x) { return std::exp(x); }
float libmExpm1(float x) { return std::expm1(x); }
float libmExp2(float x) { return std::exp2(x); }
float libmExp10(float x) { return std::pow(10.0f, x); }
float libmLog(float x) { return std::log(x); }
float libmLog1p(float x) { return std::log1p(x); }
float libmLog2(float x) { return std::log2(x); }
float libmTanh(float x) { return std::tanh(x); }
float libmSin(float x) { return std::sin(x); }
float libmCos(float x) { return std::cos(x); }
float libmTan(float x) { return std::tan(x); }
float fastSinCosSum(float x)
{
    const auto sc = fm::sinCos(x);
    return sc.sin + sc.cos;
}
float libmSinCosSum(float x) { return std::sin(x) + std::cos(x); }

// Arguments spread over [lo, hi], geometrically when both ends are positive.
std::vector<float> arguments(float lo, float hi)
{
    std::vector<float> x(kCount);
    for (std::size_t i = 0; i < kCount; ++i)
    {
        // A fixed shuffle, so that neighbours are not alike.
        const double u = static_cast<double>((i * 617) % kCount) / (kCount - 1);
        x[i] = lo > 0.0f ? static_cast<float>(lo * std::pow(hi / lo, u)) : static_cast<float>(lo + (hi - lo) * u);
    }
    return x;
}

template <float (*F)(float)>
void throughput(benchmark::State& state, float lo, float hi)
{
    const std::vector<float> in = arguments(lo, hi);
    std::vector<float> out(kCount);
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < kCount; ++i)
            out[i] = F(in[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

template <float (*F)(float)>
void scalar(benchmark::State& state, float lo, float hi)
{
    const std::vector<float> in = arguments(lo, hi);
    std::vector<float> out(kCount);
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < kCount; ++i)
        {
            out[i] = F(in[i]);
            // A compiler barrier per call keeps the loop from vectorising.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

template <float (*F)(float)>
void latency(benchmark::State& state, float lo, float hi)
{
    const std::vector<float> in = arguments(lo, hi);
    float previous = 0.0f;
    for (auto _ : state)
    {
        // 0 * previous is not folded away (it is NaN for an infinite
        // previous), so each call waits for the one before.
        for (std::size_t i = 0; i < kCount; ++i)
            previous = F(in[i] + 0.0f * previous);
        benchmark::DoNotOptimize(previous);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

template <float (*Fast)(float), float (*Libm)(float)>
void registerPair(const char* name, float lo, float hi)
{
    const std::string n(name);
    benchmark::RegisterBenchmark(("BM_FastMath/" + n + "/loop/fast").c_str(), throughput<Fast>, lo, hi);
    benchmark::RegisterBenchmark(("BM_FastMath/" + n + "/loop/libm").c_str(), throughput<Libm>, lo, hi);
    benchmark::RegisterBenchmark(("BM_FastMath/" + n + "/scalar/fast").c_str(), scalar<Fast>, lo, hi);
    benchmark::RegisterBenchmark(("BM_FastMath/" + n + "/scalar/libm").c_str(), scalar<Libm>, lo, hi);
    benchmark::RegisterBenchmark(("BM_FastMath/" + n + "/latency/fast").c_str(), latency<Fast>, lo, hi);
    benchmark::RegisterBenchmark(("BM_FastMath/" + n + "/latency/libm").c_str(), latency<Libm>, lo, hi);
}

// Ranges as the per-sample path sees them.
[[maybe_unused]] const bool registered = [] {
    registerPair<fm::tanh, libmTanh>("tanh", -4.0f, 4.0f);
    registerPair<fm::lnCosh, osmerin::lnCosh>("lnCosh", -4.0f, 4.0f);
    registerPair<fm::exp, libmExp>("exp", -10.0f, 10.0f);
    registerPair<fm::expm1, libmExpm1>("expm1", -1.0f, 1.0f);
    registerPair<fm::exp2, libmExp2>("exp2", -10.0f, 10.0f);
    registerPair<fm::exp10, libmExp10>("exp10", -5.0f, 5.0f);
    registerPair<fm::log, libmLog>("log", 1.0e-3f, 1.0e3f);
    registerPair<fm::log1p, libmLog1p>("log1p", -0.5f, 10.0f);
    registerPair<fm::log2, libmLog2>("log2", 1.0e-3f, 1.0e3f);
    registerPair<fm::sin, libmSin>("sin", -3.14159265f, 3.14159265f);
    registerPair<fm::cos, libmCos>("cos", -3.14159265f, 3.14159265f);
    registerPair<fastSinCosSum, libmSinCosSum>("sinCos", -3.14159265f, 3.14159265f);
    registerPair<fm::tan, libmTan>("tan", 0.0f, 1.5f);
    return true;
}();
} // namespace
