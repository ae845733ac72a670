/*
 * Converts between XML text and binary state blocks, and moves state and parameter values in and
 * out of a processor. Wrapping and unwrapping share one layout: eight header bytes, the text and
 * one closing byte.
 */
#include "support/StateBlocks.h"

namespace osmerin::test
{

juce::MemoryBlock wrapStateText(const juce::String& xmlText)
{
    juce::MemoryBlock block;
    {
        // The inner scope matters: the stream's destructor trims the block to the bytes written,
        // before it is returned.
        juce::MemoryOutputStream out(block, false);
        out.writeInt(0x21324356);
        // The length counts UTF-8 bytes, not characters, so an accented letter may add two.
        out.writeInt(static_cast<int>(xmlText.getNumBytesAsUTF8()));
        out.write(xmlText.toRawUTF8(), xmlText.getNumBytesAsUTF8());
        out.writeByte(0);
    }
    return block;
}

juce::String unwrapStateText(const juce::MemoryBlock& block)
{
    // Nine bytes are the header and the closing zero with no text. The text length is taken from
    // the block's size, not from the stored field.
    if (block.getSize() < 9)
        return {};
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8,
                                  static_cast<int>(block.getSize()) - 9);
}

juce::MemoryBlock saveState(OsmerinProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

void restoreState(OsmerinProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

juce::String readTestData(const char* directory, const juce::String& fileName)
{
    return juce::File(directory).getChildFile(fileName).loadFileAsString();
}

float naturalValue(OsmerinProcessor& processor, const juce::String& id)
{
    const auto* raw = processor.parameters.getRawParameterValue(id);
    // NaN for an unknown identifier compares unequal to every number.
    return raw != nullptr ? raw->load() : std::numeric_limits<float>::quiet_NaN();
}

void setNaturalValue(OsmerinProcessor& processor, const juce::String& id, float value)
{
    if (auto* parameter = processor.parameters.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void randomiseParameters(OsmerinProcessor& processor, std::uint32_t seed)
{
    // The values are drawn in the processor's parameter order, so a seed repeats its result only
    // while that order stays the same.
    juce::Random random(static_cast<juce::int64>(seed));
    for (auto* entry : processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(entry))
            parameter->setValueNotifyingHost(random.nextFloat());
}

} // namespace osmerin::test
