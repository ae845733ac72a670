// Compiled once per instruction set by Highway (foreach_target.h); the parts
// under HWY_ONCE only once.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/WaveFolder.cpp"
#include <hwy/foreach_target.h>

#include "dsp/Antiderivative.h"
#include "dsp/SimdLanes-inl.h"
#include "dsp/SubSampleLanes-inl.h"
#include "engine/BentFolder-inl.h"
#include "engine/BuchlaFolder-inl.h"
#include "engine/WaveFolder.h"

#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifndef OSMERIN_ENGINE_WAVE_FOLDER_SHARED
#define OSMERIN_ENGINE_WAVE_FOLDER_SHARED
namespace osmerin::folder
{
constexpr float kDriveExponent = 2.995732f; // ln 20
constexpr float kSmallStep = 0.001f;

inline bool sameBits(float a, float b) noexcept
{
    std::uint32_t ua, ub;
    std::memcpy(&ua, &a, sizeof ua);
    std::memcpy(&ub, &b, sizeof ub);
    return ua == ub;
}

// The settings with their modulation offsets, as every sample of a call sees them.
struct EffectiveSettings
{
    float fold, symmetry, bend, shape, multiples, foldLevel, harmonics;
};

inline EffectiveSettings effectiveSettings(const WaveFolder& f) noexcept
{
    return { std::clamp(f.fold + f.foldMod, 0.0f, 1.0f),
             std::clamp(f.symmetry + f.symmetryMod, -1.0f, 1.0f),
             std::clamp(f.bend + f.bendMod, -1.0f, 1.0f),
             std::clamp(f.shape + f.shapeMod, 0.0f, 1.0f),
             std::clamp(f.multiples + f.multiplesMod, 1.0f, 9.0f),
             std::clamp(f.foldLevel + f.foldLevelMod, 0.1f, 1.0f),
             std::clamp(f.harmonics + f.harmonicsMod, 0.0f, 1.0f) };
}
} // namespace osmerin::folder
#endif

HWY_BEFORE_NAMESPACE();
namespace osmerin::folder::HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;
using L = simd::HWY_NAMESPACE::Lanes<8>;

// Up to two channels of up to four samples each, in the lanes of
// SubSampleLanes (lane 4c + n holds sample n of channel c). A stage whose
// values depend only on its inputs (the antiderivatives too, each previous
// value being the lane before's) runs over all lanes at once; what runs
// through a history (the strike, the low-pass) then runs sample after sample
// on those values. Lanes beyond the channels and samples of a call carry
// values nobody reads.
using simd::HWY_NAMESPACE::perChannel;
using simd::HWY_NAMESPACE::previousSample;
constexpr int kRow = WaveFolder::kSubSamples;

// The drive gain, then the strike envelope's step for each sample: the gain
// that processSampleDirect applies to each.
HWY_INLINE void driveGains(WaveFolder& f, int count, float* gain)
{
    const float d = std::clamp(f.drive + f.driveMod, 0.0f, 1.0f);
    if (std::abs(d - f.lastDrive) > 1.0e-5f)
    {
        f.driveGain = std::exp(kDriveExponent * d);
        f.lastDrive = d;
    }
    for (int n = 0; n < count; ++n)
    {
        float g = f.driveGain;
        if (f.strike)
        {
            if (f.strikeState == WaveFolder::StrikeState::Attack)
            {
                f.strikeLevel += f.strikeAttackStep;
                if (f.strikeLevel >= 1.0f)
                {
                    f.strikeLevel = 1.0f;
                    f.strikeState = WaveFolder::StrikeState::Decay;
                }
            }
            else if (f.strikeState == WaveFolder::StrikeState::Decay)
            {
                f.strikeLevel *= f.strikeDecay;
                if (f.strikeLevel < 0.001f)
                {
                    f.strikeLevel = 0.0f;
                    f.strikeState = WaveFolder::StrikeState::Idle;
                }
            }
            if (f.strikeState != WaveFolder::StrikeState::Idle)
                g = f.driveGain * (1.0f + 4.0f * f.strikeLevel * f.strikeDepth);
        }
        gain[n] = g;
    }
}

// One value per channel, as perChannel wants them (a missing second channel
// repeats the first).
struct ChannelValues
{
    float v[2];
    HWY_INLINE L lanes() const { return perChannel(v[0], v[1]); }
};

