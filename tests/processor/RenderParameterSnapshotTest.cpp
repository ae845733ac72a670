/*
 * Tests the table that mirrors a parameter tree for the audio thread, with a four-parameter
 * processor in place of the full one. The snapshot listens to the tree: a change report brings an
 * index and a normalised value, which is converted to natural units, stored as pending and, unless
 * the table is frozen, as live, and stamped from one shared counter. Indices follow the order in
 * makeLayout: gain 0, mode 1, on 2, count 3. Each test declares the processor before the snapshot,
 * so the tree outlives its listener.
 */
#include "processor/PluginProcessor.h"
#include "processor/RenderParameterSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// A small processor with one parameter of each class, so the snapshot can be
// tested apart from the full catalogue.
class SmallProcessor : public juce::AudioProcessor
{
public:
    SmallProcessor() : tree(*this, nullptr, "PARAMETERS", makeLayout()) {}

    static juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
    {
        // The tests address these parameters by number and check their count, so reordering or
        // adding one means updating the expected indices and totals.
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "gain", 1 }, "Gain",
                                                               juce::NormalisableRange<float>(-60.0f, 6.0f, 0.5f), -6.0f));
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "mode", 1 }, "Mode",
                                                                juce::StringArray { "A", "B", "C", "D" }, 1));
        layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID { "on", 1 }, "On", true));
        layout.add(std::make_unique<juce::AudioParameterInt>(juce::ParameterID { "count", 1 }, "Count", 1, 12, 6));
        return layout;
    }

    const juce::String getName() const override { return "small"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};

// Takes the route of a host edit: the parameter in the tree changes and its listeners, the
// snapshot among them, are told.
void setNatural(juce::AudioProcessorValueTreeState& tree, const char* id, float value)
{
    auto* p = tree.getParameter(id);
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

// Calls the listener directly, so the tree keeps its own value and an index with no parameter
// behind it can be tried.
void report(RenderParameterSnapshot& snapshot, int index, float normalised)
{
    snapshot.parameterValueChanged(index, normalised);
}
} // namespace

TEST(RenderParameterSnapshot, BindsEveryParameterAtItsDefault)
{
    SmallProcessor processor;
    RenderParameterSnapshot snapshot(processor.tree);

    EXPECT_EQ(snapshot.parameterCount, 4);
    // The table has 401 places whatever the tree holds, so 397 of them have no parameter here.
    EXPECT_EQ(snapshot.unboundCount, 401 - 4);
    EXPECT_EQ(snapshot.duplicateCount, 0);
    EXPECT_FLOAT_EQ(snapshot.liveValues[0].load(), -6.0f);
    EXPECT_FLOAT_EQ(snapshot.liveValues[1].load(), 1.0f);
    EXPECT_FLOAT_EQ(snapshot.liveValues[2].load(), 1.0f);
    EXPECT_FLOAT_EQ(snapshot.liveValues[3].load(), 6.0f);
    for (int k = 0; k < 401; ++k)
    {
        // Filling in the defaults does not count as an edit, so the stamps start at 0. Places
        // without a parameter must agree between the two arrays as well.
        EXPECT_EQ(snapshot.stamps[k].load(), 0u) << "index " << k;
        EXPECT_EQ(snapshot.pendingValues[k].load(), snapshot.liveValues[k].load()) << "index " << k;
    }
    for (auto& slot : snapshot.slots)
    {
        EXPECT_EQ(slot.state.load(), HandoverSlot::kFree);
        EXPECT_EQ(slot.targetChain, -1);
        EXPECT_EQ(slot.gain, 1.0f);
    }
    EXPECT_EQ(snapshot.publishedSlot.load(), -1);
}

TEST(RenderParameterSnapshot, ReportsStoreNaturalUnitsWithGrowingStamps)
{
    SmallProcessor processor;
    RenderParameterSnapshot snapshot(processor.tree);

    // Third label of the choice is stored as its index, not the normalised value.
    setNatural(processor.tree, "mode", 2.0f);
    EXPECT_EQ(snapshot.liveValues[1].load(), 2.0f);
    EXPECT_EQ(snapshot.stamps[1].load(), 1u);

    // The float snaps to its interval.
    report(snapshot, 0, processor.tree.getParameter("gain")->convertTo0to1(-12.3f));
    // -12.3 lies 47.7 above the range start of -60. The nearest multiple of 0.5 is 47.5, which
    // gives -12.5.
    EXPECT_EQ(snapshot.liveValues[0].load(), -12.5f);
    // The counter is shared by all parameters, so the second report gets 2 although it is the
    // first for this index. Stamps therefore order edits across the whole table.
    EXPECT_EQ(snapshot.stamps[0].load(), 2u);

    setNatural(processor.tree, "count", 9.0f);
    EXPECT_EQ(snapshot.liveValues[3].load(), 9.0f);
    EXPECT_EQ(snapshot.stamps[3].load(), 3u);
}

