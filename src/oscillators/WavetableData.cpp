#include "oscillators/WavetableData.h"

#include "oscillators/SubtractiveOscillator.h"

#include "engine/BuchlaFolder.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <random>

std::array<Wavetable, 9> builtInTables {};
std::vector<std::unique_ptr<Wavetable>> tablePool;
std::vector<UserTableSource> tablePoolSources;
std::mutex tablePoolMutex;
std::array<std::atomic<Wavetable*>, osmerin::wavetables::kNumUserSlots> userTableSlots {};
std::once_flag tablesOnceFlag;
std::atomic<bool> tablesReady { false };

void normaliseToPeak(std::vector<float>& samples, float threshold)
{
    float peakValue = 0.0f;
    for (float v : samples)
        peakValue = std::max(peakValue, std::abs(v));
    if (peakValue > threshold)
        for (float& v : samples)
            v /= peakValue;
}

namespace
{
constexpr int kFrameSize = Wavetable::kFrameSize;
constexpr int kFramesPerTable = 64;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// sin(2 pi m / 2048) in double, rounded to float: every sine term of the
// additive recipes, since h * i only matters modulo the frame length.
const std::array<float, kFrameSize>& harmonicSines()
{
    static const std::array<float, kFrameSize> sines = [] {
        std::array<float, kFrameSize> s {};
        for (int m = 0; m < kFrameSize; ++m)
            s[static_cast<size_t>(m)] = static_cast<float>(std::sin(kTwoPi * m / kFrameSize));
        return s;
    }();
    return sines;
}

float harmonicSine(int h, int i)
{
    return harmonicSines()[static_cast<size_t>((h * i) & (kFrameSize - 1))];
}

struct Formant
{
    float f1, f2, f3, b1, b2, b3;
};

constexpr std::array<Formant, 5> kVowels { {
    { 5.615385f, 8.384615f, 18.76923f, 1.5f, 2.0f, 2.5f },
    { 4.076923f, 14.153846f, 19.076923f, 1.5f, 2.0f, 2.5f },
    { 2.076923f, 17.615385f, 23.153847f, 1.0f, 2.0f, 2.5f },
    { 4.384615f, 6.461538f, 18.538462f, 1.5f, 1.5f, 2.5f },
    { 2.307692f, 6.692307f, 17.23077f, 1.0f, 1.5f, 2.5f },
} };

std::vector<float> basicAnalogFrame(int j, std::map<int, std::vector<float>>& captures)
{
    constexpr std::array<SubShape, 4> kShapes { SubShape::saw, SubShape::square, SubShape::triangle, SubShape::sine };
    auto capture = [&captures, &kShapes](int index) -> const std::vector<float>& {
        auto found = captures.find(index);
        if (found == captures.end())
            found = captures.emplace(index, captureVAShape(kShapes[static_cast<size_t>(index)], 0.5f)).first;
        return found->second;
    };
    const float x = 3.99f * static_cast<float>(j) / 63.0f;
    const int k = std::clamp(static_cast<int>(x), 0, 3);
    const float w = x - static_cast<float>(k);
    const auto& a = capture(std::min(k, 3));
    const auto& b = capture(std::min(k, 2) + 1);
    std::vector<float> s(kFrameSize);
    for (int i = 0; i < kFrameSize; ++i)
        s[static_cast<size_t>(i)] = (1.0f - w) * a[static_cast<size_t>(i)] + w * b[static_cast<size_t>(i)];
    return s;
}

std::vector<float> harmonicsSweepFrame(int j)
{
    std::vector<float> s(kFrameSize, 0.0f);
    const float sigma = std::max(0.15f, 0.85f * static_cast<float>(j + 1) / 2.0f);
    for (int h = 1; h <= j + 1; ++h)
    {
        const float d = static_cast<float>(h - 1);
        const float gain = std::exp(-(d * d) / (2.0f * sigma * sigma)) / static_cast<float>(h);
        for (int i = 0; i < kFrameSize; ++i)
            s[static_cast<size_t>(i)] += gain * harmonicSine(h, i);
    }
    normaliseToPeak(s, 1e-6f);
    return s;
}

std::vector<float> formantFrame(int j)
{
    const float x = 4.0f * static_cast<float>(j) / 63.0f;
    const int lo = std::min(static_cast<int>(x), 4);
    const int hi = std::min(static_cast<int>(x), 3) + 1;
    const float w = x - static_cast<float>(lo);
    const auto& a = kVowels[static_cast<size_t>(lo)];
    const auto& b = kVowels[static_cast<size_t>(hi)];
    auto mix = [w](float p, float q) { return (1.0f - w) * p + w * q; };
    const float f1 = mix(a.f1, b.f1), f2 = mix(a.f2, b.f2), f3 = mix(a.f3, b.f3);
    const float b1 = mix(a.b1, b.b1), b2 = mix(a.b2, b.b2), b3 = mix(a.b3, b.b3);
    auto g = [](float h, float centre, float bandwidth) {
        return std::exp(-((h - centre) * (h - centre)) / (2.0f * bandwidth * bandwidth));
    };
    std::vector<float> s(kFrameSize, 0.0f);
    for (int h = 1; h <= 32; ++h)
    {
        const float hf = static_cast<float>(h);
        const float gain = g(hf, f1, b1) + 0.7f * g(hf, f2, b2) + 0.4f * g(hf, f3, b3);
        for (int i = 0; i < kFrameSize; ++i)
            s[static_cast<size_t>(i)] += gain * harmonicSine(h, i);
    }
    normaliseToPeak(s, 1e-6f);
    return s;
}

std::vector<float> fmMetallicFrame(int j)
{
    const int group = std::min(j / 9, 6);
    const int k = j - 9 * group;
    const float ratio = static_cast<float>(group + 1);
    const float index = 0.5f + 14.5f * static_cast<float>(k) / (j >= 54 ? 9.0f : 8.0f);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    std::vector<float> s(kFrameSize);
    for (int i = 0; i < kFrameSize; ++i)
    {
        const float u = static_cast<float>(i) / 2048.0f;
        s[static_cast<size_t>(i)] = std::sin(twoPi * u + index * std::sin(twoPi * ratio * u));
    }
    normaliseToPeak(s, 1e-6f);
    return s;
}

std::vector<float> noiseFilteredFrame(int j)
{
    std::mt19937 generator(static_cast<std::mt19937::result_type>(42 + j));
    std::vector<float> noise(kFrameSize);
    for (auto& n : noise)
        n = 2.0f * (static_cast<float>(generator()) * 2.3283064365386963e-10f) - 1.0f;
    const float fc = 50.0f * std::pow(320.0f, static_cast<float>(j) / 63.0f);
    const float omega = 2.0f * std::numbers::pi_v<float> * fc / 48000.0f;
    const float alpha = std::sin(omega) / 8.0f;
    const float a0 = 1.0f + alpha;
    const float b0 = alpha / a0;
    const float a1 = 2.0f * std::cos(omega) / a0;
    const float a2 = (1.0f - alpha) / a0;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    std::vector<float> s(kFrameSize);
    for (int pass = 0; pass < 3; ++pass)
        for (int i = 0; i < kFrameSize; ++i)
        {
            const float x = noise[static_cast<size_t>(i)];
            const float y = b0 * x - b0 * x2 + a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            s[static_cast<size_t>(i)] = y;
        }
    normaliseToPeak(s, 1e-6f);
    return s;
}

std::vector<float> wavefoldedFrame(int j)
{
    std::vector<float> s(kFrameSize, 0.0f);
    const float drive = 0.5f + 9.5f * static_cast<float>(j) / 63.0f;
    BuchlaFolder folder;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < kFrameSize; ++i)
        {
            const float u = static_cast<float>(i) / 2048.0f;
            const float q = u < 0.5f ? 4.0f * u - 1.0f : 3.0f - 4.0f * u;
            s[static_cast<size_t>(i)] = folder.process(drive * q);
        }
    normaliseToPeak(s, 1e-6f);
    return s;
}

