#include "oscillators/WavetableData.h"

#include "oscillators/SubtractiveOscillator.h"

#include "engine/BuchlaFolder.h"
#include "engine/VoiceWorkerPool.h"

#include <fftw3.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <new>
#include <numbers>
#include <random>
#include <system_error>
#include <thread>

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

// s[i] += gain * sin(2 pi h i / 2048) for i < count (the whole frame unless
// told); the table index steps by h instead of being recomputed.
void addHarmonic(std::vector<float>& s, int h, float gain, int count = kFrameSize)
{
    const float* sines = harmonicSines().data();
    float* out = s.data();
    unsigned m = 0;
    for (int i = 0; i < count; ++i)
    {
        out[i] += gain * sines[m];
        m = (m + static_cast<unsigned>(h)) & (kFrameSize - 1);
    }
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

// The four shapes that the "Basic Analog" frames blend, each captured once,
// by whichever frame of a build needs it first.
class BasicAnalogCaptures
{
public:
    const std::vector<float>& operator()(int index)
    {
        const auto k = static_cast<size_t>(index);
        std::call_once(once[k], [this, k] { cycles[k] = captureVAShape(kShapes[k], 0.5f); });
        return cycles[k];
    }

private:
    static constexpr std::array<SubShape, 4> kShapes { SubShape::saw, SubShape::square, SubShape::triangle, SubShape::sine };
    std::array<std::once_flag, 4> once;
    std::array<std::vector<float>, 4> cycles;
};

std::vector<float> basicAnalogFrame(int j, BasicAnalogCaptures& capture)
{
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
        addHarmonic(s, h, gain);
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
        addHarmonic(s, h, gain);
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
    std::vector<std::pair<int, float>> partials;
    partials.reserve(1024);
    for (int h = 1; h <= 1024; ++h)
    {
        const float a = (1.0f - w) * static_cast<float>(shapeMorphAmplitude(k, h))
                        + w * static_cast<float>(shapeMorphAmplitude(k + 1, h));
        if (std::abs(a) >= 1e-8f)
            partials.emplace_back(h, a);
    }
    const bool oddOnly = std::all_of(partials.begin(), partials.end(), [](const auto& p) { return (p.first & 1) != 0; });

    // Summing up to 1024 partials per sample is the dearest recipe, so only
    // the samples that the sine table's symmetry does not give are summed:
    // the table is exactly odd about index 0 and even about 512, except at
    // 1024 (sin(pi) in double is not 0) and, for the second, at 0. A mirrored
    // sample then comes from the same float additions in the same order as
    // summing it. With odd harmonics only, the samples that meet those two
    // entries (0, 512, 1024) are summed; an even harmonic meets entry 1024 at
    // other samples too, where its term (1e-16) vanishes in the partial sum.
    constexpr int kHalf = kFrameSize / 2;
    constexpr int kQuarter = kFrameSize / 4;
    std::vector<float> s(kFrameSize, 0.0f);
    for (const auto& [h, a] : partials)
    {
        addHarmonic(s, h, a, (oddOnly ? kQuarter : kHalf) + 1);
        if (oddOnly)
            s[kHalf] += a * harmonicSines()[static_cast<size_t>((h * kHalf) & (kFrameSize - 1))];
    }
    if (oddOnly)
        for (int i = 1; i < kQuarter; ++i)
            s[static_cast<size_t>(kHalf - i)] = s[static_cast<size_t>(i)];
    for (int i = 1; i < kHalf; ++i)
        s[static_cast<size_t>(kFrameSize - i)] = -s[static_cast<size_t>(i)];
    normaliseToPeak(s, 0.0f);
    return s;
}

} // namespace

// FFTW's double-precision transforms: the levels come out as exact as a
// float holds them, whatever SIMD the processor has. Estimated plans involve
// no timing, so the same samples always give the same levels.
namespace
{
constexpr int kHalfFrame = kFrameSize / 2;

struct FftwFree
{
    void operator()(void* p) const { fftw_free(p); }
};

template <typename T>
std::unique_ptr<T[], FftwFree> fftwArray(T* p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return std::unique_ptr<T[], FftwFree>(p);
}

// Planning is not thread-safe and runs once; executing a plan on other
// arrays of the same (fftw_malloc) alignment is, from any thread.
struct MipTransforms
{
    MipTransforms()
    {
        auto samples = fftwArray(fftw_alloc_real(kFrameSize));
        auto bins = fftwArray(fftw_alloc_complex(kHalfFrame + 1));
        forward = fftw_plan_dft_r2c_1d(kFrameSize, samples.get(), bins.get(), FFTW_ESTIMATE);
        inverse = fftw_plan_dft_c2r_1d(kFrameSize, bins.get(), samples.get(), FFTW_ESTIMATE);
    }
    ~MipTransforms()
    {
        fftw_destroy_plan(forward);
        fftw_destroy_plan(inverse);
    }
    MipTransforms(const MipTransforms&) = delete;
    MipTransforms& operator=(const MipTransforms&) = delete;

