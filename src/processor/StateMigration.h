#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>

// Reading, migrating and writing the plug-in state document.  Everything here
// runs on the message thread and treats the stored text as untrusted.
namespace osmerin::state
{

inline constexpr int kStateVersion = 12;
inline constexpr int kNumUserSlots = 24;

// A state number read as atoi reads it (blanks, sign, digits up to the first
// non-digit; 0 without digits), saturated to the int range instead of
// overflowing.
int parseStateInteger(const juce::String& text);

// A number text as the framework's own parser reads it, without ever handing
// it a text whose exponent could overflow that parser.  `risky` marks a text
// that must not reach the framework as it stands.
struct ParsedNumber
{
    double value = 0.0;
    bool risky = false;
};
ParsedNumber parseNumberText(const juce::String& text);

// The XML document of a state block, or null when the block fails the checks
// of the framework's own unwrapping, declares a DTD, or holds more markup
// than any state of this format can.
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes);

// Appends a PARAM child with this value (stored as a double) unless a child of
// any type already carries the identifier.
void addParamIfMissing(juce::ValueTree& tree, const juce::String& identifier, float value);

// The value of the first child carrying the identifier; 0 when there is none
// or it is not a finite number, limited to the float range.
float readParamValue(const juce::ValueTree& tree, const juce::String& identifier);

// The 1-based row of the modulation target with this parameter, 0 for none.
int modulationTargetNumber(const char* paramId);

// Brings a working tree of an older format up to date (parameters that the
// older format lacked, legacy routes, LFO divisions, voice ceiling).
void migrateTree(juce::ValueTree& tree, int version);

// Makes every value that a parameter will read from the tree safe: a
// non-finite value becomes the parameter's default, one beyond the float
// range or one the framework cannot parse safely the nearer range end.
void sanitiseParameterValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters);

// Gives every parameter that the tree does not mention a PARAM child with its
// current value, in ascending identifier order, so that the swap keeps the
// value instead of falling back to the default.
void keepUnmentionedParameters(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters);

// Migrations that act through the parameters, after the tree is swapped in.
void migrateParameters(juce::AudioProcessorValueTreeState& parameters, int version);

// Sets every parameter whose normalised value is not the one its own value
// gives to that one, telling the host.  The swap compares values in natural
// units, so a switch keeps whatever raw value a host set on the same side of
// 0.5, and the host would go on reading, automating and saving that.
void alignNormalisedValues(juce::AudioProcessorValueTreeState& parameters);

// Names of the tables in the user slots; empty entries are empty slots.
using UserSlotNames = std::array<std::optional<juce::String>, kNumUserSlots>;

// Appends the "UserWavetables" element with the folder and one "Slot" per
// filled user slot.
void appendUserWavetables(juce::XmlElement& root, const juce::File& folder, const UserSlotNames& names);

// The first child element of the document named "UserWavetables" in any case.
const juce::XmlElement* findUserWavetables(const juce::XmlElement& root);


} // namespace osmerin::state