HWY_INLINE ChannelValues ofChannels(float first, float second)
{
    return { { first, second } };
}

// calcD of the cell's two previous inputs: the last step's D1 when kept.
HWY_INLINE float quotientBefore(const BuchlaFolder& b, int cell)
{
    const auto i = static_cast<std::size_t>(cell);
    return b.previousQuotientValid ? b.previousQuotient[i] : b.calcD(b.previousInput[i], b.inputBeforePrevious[i], cell);
}

void foldBuchla(WaveFolder* const* f, const L& x, float* y, int channels, int count)
{
    namespace bu = buchla::HWY_NAMESPACE;
    L out = L::broadcast(5.0f) * x;
    alignas(32) float d1[8];
    const int last = count - 1;
    for (int i = 0; i < BuchlaFolder::kCells; ++i)
    {
        const auto cell = static_cast<std::size_t>(i);
        const BuchlaFolder& firstFolder = f[0]->buchla;
        const BuchlaFolder& secondFolder = f[channels - 1]->buchla;
        const L history1 = perChannel(firstFolder.previousInput[cell], secondFolder.previousInput[cell]);
        const L history2 = perChannel(firstFolder.inputBeforePrevious[cell], secondFolder.inputBeforePrevious[cell]);
        const L prev1 = previousSample(x, history1);
        const L prev2 = previousSample(prev1, history2);

        // D1 of each sample is D0 of the next.
        const L quotient1 = bu::calcD(x, prev1, i);
        const L quotient0 = previousSample(quotient1, perChannel(quotientBefore(firstFolder, i), quotientBefore(secondFolder, i)));

        const L d = x - prev2;
        const auto small = abs(d) < L::broadcast(BuchlaFolder::kSmallStep)
                                        * bu::maxLikeStd(bu::magnitudeScale(x, prev1), bu::magnitudeScale(prev1, prev2));
        // The limit of the quotients built from midpoint values: the curve
        // at the centre of the three inputs.
        const L centre = bu::cellCurve((x + L::broadcast(2.0f) * prev1 + prev2) * L::broadcast(0.25f), i);
        const L mid = bu::cellCurve((x + prev2) * L::broadcast(0.5f), i);
        const L quotient = bu::regularisedQuotient(L::broadcast(2.0f) * (quotient1 - quotient0), mid, d);
        out = out + L::broadcast(BuchlaFolder::weights[cell]) * select(small, centre, quotient);

        quotient1.store(d1);
        for (int c = 0; c < channels; ++c)
        {
            BuchlaFolder& b = f[c]->buchla;
            b.previousQuotient[cell] = d1[kRow * c + last];
        }
    }
    out.store(y);

    alignas(32) float u[8];
    x.store(u);
    for (int c = 0; c < channels; ++c)
    {
        BuchlaFolder& b = f[c]->buchla;
        for (int i = 0; i < BuchlaFolder::kCells; ++i)
        {
            const auto cell = static_cast<std::size_t>(i);
            b.inputBeforePrevious[cell] = count >= 2 ? u[kRow * c + last - 1] : b.previousInput[cell];
            b.previousInput[cell] = u[kRow * c + last];
        }
        b.previousQuotientValid = true;

        WaveFolder& w = *f[c];
        if (! w.outputLPF)
            continue;
        for (int n = 0; n < count; ++n)
        {
            float& v = y[kRow * c + n];
            const float filtered = w.lowpassB * (v + w.lowpassX1) - w.lowpassA1 * w.lowpassY1;
            w.lowpassX1 = v;
            w.lowpassY1 = filtered;
            v = filtered;
        }
    }
}