    fftw_plan forward = nullptr;
    fftw_plan inverse = nullptr;
};

const MipTransforms& mipTransforms()
{
    static const MipTransforms transforms;
    return transforms;
}
} // namespace

void generateMipLevels(WavetableFrame& frame, const std::vector<float>& samples)
{
    const auto& transforms = mipTransforms();
    auto signal = fftwArray(fftw_alloc_real(kFrameSize));
    auto spectrum = fftwArray(fftw_alloc_complex(kHalfFrame + 1));
    auto work = fftwArray(fftw_alloc_complex(kHalfFrame + 1));
    const size_t used = std::min<size_t>(samples.size(), kFrameSize);
    for (size_t i = 0; i < static_cast<size_t>(kFrameSize); ++i)
        signal[i] = i < used ? static_cast<double>(samples[i]) : 0.0;
    fftw_execute_dft_r2c(transforms.forward, signal.get(), spectrum.get());

    frame.mipLevels.resize(WavetableFrame::kNumMipLevels);
    constexpr double kScale = 1.0 / kFrameSize;
    for (int level = 0; level < WavetableFrame::kNumMipLevels; ++level)
    {
        // Levels 10 and 11 both keep the fundamental; the DC bin stays everywhere.
        const int kept = level == 0 ? kHalfFrame : std::max(1, kHalfFrame >> level);
        for (int bin = 0; bin <= kHalfFrame; ++bin)
        {
            const bool keep = bin <= kept;
            work[bin][0] = keep ? spectrum[bin][0] : 0.0;
            work[bin][1] = keep ? spectrum[bin][1] : 0.0;
        }
        fftw_execute_dft_c2r(transforms.inverse, work.get(), signal.get());
        auto& out = frame.mipLevels[static_cast<size_t>(level)];
        out.resize(kFrameSize);
        for (size_t i = 0; i < static_cast<size_t>(kFrameSize); ++i)
            out[i] = static_cast<float>(signal[i] * kScale);
    }
}

namespace
{
// The framework's own float transform (this build leaves JUCE's FFT on its
// built-in engine), exactly as the tables were first built. The programs
// that play the "Digital" table magnify last-bit changes of its steps some
// thousandfold ("Circuit Bent" moves 71 dB below its signal for changes of
// 1e-7), so that table keeps these levels bit for bit.
void generateMipLevelsAsFirstBuilt(WavetableFrame& frame, const std::vector<float>& samples)
{
    constexpr int kOrder = 11;
    // One per thread: the framework's transform serialises its callers.
    thread_local const juce::dsp::FFT fft(kOrder);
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
            const int c = kHalfFrame >> level;
            const int firstCleared = c >= 1 ? c + 1 : 2;
            for (int bin = firstCleared; bin <= kHalfFrame; ++bin)
            {
                work[static_cast<size_t>(2 * bin)] = 0.0f;
                work[static_cast<size_t>(2 * bin + 1)] = 0.0f;
            }
        }
        fft.performRealOnlyInverseTransform(work.data());
        frame.mipLevels[static_cast<size_t>(level)].assign(work.begin(), work.begin() + kFrameSize);
    }
}
} // namespace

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

