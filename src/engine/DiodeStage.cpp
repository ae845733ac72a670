// Compiled once per instruction set by Highway (foreach_target.h); the parts
// under HWY_ONCE only once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/DiodeStage.cpp"
#include <hwy/foreach_target.h>

#include "dsp/Antiderivative.h"
#include "dsp/SimdLanes-inl.h"
#include "engine/DiodeStage.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>

#if HWY_ONCE
namespace osmerin::diode
{
namespace
{
constexpr float kRegularisation = 1.0e-7f;

// Below this step, relative to the inputs (or to Vt, the scale of G near 0),
// the quotient divides the float rounding of G by next to nothing; the
// midpoint transfer takes over.
constexpr float kSmallStep = 1.0e-3f;

} // namespace

double omegaFromBelow(double argument)
{
    // Newton on w + ln w = a: the function is concave and increasing, so
    // from a start below the root the iterates rise monotonically onto it.
    double w = argument > 1.0 ? argument - std::log(argument) : 0.5;
    for (int i = 0; i < 60; ++i)
    {
        const double step = (w + std::log(w) - argument) * w / (1.0 + w);
        w -= step;
        if (std::abs(step) <= 1.0e-15 * w)
            break;
    }
    return w;
}

double wrightOmega(double argument, double& cache)
{
    const double z = std::exp(argument);
    double w = cache;
    if (w < 0.01)
        w = z > 1.0 ? std::log(z) : z;

    double step = 0.0;
    for (int i = 0; i < kHalleySteps; ++i)
    {
        const double ew = std::exp(w);
        const double f = w * ew - z;
        step = f / (ew * (w + 1.0) - (w + 2.0) * f / (2.0 * w + 2.0));
        w -= step;
        if (std::abs(step) < kHalleyStop)
            break;
    }

    // Halley from a far start crawls (about +1.2 or -2 per step), and an
    // unconverged value depends on the cache: then G(x) and G(p) of the same
    // input differ between samples and the quotient divides that difference
    // by the step.
    if (!(std::abs(step) < kArrived * std::max(1.0, w)) || !(w > 0.0))
        w = omegaFromBelow(argument);

    cache = w;
    return w;
}

float antiderivativeNearZero(double vt) noexcept
{
    // G is continuous at 0 with G(0) = -Vt^2 (w0^2/2 + w0); returning x^2/2
    // here would put a step of about Vt^2 into the quotient.
    return static_cast<float>(-(vt * vt) * (kOmegaAtZero * kOmegaAtZero / 2.0 + kOmegaAtZero));
}

float stageAntiderivative(float x, double vt, double& cache)
{
    if (! antiderivativeNeedsOmega(x))
        return antiderivativeNearZero(vt);
    return antiderivativeFromOmega(x, wrightOmega(omegaArgument(x, vt), cache), vt);
}

float stageTransfer(float x, double vt, double& cache)
{
    return transferFromOmega(x, wrightOmega(omegaArgument(x, vt), cache), vt);
}

float stageQuotient(float x, float p, float a, float b, float mid, double vt) noexcept
{
    const float d = x - p;
    if (std::abs(d) < kSmallStep * std::max(static_cast<float>(vt), std::max(std::abs(x), std::abs(p))))
        return mid;
    return osmerin::regularisedQuotient(a - b, mid, d, kRegularisation);
}

float processStage(float x, float p, double vt, double& cache)
{
    const float a = stageAntiderivative(x, vt, cache);
    const float b = stageAntiderivative(p, vt, cache);
    const float mid = stageTransfer((p + x) * 0.5f, vt, cache);
    return stageQuotient(x, p, a, b, mid, vt);
}

} // namespace osmerin::diode
#endif

HWY_BEFORE_NAMESPACE();
namespace osmerin::diode::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// Diode stage chains in lanes. A stage's three omega evaluations per sample
// run in order through its cache, and each stage needs the output of the
// stage before; but stage k at sample n and stage k + 1 at sample n - 1 are
// independent. The chains of up to two channels therefore run as a
// wavefront over (stage, sample), one lane per stage and channel at work,
// and the latency of each lane's Halley steps (dependent exponentials and
// divisions) hides behind the other lanes'. Each lane does wrightOmega's
// arithmetic with its functions (the exponentials glibc's own, several lanes
// at once), so every value is the scalar one bit for bit.
constexpr int kMaxLanes = 8;