// Both channels' bend and shape are the same (the caller makes sure).
void foldBent(WaveFolder* const* f, const L& x, float* y, int channels, int count, float bend, float shape)
{
    namespace be = bent::HWY_NAMESPACE;
    namespace bu = buchla::HWY_NAMESPACE;
    const ChannelValues history = ofChannels(f[0]->bentHistory, f[channels - 1]->bentHistory);
    const L p = previousSample(x, history.lanes());
    const L a = be::antiderivative(x, bend, shape);

    // F1Bent of each history: kept from the last call, or in lanes of its own.
    bool kept[2];
    for (int c = 0; c < 2; ++c)
    {
        const WaveFolder& w = *f[std::min(c, channels - 1)];
        kept[c] = w.bentAntiderivativeKept && sameBits(w.bentAntiderivativeInput, history.v[c])
                  && sameBits(w.bentAntiderivativeBend, bend) && sameBits(w.bentAntiderivativeShape, shape);
    }
    ChannelValues before { { f[0]->bentAntiderivative, f[channels - 1]->bentAntiderivative } };
    if (! kept[0] || ! kept[1])
    {
        alignas(32) float computed[8];
        be::antiderivative(history.lanes(), bend, shape).store(computed);
        for (int c = 0; c < 2; ++c)
            if (! kept[c])
                before.v[c] = computed[kRow * c];
    }
    const L b = previousSample(a, before.lanes());

    // The midpoint slope analytically (see processBent).
    const L m = be::slope((p + x) * L::broadcast(0.5f), bend, shape);
    const L d = x - p;
    const auto small = abs(d) < L::broadcast(kSmallStep) * bu::magnitudeScale(x, p);
    select(small, m, bu::regularisedQuotient(a - b, m, d)).store(y);

    alignas(32) float u[8], av[8];
    x.store(u);
    a.store(av);
    for (int c = 0; c < channels; ++c)
    {
        WaveFolder& w = *f[c];
        w.bentHistory = u[kRow * c + count - 1];
        w.bentAntiderivativeKept = true;
        w.bentAntiderivativeInput = w.bentHistory;
        w.bentAntiderivativeBend = bend;
        w.bentAntiderivativeShape = shape;
        w.bentAntiderivative = av[kRow * c + count - 1];
    }
}

template <int Stages>
void foldDiodes(diode::StageChain<Stages>* chain0, diode::StageChain<Stages>* chain1, std::array<float, Stages>* history0,
                std::array<float, Stages>* history1, const L& x, float* y, int channels, int count, double vt)
{
    x.store(y);
    diode::StageChain<Stages>* chains[2] { chain0, chain1 };
    std::array<float, Stages>* histories[2] { history0, history1 };
    float* rows[2] { y, y + kRow };
    diode::processChains<Stages>(chains, histories, rows, channels, count, vt);
}

// The anti-aliased tanh of each folded value (see WaveFolder::outputClip),
// with the library's tanhf, coshf and logf lane by lane.
void outputClip(WaveFolder* const* f, const L& v, float* out, int channels, int count)
{
    namespace sl = simd::HWY_NAMESPACE;
    const ChannelValues history = ofChannels(f[0]->clipHistory, f[channels - 1]->clipHistory);
    const L q = previousSample(v, history.lanes());
    const L d = v - q;
    const L m = sl::tanhLibm((v + q) * L::broadcast(0.5f));
    const L a = sl::lnCoshLibm(v);

    // ln cosh of each history: kept from the last call, or in lanes of its own.
    bool kept[2];
    for (int c = 0; c < 2; ++c)
    {
        const WaveFolder& w = *f[std::min(c, channels - 1)];
        kept[c] = w.clipAntiderivativeKept && sameBits(w.clipAntiderivativeInput, history.v[c]);
    }
    ChannelValues before { { f[0]->clipAntiderivative, f[channels - 1]->clipAntiderivative } };
    if (! kept[0] || ! kept[1])
    {
        alignas(32) float computed[8];
        sl::lnCoshLibm(history.lanes()).store(computed);
        for (int c = 0; c < 2; ++c)
            if (! kept[c])
                before.v[c] = computed[kRow * c];
    }
    const L b = previousSample(a, before.lanes());
    const auto small = abs(d) < L::broadcast(kSmallStep) * sl::magnitudeScale(v, q);
    select(small, m, sl::regularisedQuotient(a - b, m, d)).store(out);

    alignas(32) float y[8], av[8];
    v.store(y);
    a.store(av);
    for (int c = 0; c < channels; ++c)
    {
        WaveFolder& w = *f[c];
        w.clipHistory = y[kRow * c + count - 1];
        w.clipAntiderivativeKept = true;
        w.clipAntiderivativeInput = w.clipHistory;
        w.clipAntiderivative = av[kRow * c + count - 1];
    }
}