namespace
{
constexpr size_t kNumBuiltInTables = 9;
constexpr size_t kDigitalTable = 7;
constexpr int kMaxBuildThreads = 16;

std::vector<float> builtInFrame(size_t index, int j, BasicAnalogCaptures& basicCaptures)
{
    switch (index)
    {
        case 0: return basicAnalogFrame(j, basicCaptures);
        case 1: return harmonicsSweepFrame(j);
        case 2: return captureVAShape(SubShape::square, 0.5f - 0.45f * static_cast<float>(j) / 63.0f);
        case 3: return formantFrame(j);
        case 4: return fmMetallicFrame(j);
        case 5: return noiseFilteredFrame(j);
        case 6: return wavefoldedFrame(j);
        case 7: return digitalFrame(j);
        default: return shapeMorphFrame(j);
    }
}

void buildBuiltInFrame(size_t index, int j, Wavetable& table, BasicAnalogCaptures& basicCaptures)
{
    auto& frame = table.frames[static_cast<size_t>(j)];
    const auto samples = builtInFrame(index, j, basicCaptures);
    if (index == kDigitalTable)
        generateMipLevelsAsFirstBuilt(frame, samples);
    else
        generateMipLevels(frame, samples);
}

void nameBuiltInTable(size_t index, Wavetable& table)
{
    table.name = osmerin::wavetables::kBuiltInTableNames[std::min(index, kNumBuiltInTables - 1)];
    table.frameSize = kFrameSize;
    table.frames.resize(kFramesPerTable);
}

// The order in which the frames are handed out: one "PWM" frame first, so
// that the MinBLEP table its capture needs is built while the other threads
// take the dearest frames ("Shape Morph", then "Digital"); then the rest,
// table by table. A frame's content never depends on this order or on the
// thread.
std::array<std::pair<size_t, int>, kNumBuiltInTables * kFramesPerTable> frameOrder()
{
    constexpr size_t kPwmTable = 2;
    constexpr size_t kShapeMorphTable = 8;
    std::array<std::pair<size_t, int>, kNumBuiltInTables * kFramesPerTable> order {};
    size_t k = 0;
    order[k++] = { kPwmTable, 0 };
    for (size_t t : { kShapeMorphTable, kDigitalTable })
        for (int j = 0; j < kFramesPerTable; ++j)
            order[k++] = { t, j };
    for (size_t t = 0; t < kShapeMorphTable; ++t)
        if (t != kDigitalTable)
            for (int j = t == kPwmTable ? 1 : 0; j < kFramesPerTable; ++j)
                order[k++] = { t, j };
    return order;
}
} // namespace

std::vector<float> builtInFrameSamples(size_t index, int frame)
{
    BasicAnalogCaptures basicCaptures;
    return builtInFrame(index, frame, basicCaptures);
}

void buildBuiltInTable(size_t index, Wavetable& table)
{
    BasicAnalogCaptures basicCaptures;
    nameBuiltInTable(index, table);
    for (int j = 0; j < kFramesPerTable; ++j)
        buildBuiltInFrame(index, j, table, basicCaptures);
}

void buildBuiltInTables(std::array<Wavetable, 9>& tables, int threadCount)
{
    for (size_t t = 0; t < tables.size(); ++t)
        nameBuiltInTable(t, tables[t]);
    (void) mipTransforms(); // planned here, before any worker runs a transform

    static const auto order = frameOrder();
    BasicAnalogCaptures basicCaptures;
    std::atomic<size_t> nextFrame { 0 };
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto buildFrames = [&] {
        try
        {
            for (size_t k; (k = nextFrame.fetch_add(1, std::memory_order_relaxed)) < order.size();)
            {
                const auto [t, j] = order[k];
                buildBuiltInFrame(t, j, tables[t], basicCaptures);
            }
        }
        catch (...)
        {
            nextFrame.store(order.size(), std::memory_order_relaxed);
            const std::lock_guard<std::mutex> lock(failureMutex);
            if (failure == nullptr)
                failure = std::current_exception();
        }
    };

    const int threads = std::clamp(threadCount > 0 ? threadCount : VoiceWorkerPool::availableCpus(), 1, kMaxBuildThreads);
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads - 1));
    for (int w = 1; w < threads; ++w)
    {
        try
        {
            workers.emplace_back(buildFrames);
        }
        catch (const std::system_error&)
        {
            break; // the threads already made, and this one, build the rest
        }
    }
    buildFrames();
    for (auto& worker : workers)
        worker.join();
    if (failure != nullptr)
        std::rethrow_exception(failure);
}

void generateBuiltInWavetables(double)
{
    std::call_once(tablesOnceFlag, [] {
        buildBuiltInTables(builtInTables);
        for (auto& slot : userTableSlots)
            slot.store(nullptr, std::memory_order_release);
        tablesReady.store(true, std::memory_order_release);
    });
}