// e to each of the first `lanes` arguments (the rest of the kMaxLanes hold
// ones): glibc's exp in lanes where its multiply-adds fuse as the library's
// own build does on those processors, the library itself elsewhere.
HWY_INLINE void exponentials(const double* argument, double* z, int lanes)
{
#if HWY_NATIVE_FMA
    const hn::ScalableTag<double> d;
    const int step = static_cast<int>(hn::Lanes(d));
    for (int j = 0; j < lanes; j += step)
        hn::StoreU(simd::HWY_NAMESPACE::expLibm(d, hn::LoadU(d, argument + j)), d, z + j);
#else
    for (int j = 0; j < lanes; ++j)
        z[j] = std::exp(argument[j]);
#endif
}

// omega(a) with z = e^a for every lane whose `active` is set, started from
// and written back to the lane's cache: wrightOmega's arithmetic and
// functions in each lane, so each lane's omega is the scalar one bit for
// bit. A Halley step is a chain of dependent exponentials and divisions;
// taking one step of every lane before the next step of any lets those
// chains run side by side.
void omegaLanes(const double* argument, const double* z, double* const* cache, const bool* active, double* omega,
                int lanes)
{
    double step[kMaxLanes];
    bool running[kMaxLanes];
    for (int j = 0; j < lanes; ++j)
    {
        double w = *cache[j];
        if (w < 0.01)
            w = z[j] > 1.0 ? std::log(z[j]) : z[j];
        omega[j] = w;
        step[j] = 0.0;
        running[j] = active[j];
    }
    for (int j = lanes; j < kMaxLanes; ++j)
        omega[j] = 1.0;
    bool any = false;
    for (int j = 0; j < lanes; ++j)
        any = any || running[j];
    for (int i = 0; i < kHalleySteps && any; ++i)
    {
        // e^w of every lane, running or not, at once.
        double exponential[kMaxLanes];
        exponentials(omega, exponential, lanes);
        any = false;
        for (int j = 0; j < lanes; ++j)
        {
            if (! running[j])
                continue;
            const double w = omega[j];
            const double ew = exponential[j];
            const double f = w * ew - z[j];
            step[j] = f / (ew * (w + 1.0) - (w + 2.0) * f / (2.0 * w + 2.0));
            omega[j] = w - step[j];
            running[j] = ! (std::abs(step[j]) < kHalleyStop);
            any = any || running[j];
        }
    }
    for (int j = 0; j < lanes; ++j)
    {
        if (! active[j])
            continue;
        // As in wrightOmega: a start too far away for three steps.
        const double w = omega[j];
        if (! (std::abs(step[j]) < kArrived * std::max(1.0, w)) || ! (w > 0.0))
            omega[j] = omegaFromBelow(argument[j]);
        *cache[j] = omega[j];
    }
}