TEST(RenderParameterSnapshot, IgnoresIndicesOutsideTheTable)
{
    SmallProcessor processor;
    RenderParameterSnapshot snapshot(processor.tree);
    // The last valid index is 400, so 401 is the first one past the table. A rejected report must
    // not use up a stamp either.
    for (int index : { 401, 1000, -1 })
    {
        report(snapshot, index, 0.5f);
        EXPECT_EQ(snapshot.changeCounter.load(), 0u) << "index " << index;
    }
    // A bound-less index inside the table is stamped but converts to 0.
    report(snapshot, 200, 0.5f);
    EXPECT_EQ(snapshot.pendingValues[200].load(), 0.0f);
    EXPECT_EQ(snapshot.stamps[200].load(), 1u);
}

TEST(RenderParameterSnapshot, FrozenReportsUpdatePendingOnly)
{
    SmallProcessor processor;
    RenderParameterSnapshot snapshot(processor.tree);

    // A frozen table still takes the stamp and the pending value, so the edit is not lost; only
    // the live value holds at -6.
    snapshot.frozen.store(true);
    setNatural(processor.tree, "gain", 0.0f);
    EXPECT_EQ(snapshot.liveValues[0].load(), -6.0f);
    EXPECT_EQ(snapshot.pendingValues[0].load(), 0.0f);
    EXPECT_EQ(snapshot.stamps[0].load(), 1u);

    snapshot.frozen.store(false);
    setNatural(processor.tree, "gain", 3.0f);
    // Once the freeze is lifted, the next report writes both values again.
    EXPECT_EQ(snapshot.liveValues[0].load(), 3.0f);
    EXPECT_EQ(snapshot.pendingValues[0].load(), 3.0f);
}

TEST(RenderParameterSnapshot, LookupIsExactAndCaseSensitive)
{
    SmallProcessor processor;
    RenderParameterSnapshot snapshot(processor.tree);
    // The pointer leads to the table entry itself and not to a copy, so later loads through it see
    // later edits.
    EXPECT_EQ(snapshot.getLiveValuePointer("gain"), &snapshot.liveValues[0]);
    EXPECT_EQ(snapshot.getLiveValuePointer("count"), &snapshot.liveValues[3]);
    EXPECT_EQ(snapshot.getLiveValuePointer("Gain"), nullptr);
    EXPECT_EQ(snapshot.getLiveValuePointer(""), nullptr);
    EXPECT_EQ(snapshot.getLiveValuePointer("gain "), nullptr);
}

TEST(RenderParameterSnapshot, DestroyedSnapshotHearsNothing)
{
    SmallProcessor processor;
    {
        // The inner scope ends the snapshot while the processor lives on. The edit that follows
        // only has to pass without a crash.
        RenderParameterSnapshot snapshot(processor.tree);
    }
    // Would touch freed memory if the listener were still registered.
    setNatural(processor.tree, "gain", 1.0f);
    SUCCEED();
}

TEST(RenderParameterSnapshot, ConcurrentEditsAreNeverLost)
{
    SmallProcessor processor;
    RenderParameterSnapshot snapshot(processor.tree);
    auto* gain = processor.tree.getParameter("gain");
    auto* count = processor.tree.getParameter("count");

    std::atomic<bool> stop { false };
    std::thread reader([&] {
        float sink = 0.0f;
        while (! stop.load())
            sink += snapshot.liveValues[0].load(std::memory_order_relaxed);
        (void) sink;
    });
    std::thread writerA([&] {
        for (int i = 0; i < 20000; ++i)
            gain->setValueNotifyingHost(static_cast<float>(i % 100) / 100.0f);
        // The loop ends on 0.99, which is not the normalised form of 2.0, so the check at the end
        // shows that this last write arrived.
        gain->setValueNotifyingHost(gain->convertTo0to1(2.0f));
    });
    std::thread writerB([&] {
        for (int i = 0; i < 20000; ++i)
            count->setValueNotifyingHost(static_cast<float>(i % 11) / 11.0f);
        count->setValueNotifyingHost(count->convertTo0to1(4.0f));
    });
    writerA.join();
    writerB.join();
    // The reader is stopped only after both writers have finished, so it can keep loading while
    // they edit.
    stop.store(true);
    reader.join();

    EXPECT_EQ(snapshot.liveValues[0].load(), 2.0f);
    EXPECT_EQ(snapshot.liveValues[3].load(), 4.0f);
    // Each writer sends 20000 reports and a final one, so the total is 2 * 20001 = 40002. Repeated
    // values count too; a lower total would mean that two reports shared one counter step.
    EXPECT_EQ(snapshot.changeCounter.load(), 40002u);
}