// One sample of the Bent stage, as foldBent computes it for a lane.
float bentSample(WaveFolder& w, float u)
{
    const float p = w.bentHistory;
    const float bend = w.bent.bend, shape = w.bent.shape;
    const float a = w.bent.F1Bent(u);
    const bool kept = w.bentAntiderivativeKept && sameBits(w.bentAntiderivativeInput, p)
                      && sameBits(w.bentAntiderivativeBend, bend) && sameBits(w.bentAntiderivativeShape, shape);
    const float b = kept ? w.bentAntiderivative : w.bent.F1Bent(p);
    const float m = w.bent.slope((p + u) * 0.5f);
    const float d = u - p;
    w.bentHistory = u;
    w.bentAntiderivativeKept = true;
    w.bentAntiderivativeInput = u;
    w.bentAntiderivativeBend = bend;
    w.bentAntiderivativeShape = shape;
    w.bentAntiderivative = a;
    if (std::abs(d) < kSmallStep * std::max(1.0f, std::max(std::abs(u), std::abs(p))))
        return m;
    return regularisedQuotient(a - b, m, d);
}

// One sample of the output clip, as outputClip computes it for a lane.
float clipSample(WaveFolder& w, float y)
{
    const float q = w.clipHistory;
    const float d = y - q;
    const float m = std::tanh((y + q) * 0.5f);
    w.clipHistory = y;
    if (std::abs(d) < kSmallStep * std::max(1.0f, std::max(std::abs(y), std::abs(q))))
    {
        w.clipAntiderivativeKept = false;
        return m;
    }
    const float previous = w.clipAntiderivativeKept && sameBits(w.clipAntiderivativeInput, q) ? w.clipAntiderivative : lnCosh(q);
    const float current = lnCosh(y);
    w.clipAntiderivativeKept = true;
    w.clipAntiderivativeInput = y;
    w.clipAntiderivative = current;
    return regularisedQuotient(current - previous, m, d);
}

// processActive: one sample of one folder, in scalar code where lanes would
// idle, with the lanes' arithmetic.
float processFolderSample(WaveFolder& w, float x)
{
    float gain;
    driveGains(w, 1, &gain);
    const EffectiveSettings s = effectiveSettings(w);
    const float u = gain * x + s.symmetry;

    float y;
    switch (w.topology)
    {
        case WaveFolder::Topology::Buchla:
            y = w.buchla.process(u);
            if (w.outputLPF)
            {
                const float filtered = w.lowpassB * (y + w.lowpassX1) - w.lowpassA1 * w.lowpassY1;
                w.lowpassX1 = y;
                w.lowpassY1 = filtered;
                y = filtered;
            }
            break;
        case WaveFolder::Topology::Serge:
            // The lanes do the scalar stages' arithmetic.
            y = w.subVariant == 0 ? w.serge.process(u, w.sergeHistory) : w.lockhart.process(u, w.lockhartHistory);
            break;
        case WaveFolder::Topology::Bent:
            w.bent.bend = s.bend;
            w.bent.shape = s.shape;
            y = bentSample(w, u);
            break;
        default:
            y = w.processWaveMult(u, s.multiples, s.foldLevel, s.harmonics, s.symmetry);
            break;
    }

    const float c = clipSample(w, y);
    return x + s.fold * (c - x);
}