std::vector<float> digitalFrame(int j)
{
    const int bits = static_cast<int>(12.0f - 10.0f * static_cast<float>(j) / 63.0f);
    const float levels = std::ldexp(1.0f, bits) / 2.0f;
    const int hold = static_cast<int>(31.0f * static_cast<float>(j) / 63.0f) + 1;
    std::vector<float> s(kFrameSize);
    for (int i = 0; i < kFrameSize; ++i)
    {
        const float u = static_cast<float>(i - i % hold) / 2048.0f;
        float raw = 0.0f;
        if (j <= 21)
            raw = std::sin(2.0f * std::numbers::pi_v<float> * u);
        else if (j <= 42)
            raw = 2.0f * u - 1.0f;
        else
            raw = u < 0.5f ? 1.0f : -1.0f;
        s[static_cast<size_t>(i)] = std::round(raw * levels) / levels;
    }
    return s;
}

double shapeMorphAmplitude(int shape, int h)
{
    const bool odd = (h & 1) != 0;
    switch (shape)
    {
        case 0: return odd ? 1.0 / h : -1.0 / h;
        case 1: return odd ? 1.0 / h : 0.0;
        case 2: return odd ? (((h - 1) / 2) % 2 == 0 ? 1.0 : -1.0) / (static_cast<double>(h) * h) : 0.0;
        default: return h == 1 ? 1.0 : 0.0;
    }
}

