#include "processor/RenderParameterSnapshot.h"

RenderParameterSnapshot::RenderParameterSnapshot(juce::AudioProcessorValueTreeState& tree)
    : parameters(tree)
{
    for (int k = 0; k < kNumParameters; ++k)
    {
        liveValues[k].store(0.0f, std::memory_order_relaxed);
        pendingValues[k].store(0.0f, std::memory_order_relaxed);
        stamps[k].store(0, std::memory_order_relaxed);
    }

    const auto& list = tree.processor.getParameters();
    parameterCount = list.size();

    bool seen[kNumParameters] {};
    for (auto* entry : list)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(entry);
        if (ranged == nullptr)
        {
            ++unboundCount;
            continue;
        }
        const auto index = static_cast<unsigned>(ranged->getParameterIndex());
        if (index >= static_cast<unsigned>(kNumParameters))
        {
            ++unboundCount;
            continue;
        }
        if (seen[index])
        {
            ++duplicateCount;
            continue;
        }
        seen[index] = true;
        parameterPointers[index] = ranged;

        if (auto* raw = tree.getRawParameterValue(ranged->getParameterID()))
        {
            rawValues[index] = raw;
            const float value = raw->load(std::memory_order_relaxed);
            liveValues[index].store(value, std::memory_order_relaxed);
            pendingValues[index].store(value, std::memory_order_relaxed);
            ranged->addListener(this);
        }
        else
        {
            ++unboundCount;
        }
    }

    for (bool s : seen)
        if (! s)
            ++unboundCount;
}

RenderParameterSnapshot::~RenderParameterSnapshot()
{
    for (auto* parameter : parameterPointers)
        if (parameter != nullptr)
            parameter->removeListener(this);
}

std::atomic<float>* RenderParameterSnapshot::getLiveValuePointer(const juce::String& identifier)
{
    auto* parameter = parameters.getParameter(identifier);
    if (parameter == nullptr)
        return nullptr;
    const int index = parameter->getParameterIndex();
    if (index < 0 || index >= kNumParameters)
        return nullptr;
    return &liveValues[index];
}

void RenderParameterSnapshot::parameterValueChanged(int parameterIndex, float newValue)
{
    const auto index = static_cast<unsigned>(parameterIndex);
    if (index >= static_cast<unsigned>(kNumParameters))
        return;

    auto* parameter = parameterPointers[index];
    const float x = parameter != nullptr ? parameter->convertFrom0to1(newValue) : 0.0f;

    // The pending value is written before the stamp (release), so a reader that
    // acquires the stamp sees a pending value at least as new.
    pendingValues[index].store(x, std::memory_order_relaxed);
    const auto stamp = changeCounter.fetch_add(1, std::memory_order_acq_rel) + 1;
    stamps[index].store(stamp, std::memory_order_release);
    // Pairs with the fence in the hand-over's merge, so the newest report wins
    // even when the merge runs at the same time.
    std::atomic_thread_fence(std::memory_order_seq_cst);

    if (! frozen.load(std::memory_order_acquire))
        liveValues[index].store(x, std::memory_order_relaxed);
}

void RenderParameterSnapshot::storeLive(int k, std::uint64_t stampSeen, float value) noexcept
{
    liveValues[k].store(value, std::memory_order_relaxed);
    // Pairs with the listener's fence: either the stamp re-read below sees a
    // concurrent edit, or that edit's own live store lands after ours.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (stamps[k].load(std::memory_order_acquire) != stampSeen)
        liveValues[k].store(pendingValues[k].load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void RenderParameterSnapshot::parameterGestureChanged(int, bool) {}