// processActive for `count` samples (rows of kRow floats) of up to two
// folders that share their topology (and, for Bent, their effective bend and
// shape).
void processFoldersLanes(WaveFolder* const* f, float* const* samples, int channels, int count)
{
    alignas(32) float gain[8] {}, folded[8], clipped[8];
    EffectiveSettings settings[2];
    for (int ch = 0; ch < channels; ++ch)
    {
        WaveFolder& w = *f[ch];
        driveGains(w, count, gain + kRow * ch);
        settings[ch] = effectiveSettings(w);
    }
    const L x = simd::HWY_NAMESPACE::loadChannels(samples[0], samples[channels - 1]);
    const L u = L::load(gain) * x + perChannel(settings[0].symmetry, settings[channels - 1].symmetry);

    WaveFolder& first = *f[0];
    WaveFolder& second = *f[channels - 1];
    switch (first.topology)
    {
        case WaveFolder::Topology::Buchla:
            foldBuchla(f, u, folded, channels, count);
            break;
        case WaveFolder::Topology::Serge:
            if (first.subVariant == 0)
                foldDiodes<SergeFolder::kStages>(&first.serge, &second.serge, &first.sergeHistory, &second.sergeHistory, u,
                                                 folded, channels, count, SergeFolder::kThermalVoltage);
            else
                foldDiodes<LockhartFolder::kStages>(&first.lockhart, &second.lockhart, &first.lockhartHistory,
                                                    &second.lockhartHistory, u, folded, channels, count,
                                                    LockhartFolder::kThermalVoltage);
            break;
        case WaveFolder::Topology::Bent:
            for (int ch = 0; ch < channels; ++ch)
            {
                f[ch]->bent.bend = settings[ch].bend;
                f[ch]->bent.shape = settings[ch].shape;
            }
            foldBent(f, u, folded, channels, count, settings[0].bend, settings[0].shape);
            break;
        default:
        {
            alignas(32) float driven[8];
            u.store(driven);
            for (int ch = 0; ch < channels; ++ch)
            {
                const auto& s = settings[ch];
                for (int n = 0; n < count; ++n)
                {
                    const int j = kRow * ch + n;
                    folded[j] = f[ch]->processWaveMult(driven[j], s.multiples, s.foldLevel, s.harmonics, s.symmetry);
                }
            }
            break;
        }
    }

    outputClip(f, L::load(folded), clipped, channels, count);

    const L wet = perChannel(settings[0].fold, settings[channels - 1].fold);
    alignas(32) float out[8];
    (x + wet * (L::load(clipped) - x)).store(out);
    for (int ch = 0; ch < channels; ++ch)
        for (int n = 0; n < count; ++n)
            samples[ch][n] = out[kRow * ch + n];
}

} // namespace osmerin::folder::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace osmerin::folder
{
HWY_EXPORT(processFoldersLanes);
HWY_EXPORT(processFolderSample);
} // namespace osmerin::folder

using osmerin::folder::kSmallStep;

void WaveFolder::prepare(double hostRate)
{
    strikeDepth = 1.0f;
    strikeAttackStep = 10000.0f;
    strikeDecay = static_cast<float>(std::exp(-4.605 / (0.15 * hostRate)));

    // Designed for twice the host rate while the folder runs at four times
    // it: the corner sits near 2652 Hz at every host rate.
    const double t = std::tan(8331.5037173201308 / (4.0 * hostRate));
    lowpassA1 = static_cast<float>((t - 1.0) / (t + 1.0));
    lowpassB = static_cast<float>(t / (t + 1.0));

    reset();
}

void WaveFolder::reset()
{
    buchla.reset();
    serge.reset();
    sergeHistory.fill(0.0f);
    lockhart.reset();
    lockhartHistory.fill(0.0f);
    bentHistory = 0.0f;
    waveMultHistory = 0.0f;
    clipHistory = 0.0f;
    strikeState = StrikeState::Idle;
    strikeLevel = 0.0f;
    lowpassX1 = 0.0f;
    lowpassY1 = 0.0f;
    lastDrive = -1.0f;
    clipAntiderivativeKept = false;
    bentAntiderivativeKept = false;
}

void WaveFolder::triggerStrike()
{
    if (strike && std::abs(strikeDepth) > 0.001f)
    {
        strikeState = StrikeState::Attack;
        strikeLevel = 0.0f;
    }
}

float WaveFolder::processActive(float x)
{
    return HWY_DYNAMIC_DISPATCH(osmerin::folder::processFolderSample)(*this, x);
}

void WaveFolder::processSubSamples(float (&x)[kSubSamples])
{
    if (bypass)
        return;
    WaveFolder* self = this;
    float* row = x;
    HWY_DYNAMIC_DISPATCH(osmerin::folder::processFoldersLanes)(&self, &row, 1, kSubSamples);
}

void WaveFolder::processPair(WaveFolder& left, WaveFolder& right, float (&l)[kSubSamples], float (&r)[kSubSamples])
{
    // The lanes of both channels run one curve: the same topology, and for
    // Bent the same effective bend and shape, as the voice's two channels have.
    bool shared = ! left.bypass && ! right.bypass && left.topology == right.topology;
    if (shared && left.topology == Topology::Serge)
        shared = (left.subVariant == 0) == (right.subVariant == 0);
    if (shared && left.topology == Topology::Bent)
    {
        const auto a = osmerin::folder::effectiveSettings(left);
        const auto b = osmerin::folder::effectiveSettings(right);
        shared = osmerin::folder::sameBits(a.bend, b.bend) && osmerin::folder::sameBits(a.shape, b.shape);
    }
    if (! shared)
    {
        left.processSubSamples(l);
        right.processSubSamples(r);
        return;
    }
    WaveFolder* folders[2] { &left, &right };
    float* rows[2] { l, r };
    HWY_DYNAMIC_DISPATCH(osmerin::folder::processFoldersLanes)(folders, rows, 2, kSubSamples);
}