template <int Stages>
void processChainsLanes(StageChain<Stages>* const* chains, std::array<float, Stages>* const* histories,
                        float* const* u, int channels, int count, double vt)
{
    // in[c][k][n]: the input of stage k at sample n (stage Stages: the chain's
    // output); inputZ[c][k][n]: e to the omega argument of that input, which
    // the next sample needs again for its previous input.
    float in[2][Stages + 1][4];
    double inputZ[2][Stages][4];
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < count; ++n)
            in[c][0][n] = u[c][n];

    for (int t = 0; t < count + Stages - 1; ++t)
    {
        // The lanes of this step of the wavefront: stage k at sample t - k.
        int laneChannel[kMaxLanes], laneStage[kMaxLanes];
        float x[kMaxLanes], p[kMaxLanes];
        double* cache[kMaxLanes];
        double knownZ[kMaxLanes];
        bool zKnown[kMaxLanes];
        int lanes = 0;
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < Stages; ++k)
            {
                const int n = t - k;
                if (n < 0 || n >= count)
                    continue;
                laneChannel[lanes] = c;
                laneStage[lanes] = k;
                x[lanes] = in[c][k][n];
                p[lanes] = n == 0 ? (*histories[c])[static_cast<std::size_t>(k)] : in[c][k][n - 1];
                zKnown[lanes] = n > 0;
                knownZ[lanes] = n > 0 ? inputZ[c][k][n - 1] : 0.0;
                cache[lanes] = &chains[c]->omegaCache[static_cast<std::size_t>(k)];
                ++lanes;
            }

        // The three arguments and their exponentials first: they do not
        // depend on the cache.
        double argX[kMaxLanes], argP[kMaxLanes], argM[kMaxLanes], zX[kMaxLanes], zP[kMaxLanes], zM[kMaxLanes];
        for (int j = lanes; j < kMaxLanes; ++j)
            argX[j] = argP[j] = argM[j] = 1.0;
        double omega[kMaxLanes];
        bool activeX[kMaxLanes], activeP[kMaxLanes], activeM[kMaxLanes];
        float a[kMaxLanes], b[kMaxLanes], mid[kMaxLanes];
        for (int j = 0; j < lanes; ++j)
        {
            mid[j] = (p[j] + x[j]) * 0.5f;
            activeX[j] = antiderivativeNeedsOmega(x[j]);
            activeP[j] = antiderivativeNeedsOmega(p[j]);
            activeM[j] = true;
            argX[j] = omegaArgument(x[j], vt);
            argP[j] = omegaArgument(p[j], vt);
            argM[j] = omegaArgument(mid[j], vt);
        }
        bool allKnown = true;
        for (int j = 0; j < lanes; ++j)
            allKnown = allKnown && zKnown[j];
        exponentials(argX, zX, lanes);
        exponentials(argM, zM, lanes);
        if (! allKnown)
            exponentials(argP, zP, lanes);
        for (int j = 0; j < lanes; ++j)
        {
            if (zKnown[j])
                zP[j] = knownZ[j];
            inputZ[laneChannel[j]][laneStage[j]][t - laneStage[j]] = zX[j];
        }

        // G(x), G(p) and g(mid), each through the cache, in this order.
        omegaLanes(argX, zX, cache, activeX, omega, lanes);
        for (int j = 0; j < lanes; ++j)
            a[j] = activeX[j] ? antiderivativeFromOmega(x[j], omega[j], vt) : antiderivativeNearZero(vt);
        omegaLanes(argP, zP, cache, activeP, omega, lanes);
        for (int j = 0; j < lanes; ++j)
            b[j] = activeP[j] ? antiderivativeFromOmega(p[j], omega[j], vt) : antiderivativeNearZero(vt);
        omegaLanes(argM, zM, cache, activeM, omega, lanes);
        for (int j = 0; j < lanes; ++j)
        {
            const float m = transferFromOmega(mid[j], omega[j], vt);
            in[laneChannel[j]][laneStage[j] + 1][t - laneStage[j]] = stageQuotient(x[j], p[j], a[j], b[j], m, vt);
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        for (int k = 0; k < Stages; ++k)
            (*histories[c])[static_cast<std::size_t>(k)] = in[c][k][count - 1];
        for (int n = 0; n < count; ++n)
            u[c][n] = in[c][Stages][n];
    }
}

void processChains4(StageChain<4>* const* chains, std::array<float, 4>* const* histories, float* const* u, int channels,
                    int count, double vt)
{
    processChainsLanes<4>(chains, histories, u, channels, count, vt);
}

void processChains6(StageChain<6>* const* chains, std::array<float, 6>* const* histories, float* const* u, int channels,
                    int count, double vt)
{
    processChainsLanes<6>(chains, histories, u, channels, count, vt);
}

} // namespace osmerin::diode::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::diode
{
HWY_EXPORT(processChains4);
HWY_EXPORT(processChains6);

template <int Stages>
void processChains(StageChain<Stages>* const* chains, std::array<float, Stages>* const* histories, float* const* u,
                   int channels, int count, double vt)
{
    if constexpr (Stages == 4)
        HWY_DYNAMIC_DISPATCH(processChains4)(chains, histories, u, channels, count, vt);
    else
        HWY_DYNAMIC_DISPATCH(processChains6)(chains, histories, u, channels, count, vt);
}

template void processChains<4>(StageChain<4>* const*, std::array<float, 4>* const*, float* const*, int, int, double);
template void processChains<6>(StageChain<6>* const*, std::array<float, 6>* const*, float* const*, int, int, double);
} // namespace osmerin::diode
#endif
