#include "processor/PluginProcessor.h"

#include "oscillators/UserWavetableLoader.h"
#include "processor/FactoryPresets.h"
#include "processor/StateMigration.h"
#include "processor/UserTableSlotNames.h"

#include <thread>

// Saving, restoring and migrating the plug-in state.

namespace
{
// Publishes the pending value of every parameter as its live value, with the
// same stamp re-check as the hand-over's merge so that an edit racing with
// the copy is not overwritten by an older value.
void publishPendingValues(RenderParameterSnapshot& snapshot)
{
    for (int k = 0; k < RenderParameterSnapshot::kNumParameters; ++k)
    {
        const auto s = snapshot.stamps[k].load(std::memory_order_acquire);
        snapshot.storeLive(k, s, snapshot.pendingValues[k].load(std::memory_order_relaxed));
    }
}

// A restored program replaces a program change that waits for the audio
// thread; otherwise that change would bring its own gain in at the next
// block.  A ready slot is withdrawn by compare-and-swap, so the audio thread
// either takes it first or never; a slot it has taken is waited for, since
// it stores its gain before it frees the slot.
void dropWaitingProgramChange(OsmerinProcessor& processor)
{
    auto& snapshot = processor.snapshot;
    bool dropped = false;
    for (int s = 0; s < RenderParameterSnapshot::kNumSlots; ++s)
    {
        auto& slot = snapshot.slots[s];
        int expected = HandoverSlot::kReady;
        if (slot.state.compare_exchange_strong(expected, HandoverSlot::kFree, std::memory_order_acq_rel))
        {
            const int target = slot.targetChain;
            if (target == 0 || target == 1)
            {
                int ready = OsmerinProcessor::kChainReady;
                processor.chainState[target].compare_exchange_strong(ready, OsmerinProcessor::kChainIdle,
                                                                     std::memory_order_acq_rel);
            }
            int published = s;
            snapshot.publishedSlot.compare_exchange_strong(published, -1, std::memory_order_acq_rel);
            dropped = true;
            continue;
        }
        while (slot.state.load(std::memory_order_acquire) == HandoverSlot::kTaken)
            std::this_thread::yield();
    }

    // The withdrawn change set its parameters while the snapshot was frozen,
    // so their live values still hold the previous program.
    if (dropped)
        publishPendingValues(snapshot);
}

void deleteTextContent(juce::XmlElement& element)
{
    element.deleteAllTextElements();
    for (auto* child : element.getChildIterator())
        deleteTextContent(*child);
}

} // namespace

void OsmerinProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto xml = parameters.copyState().createXml();
    if (xml == nullptr)
        return;

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (child->getTagName().equalsIgnoreCase("UserWavetables"))
            xml->removeChildElement(child, true);
        child = next;
    }

    xml->setAttribute("osmerinStateVersion", juce::String(osmerin::state::kStateVersion));
    xml->setAttribute("currentPreset", currentProgram);
    osmerin::state::appendUserWavetables(*xml, userWavetableDirectory, userTableSlotNames());

    copyXmlToBinary(*xml, destData);
}

void OsmerinProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    using namespace osmerin::state;

    auto xml = parseStateBlock(data, sizeInBytes);
    const auto treeType = parameters.state.getType().toString();
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase(treeType))
        return;

    auto readInteger = [&xml](const char* name) {
        return xml->hasAttribute(name) ? parseStateInteger(xml->getStringAttribute(name)) : 0;
    };
    const int version = readInteger("osmerinStateVersion");
    const int program = readInteger("currentPreset");
    const bool programValid = program >= 0 && program < osmerin::production::kNumPresets;

    if (programValid)
        dropWaitingProgramChange(*this);

    // The tree keeps the processor's own type whatever case the state used,
    // and text content, which a value tree cannot hold, is left out.
    xml->setTagName(treeType);
    deleteTextContent(*xml);

    auto tree = juce::ValueTree::fromXml(*xml);
    migrateTree(tree, version);
    sanitiseParameterValues(tree, parameters);
    keepUnmentionedParameters(tree, parameters);
    parameters.replaceState(tree);
    migrateParameters(parameters, version);
    alignNormalisedValues(parameters);

    if (programValid)
    {
        currentProgram = program;
        const float gain = osmerin::production::programGainFromDb(
            osmerin::production::kPresets[static_cast<size_t>(program)].outputGainDb);
        engine.programGain.store(gain, std::memory_order_relaxed);
    }

    const auto* wavetables = findUserWavetables(*xml);
    if (wavetables == nullptr)
        return;
    if (const auto folder = UserWavetableLoader::folderFromStateText(wavetables->getStringAttribute("directory"));
        folder != juce::File())
        userWavetableDirectory = folder;
    // The loader creates no folder but its own default, so a folder named by
    // a state is only ever scanned.
    scanAndLoadUserWavetables();
}