float WaveFolder::processBent(float u)
{
    const float p = bentHistory;
    const float a = bent.F1Bent(u);
    const float b = bent.F1Bent(p);
    // The midpoint slope analytically: a central difference over 1e-4 divides
    // the rounding of F (a sum of terms up to 100 times larger than F itself)
    // by 2e-4, a quarter of the output at a drive of 10.
    const float m = bent.slope((p + u) * 0.5f);
    const float d = u - p;
    bentHistory = u;
    // F grows as 2.5 u^2 (0.1 u^3 bent), so its rounding divided by a small
    // step swamped the output of slow sines; the midpoint slope takes over
    // below a step of 0.001 of the inputs' magnitude, as in the other stages.
    if (std::abs(d) < kSmallStep * std::max(1.0f, std::max(std::abs(u), std::abs(p))))
        return m;
    return osmerin::regularisedQuotient(a - b, m, d);
}

float WaveFolder::processWaveMult(float u, float effectiveMultiples, float effectiveFoldLevel, float effectiveHarmonics,
                                  float effectiveSymmetry)
{
    const float clampedMultiples = std::clamp(effectiveMultiples, 1.0f, 4.0f);
    const float clampedFoldLevel = std::max(effectiveFoldLevel, 0.1f);
    const float clampedHarmonics = std::max(effectiveHarmonics, 0.0f);
    const float clampedSymmetry = std::max(effectiveSymmetry, -1.0f);

    const float v = u * clampedMultiples;
    const float upper = clampedFoldLevel + clampedSymmetry / 2.0f;
    const float lower = clampedFoldLevel - clampedSymmetry / 2.0f;
    const float period = upper + lower;

    auto antiderivative = [&](float value) {
        const float shifted = value + lower;
        const float k = std::floor(shifted / (2.0f * period));
        const float w = shifted - 2.0f * period * k;
        const float g = w < period ? w * w / 2.0f - lower * w
                                   : period * period / 2.0f - lower * period + upper * (w - period) - (w - period) * (w - period) / 2.0f;
        return k * (upper - lower) * period + g;
    };

    const float p = waveMultHistory;
    const float d = v - p;
    float y;
    // The antiderivative grows with the number of folds crossed; its rounding
    // divided by a step of 1e-5 put the output 75 % of its range outside it,
    // so the quotient needs a step of 0.001 of the inputs' magnitude.
    if (std::abs(d) > kSmallStep * std::max(1.0f, std::max(std::abs(v), std::abs(p))))
    {
        y = (antiderivative(v) - antiderivative(p)) / d;
    }
    else
    {
        const float r = (p + v) / 2.0f + lower;
        const float n = std::floor(r / period);
        const float w = r - n * period;
        const bool odd = std::fmod(n, 2.0f) != 0.0f;
        y = odd ? upper - w : w - lower;
    }
    waveMultHistory = v;

    if (clampedHarmonics > 0.01f)
    {
        const float bump = 0.3f * clampedHarmonics * std::exp(-8.0f * std::min(std::abs(v + lower), std::abs(v - upper)));
        y += y > clampedSymmetry / 2.0f ? bump : -bump;
    }
    return y;
}

float WaveFolder::outputClip(float y)
{
    const float q = clipHistory;
    const float d = y - q;
    const float m = std::tanh((y + q) / 2.0f);
    float c;
    // A step below 0.001 of the inputs' magnitude takes the midpoint: above
    // it the rounding of ln cosh divided by the step stays near 1e-4, below
    // it (with only |d * m| < 1e-7 as the rule) the clip overshot 1 by 2 %.
    if (std::abs(d) < kSmallStep * std::max(1.0f, std::max(std::abs(y), std::abs(q))))
    {
        c = m;
    }
    else
    {
        c = osmerin::regularisedQuotient(osmerin::lnCosh(y) - osmerin::lnCosh(q), m, d);
    }
    clipHistory = y;
    return c;
}
#endif