std::vector<float> shapeMorphFrame(int j)
{
    const float x = 3.0f * static_cast<float>(j) / 63.0f;
    const int k = std::min(static_cast<int>(x), 2);
    const float w = x - static_cast<float>(k);
    std::vector<float> s(kFrameSize, 0.0f);
    for (int h = 1; h <= 1024; ++h)
    {
        const float a = (1.0f - w) * static_cast<float>(shapeMorphAmplitude(k, h))
                        + w * static_cast<float>(shapeMorphAmplitude(k + 1, h));
        if (std::abs(a) < 1e-8f)
            continue;
        for (int i = 0; i < kFrameSize; ++i)
            s[static_cast<size_t>(i)] += a * harmonicSine(h, i);
    }
    normaliseToPeak(s, 0.0f);
    return s;
}

} // namespace

void generateMipLevels(WavetableFrame& frame, const std::vector<float>& samples)
{
    constexpr int kOrder = 11;
    constexpr int kHalf = kFrameSize / 2;
    // One transform object for every frame: its set-up costs more than a
    // frame's transforms, and its transforms are safe to share.
    static const juce::dsp::FFT fft(kOrder);
    std::vector<float> spectrum(2 * kFrameSize, 0.0f);
    std::copy_n(samples.begin(), std::min<size_t>(samples.size(), kFrameSize), spectrum.begin());
    fft.performRealOnlyForwardTransform(spectrum.data(), false);

    frame.mipLevels.resize(WavetableFrame::kNumMipLevels);
    std::vector<float> work(2 * kFrameSize);
    for (int level = 0; level < WavetableFrame::kNumMipLevels; ++level)
    {
        work = spectrum;
        if (level > 0)
        {
            const int c = kHalf >> level;
            const int firstCleared = c >= 1 ? c + 1 : 2;
            for (int bin = firstCleared; bin <= kHalf; ++bin)
            {
                work[static_cast<size_t>(2 * bin)] = 0.0f;
                work[static_cast<size_t>(2 * bin + 1)] = 0.0f;
            }
        }
        fft.performRealOnlyInverseTransform(work.data());
        auto& out = frame.mipLevels[static_cast<size_t>(level)];
        out.assign(work.begin(), work.begin() + kFrameSize);
    }
}

std::vector<float> captureVAShape(SubShape shape, float pulseWidth)
{
    constexpr double kCaptureRate = 440.0 * kFrameSize;
    constexpr int kWarmUpSamples = 10 * kFrameSize;
    SubtractiveOscillator oscillator;
    oscillator.prepare(kCaptureRate);
    oscillator.phase = 0.0;
    oscillator.frequency = 440.0f;
    oscillator.phaseIncrement = 1.0 / kFrameSize;
    oscillator.incrementValid = true;
    oscillator.warmth = 0.4f;
    oscillator.shape = shape;
    oscillator.pulseWidth = std::clamp(pulseWidth, 0.01f, 0.99f);
    for (int i = 0; i < kWarmUpSamples; ++i)
        (void) oscillator.processSample();
    std::vector<float> cycle(kFrameSize);
    float sum = 0.0f;
    for (auto& v : cycle)
    {
        v = oscillator.processSample();
        sum += v;
    }
    const float mean = sum * (1.0f / static_cast<float>(kFrameSize));
    for (auto& v : cycle)
        v -= mean;
    return cycle;
}

void buildBuiltInTable(size_t index, Wavetable& table)
{
    std::map<int, std::vector<float>> basicCaptures;
    table.name = osmerin::wavetables::kBuiltInTableNames[std::min(index, builtInTables.size() - 1)];
    table.frameSize = kFrameSize;
    table.frames.resize(kFramesPerTable);
    for (int j = 0; j < kFramesPerTable; ++j)
    {
        std::vector<float> s;
        switch (index)
        {
            case 0: s = basicAnalogFrame(j, basicCaptures); break;
            case 1: s = harmonicsSweepFrame(j); break;
            case 2: s = captureVAShape(SubShape::square, 0.5f - 0.45f * static_cast<float>(j) / 63.0f); break;
            case 3: s = formantFrame(j); break;
            case 4: s = fmMetallicFrame(j); break;
            case 5: s = noiseFilteredFrame(j); break;
            case 6: s = wavefoldedFrame(j); break;
            case 7: s = digitalFrame(j); break;
            default: s = shapeMorphFrame(j); break;
        }
        generateMipLevels(table.frames[static_cast<size_t>(j)], s);
    }
}

void generateBuiltInWavetables(double)
{
    std::call_once(tablesOnceFlag, [] {
        for (size_t t = 0; t < builtInTables.size(); ++t)
            buildBuiltInTable(t, builtInTables[t]);
        for (auto& slot : userTableSlots)
            slot.store(nullptr, std::memory_order_release);
        tablesReady.store(true, std::memory_order_release);
    });
}
