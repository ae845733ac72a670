/*
 * Turns a saved state block into a complete parameter tree and brings states of older format
 * versions up to date. A restore calls the functions in a fixed order: parseStateBlock decodes the
 * text, migrateTree adds what the version lacked, sanitiseParameterValues replaces unusable
 * numbers and keepUnmentionedParameters fills the remaining gaps. The caller then swaps the tree
 * in. Only afterwards do migrateParameters and alignNormalisedValues run, because they write to
 * the parameters themselves and the swap would undo their work. The user wavetable list travels
 * beside the parameters in the same XML.
 */
#include "processor/StateMigration.h"

#include "engine/ModulationTargets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

namespace osmerin::state
{

namespace
{
// Property names of a parameter's child in the tree: a PARAM with id "voices" and value 8, for
// instance.
const juce::Identifier kIdKey { "id" };
const juce::Identifier kValueKey { "value" };

// A state of this format holds about 430 elements.  The framework's parser and
// the value tree recurse once per nesting level, so a block with far more
// markup could exhaust the stack; it is not a state of this program.
constexpr int kMaxMarkupCharacters = 4096;

// Exponent and integer-part lengths beyond which the framework's parser
// overflows an int; such a number is either zero or far outside any range.
constexpr int kMaxExponentDigits = 5;
constexpr int kMaxIntegerDigits = 400;

// The value is in natural units, not normalised 0..1, because it goes into the tree as it stands:
// 375 for fxDelayTimeMs.
struct AddedParam
{
    const char* id;
    float value;
};

// Effect parameters that older formats lacked, at their defaults, in creation
// order.  Each list is added for states up to its last version.
constexpr AddedParam kDelayReverbParams[] {
    { "fxDelayBypass", 1.0f },  { "fxDelayMix", 0.25f },      { "fxDelayMode", 0.0f },
    { "fxDelayTimeMs", 375.0f }, { "fxDelayDivision", 5.0f }, { "fxDelayFeedback", 0.35f },
    { "fxReverbBypass", 1.0f }, { "fxReverbMix", 0.18f },     { "fxReverbDecay", 2.077f },
    { "fxReverbTone", 0.0f },
};

// Added up to version 4. A version 5 state that lacks one of these is not given the value here;
// keepUnmentionedParameters fills in the current one instead.
constexpr AddedParam kTubeTapeParams[] {
    { "fxTubeDriveBypass", 1.0f }, { "fxTubeDrive", 0.45f },      { "fxTubeMix", 0.15f },
    { "fxTapeBypass", 1.0f },      { "fxTapeDrive", 0.5f },       { "fxTapeMix", 0.25f },
    { "fxTapeHFLoss", 0.4f },      { "fxDelayCompandAmount", 0.0f }, { "fxDelayBBDDrive", 0.0f },
    { "fxDelayClockNoise", 0.0f }, { "fxReverbDiffusion", 0.0f }, { "fxReverbMod", 0.0f },
    { "fxReverbDrive", 0.0f },
};

constexpr AddedParam kDelayVoicingParams[] {
    { "fxDelayModRate", 0.0f },     { "fxDelayModDepth", 0.0f },      { "fxDelayFeedbackTone", 1.0f },
    { "fxDelayOscillate", 0.0f },   { "fxDelayOscillateGain", 0.85f }, { "fxDelayHeadMode", 0.0f },
    { "fxDelayTap1Level", 0.0f },   { "fxDelayTap2Level", 0.0f },     { "fxDelayDucking", 0.0f },
    { "fxDelayStereoOffset", 0.0f },
};

constexpr AddedParam kAmpTapeDetailParams[] {
    { "fxTubeStages", 0.0f },     { "fxTubeSag", 0.0f },          { "fxTubeType", 0.0f },
    { "fxToneStackBypass", 1.0f }, { "fxToneStackStyle", 0.0f },   { "fxToneStackBass", 0.5f },
    { "fxToneStackMid", 0.5f },   { "fxToneStackTreble", 0.5f },  { "fxCabBypass", 1.0f },
    { "fxCabStyle", 0.0f },       { "fxTapeWowDepth", 0.0f },     { "fxTapeWowRate", 0.25f },
    { "fxTapeFlutterDepth", 0.0f }, { "fxTapeFlutterRate", 0.3f }, { "fxTapeHeadBump", 0.0f },
    { "fxTapeSpeed", 1.0f },      { "fxTapeHiss", 0.0f },         { "fxTapeBias", 0.0f },
    { "fxTapeFormulation", 1.0f },
};

// lastVersion is inclusive: the newest version that still gets the list. The count is stored
// because the pointer no longer knows the array's length.
struct AddedParamStep
{
    int lastVersion;
    const AddedParam* params;
    int count;
};

// Taking the array by reference lets the compiler deduce N, so the count follows the list when
// entries are added; kDelayReverbParams gives 10.
template <size_t N>
constexpr AddedParamStep step(int lastVersion, const AddedParam (&params)[N])
{
    return { lastVersion, params, static_cast<int>(N) };
}

// The steps add up: a state of version 3 or below gets all four lists, version 5 only the last
// two, and version 8 none.
constexpr AddedParamStep kEffectSteps[] {
    step(3, kDelayReverbParams),
    step(4, kTubeTapeParams),
    step(6, kDelayVoicingParams),
    step(7, kAmpTapeDetailParams),
};

// Each limit is inclusive and compared with <=. A state without a readable version counts as
// version 0 and so passes through every migration.
constexpr int kLastVersionWithoutRoutes = 9;
constexpr int kLastVersionWithLfoModeSync = 10;
constexpr int kLastVersionWithoutVoiceCeiling = 11;
constexpr int kLastVersionWithoutPhaseReset = 1;

constexpr int kNumRoutes = 24;
constexpr int kNumLfos = 8;
constexpr float kQuarterNoteDivision = 7.0f;
constexpr float kLegacyVoiceCeiling = 8.0f;
constexpr float kRetiredLfoModeSync = 2.0f;

// Source and target are numbers, not indices into a table; a target of 0 is what
// modulationTargetNumber returns for an unknown name.
struct LegacyRoute
{
    int source;
    int target;
    float depth;
};

// The routing that states from before the matrix implied: two envelopes whose
// depths lived in retired parameters and four LFO routes.
std::array<LegacyRoute, kNumRoutes> legacyRoutes(float env2FilterDepth, float env3FolderDepth)
{
    // The empty braces zero all 24 entries, so routes 6 to 23 reach the tree as explicit zeros in
    // slots 7 to 24.
    std::array<LegacyRoute, kNumRoutes> routes {};
    // Index 0 becomes matSlot1, since migrateTree numbers the slots from 1.
    routes[0] = { 2, modulationTargetNumber("fltACutoff"), env2FilterDepth };
    routes[1] = { 3, modulationTargetNumber("wfADrive"), env3FolderDepth };
    routes[2] = { 5, modulationTargetNumber("fltACutoff"), 1.0f };
    routes[3] = { 6, modulationTargetNumber("fltBCutoff"), 1.0f };
    routes[4] = { 7, modulationTargetNumber("wfADrive"), 0.5f };
    routes[5] = { 8, modulationTargetNumber("wfBDrive"), 0.5f };
    return routes;
}

bool isAsciiSpace(juce::juce_wchar c)
{
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed;
    // Unicode spaces are not counted.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// n counts from 1, so lfoId(3, "Mode") gives "lfo3Mode".
juce::String lfoId(int n, const char* suffix)
{
    return "lfo" + juce::String(n) + suffix;
}

// Takes a natural value and normalises it. Notifying the host also calls the parameter's
// listeners, so the render snapshot follows. An unknown identifier is ignored.
void setParameter(juce::AudioProcessorValueTreeState& parameters, const juce::String& id, float value)
{
    if (auto* parameter = parameters.getParameter(id))
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// The text with every byte sequence that is not well-formed UTF-8 replaced by
// U+FFFD.  The framework sizes a string by decoding it but copies its bytes
// as they are, so a malformed sequence would overrun the copy.
std::string wellFormedUtf8(const char* text, const char* end)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    // Only a starting size: each rejected byte grows to three, so the result can be longer than
    // the input.
    out.reserve(static_cast<size_t>(end - text));
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* e = reinterpret_cast<const unsigned char*>(end);
    while (p < e)
    {
        const unsigned c = *p;
        int extra = 0;
        std::uint32_t lowest = 0;
        if (c < 0x80)
        {
            out.push_back(static_cast<char>(c));
            ++p;
            continue;
        }
        // C0 and C1 could only start overlong forms, and bytes above F4 would pass U+10FFFF, so
        // they keep extra at 0 and are rejected. lowest is the smallest code point that needs this
        // length.
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, lowest = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, lowest = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, lowest = 0x10000;

        // The last continuation byte is p[extra], so more than extra bytes must remain; a sequence
        // cut off by the end is invalid and is not read past it.
        bool valid = extra > 0 && e - p > extra;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
        // bytes. E2 82 AC starts as 2, becomes 0x82 and ends as 0x20AC.
        std::uint32_t code = c & (0x3Fu >> extra);
        for (int i = 1; valid && i <= extra; ++i)
        {
            valid = (p[i] & 0xC0) == 0x80;
            code = (code << 6) | (p[i] & 0x3Fu);
        }
        // Rejects overlong forms, surrogates and codes past the Unicode limit: E0 80 80 decodes to
        // 0, below 0x800, and ED A0 80 decodes to 0xD800.
        valid = valid && code >= lowest && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (valid)
        {
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(extra + 1));
            p += extra + 1;
        }
        else
        {
            out.append(kReplacement);
            // Steps over one byte only, so a good character after a bad lead survives: C3 41
            // becomes U+FFFD followed by "A".
            ++p;
        }
    }
    return out;
}

// Converting a double outside float's range is undefined, so it is clamped first: 1e300 becomes
// the largest float. NaN would pass through the clamp, so the caller must rule it out.
float limitToFloat(double value)
{
    constexpr double kMax = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -kMax, kMax));
}
} // namespace

// Reads leading spaces, one sign and digits, and stops at the first other character: "12abc" gives
// 12, and text without digits gives 0. Values out of range saturate instead of wrapping.
int parseStateInteger(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (isAsciiSpace(*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    // Accumulated as a magnitude up to one past INT_MAX, so INT_MIN fits.
    constexpr std::int64_t kLimit = static_cast<std::int64_t>(std::numeric_limits<int>::max()) + 1;
    std::int64_t magnitude = 0;
    // Limiting at every digit keeps the magnitude at 2147483648 or less, so the next
    // multiplication by ten fits easily in 64 bits however long the text is.
    for (; *p >= '0' && *p <= '9'; ++p)
        magnitude = std::min<std::int64_t>(magnitude * 10 + (*p - '0'), kLimit);

    if (negative)
        return static_cast<int>(-magnitude);
    // A positive value stops one lower than a negative one, at 2147483647.
    return static_cast<int>(std::min<std::int64_t>(magnitude, kLimit - 1));
}

// The second field of the result is true when the value was settled here because the framework's
// reader could not be given the text.
ParsedNumber parseNumberText(const juce::String& text)
{
    // Walks the grammar of the framework's reader far enough to see how long
    // the integer part and the exponent are.
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    // Texts that may spell NaN or infinity hold no digits to measure, so they go straight to the
    // framework's reader.
    const auto c0 = *p;
    if (c0 == 'n' || c0 == 'N' || c0 == 'i' || c0 == 'I')
        return { text.getDoubleValue(), false };

    bool anyDigit = false, nonZero = false, decimalPoint = false;
    int integerDigits = 0;
    for (;; ++p)
    {
        const auto c = *p;
        if (c >= '0' && c <= '9')
        {
            anyDigit = true;
            nonZero = nonZero || c != '0';
            // Leading zeros and digits after the point do not count: "000.5" has no integer digits
            // and "0012.5" has two.
            if (! decimalPoint && nonZero)
                ++integerDigits;
        }
        else if (c == '.' && ! decimalPoint)
        {
            decimalPoint = true;
        }
        else
        {
            break;
        }
    }

    int exponentDigits = 0;
    bool negativeExponent = false;
    if (anyDigit && (*p == 'e' || *p == 'E'))
    {
        ++p;
        if (*p == '-' || *p == '+')
        {
            negativeExponent = *p == '-';
            ++p;
        }
        bool significant = false;
        for (; *p >= '0' && *p <= '9'; ++p)
        {
            // Leading zeros are skipped here too, so "1e0005" has one exponent digit.
            significant = significant || *p != '0';
            if (significant)
                ++exponentDigits;
        }
    }

    const double sign = negative ? -1.0 : 1.0;
    if (integerDigits > kMaxIntegerDigits)
        return { sign * std::numeric_limits<double>::infinity(), true };
    if (exponentDigits > kMaxExponentDigits)
    {
        // "1e999999" has six exponent digits and becomes infinity, which sanitiseParameterValues
        // turns into the default. "1e-999999" and "0e999999" become zero, which it clamps to the
        // range.
        const bool huge = nonZero && ! negativeExponent;
        return { huge ? sign * std::numeric_limits<double>::infinity() : sign * 0.0, true };
    }
    return { text.getDoubleValue(), false };
}

// The block holds a four-byte marker, a four-byte length and then the text, both numbers
// little-endian. A null result means rejection, and the caller then leaves the current state as it
// is.
std::unique_ptr<juce::XmlElement> parseStateBlock(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 kMagic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != kMagic)
        return {};
    // Read as signed, so a stored length of 2^31 or more turns negative and is rejected by the
    // next check.
    const auto length = static_cast<std::int32_t>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (length <= 0)
        return {};

    // The text ends at its first zero byte; it is decoded from a well-formed,
    // terminated copy, never from the block itself.
    const auto available = std::min(static_cast<size_t>(length), static_cast<size_t>(sizeInBytes) - 8);
    const char* text = bytes + 8;
    const char* end = std::find(text, text + available, '\0');
    // Counted before anything is parsed, since the parser's own recursion is what has to be
    // limited. An element with a separate closing tag counts twice.
    if (std::count(text, end, '<') > kMaxMarkupCharacters)
        return {};
    const auto xmlText = juce::String::fromUTF8(wellFormedUtf8(text, end).c_str());

    // The framework expands DTD entities recursively without a bound; no
    // state of this program declares one.
    if (xmlText.containsIgnoreCase("<!DOCTYPE"))
        return {};

    return juce::parseXML(xmlText);
}

// A value the state already holds wins, so an old state that does name the parameter keeps its
// setting.
void addParamIfMissing(juce::ValueTree& tree, const juce::String& identifier, float value)
{
    for (const auto& child : tree)
        if (child.getProperty(kIdKey).toString() == identifier)
            return;

    juce::ValueTree param("PARAM");
    param.setProperty(kIdKey, identifier, nullptr);
    param.setProperty(kValueKey, static_cast<double>(value), nullptr);
    tree.appendChild(param, nullptr);
}

// The first child with this identifier decides. A missing parameter, a missing value and a number
// that is not finite all read as 0.
float readParamValue(const juce::ValueTree& tree, const juce::String& identifier)
{
    for (const auto& child : tree)
    {
        if (child.getProperty(kIdKey).toString() != identifier)
            continue;
        const auto& value = child.getProperty(kValueKey);
        // Values that came from XML are strings, while those added by addParamIfMissing are
        // doubles, so both kinds occur in one tree.
        const double x = value.isString() ? parseNumberText(value.toString()).value : static_cast<double>(value);
        return std::isfinite(x) ? limitToFloat(x) : 0.0f;
    }
    return 0.0f;
}

// Numbers are positions in kTargets counted from 1, which leaves 0 for "not found". Reordering
// that table would change the numbers the old routes are given.
int modulationTargetNumber(const char* paramId)
{
    const juce::String id(paramId);
    for (size_t t = 0; t < osmerin::modmatrix::kTargets.size(); ++t)
        if (id == osmerin::modmatrix::kTargets[t].paramId)
            return static_cast<int>(t) + 1;
    return 0;
}

// Only adds children and never changes one. It must run before keepUnmentionedParameters, which
// would otherwise fill the gaps with the current values instead of the old format's.
void migrateTree(juce::ValueTree& tree, int version)
{
    for (const auto& s : kEffectSteps)
        if (version <= s.lastVersion)
            for (int i = 0; i < s.count; ++i)
                addParamIfMissing(tree, s.params[i].id, s.params[i].value);

    if (version <= kLastVersionWithoutRoutes)
    {
        // Both depths are read from the tree because their parameters are retired; a state without
        // them gives routes 1 and 2 a depth of 0.
        const auto routes = legacyRoutes(readParamValue(tree, "env2FltDepth"), readParamValue(tree, "env3WFDepth"));
        for (int n = 1; n <= kNumRoutes; ++n)
        {
            const auto& route = routes[static_cast<size_t>(n - 1)];
            const juce::String prefix = "matSlot" + juce::String(n);
            addParamIfMissing(tree, prefix + "Src", static_cast<float>(route.source));
            addParamIfMissing(tree, prefix + "Tgt", static_cast<float>(route.target));
            addParamIfMissing(tree, prefix + "Dpt", route.depth);
        }
    }

    if (version <= kLastVersionWithLfoModeSync)
        for (int n = 1; n <= kNumLfos; ++n)
            addParamIfMissing(tree, lfoId(n, "Division"), kQuarterNoteDivision);

    if (version <= kLastVersionWithoutVoiceCeiling)
        addParamIfMissing(tree, "voices", kLegacyVoiceCeiling);
}

void sanitiseParameterValues(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    // The framework hands a child's value to its parameter as it stands, and
    // the parameter's range clamp lets NaN through; so every child that names
    // a parameter is checked, whatever its type, duplicates included.
    for (auto child : tree)
    {
        // The loop's child is a handle that shares its node with the tree, so setting a property
        // on this copy changes the tree itself.
        auto* parameter = parameters.getParameter(child.getProperty(kIdKey).toString());
        if (parameter == nullptr)
            continue;
        const auto* value = child.getPropertyPointer(kValueKey);
        if (value == nullptr)
            continue;

        const auto number = value->isString() ? parseNumberText(value->toString())
                                              : ParsedNumber { static_cast<double>(*value), false };
        const auto& range = parameter->getNormalisableRange();
        // Tested first so that the clamp below never sees NaN. A finite number that is merely out
        // of range, such as 50 for a range of 0 to 1, stays as it is for the parameter's own
        // clamp.
        if (! std::isfinite(number.value))
            child.setProperty(kValueKey, static_cast<double>(parameter->convertFrom0to1(parameter->getDefaultValue())),
                              nullptr);
        else if (number.risky || std::abs(number.value) > std::numeric_limits<float>::max())
            child.setProperty(kValueKey, std::clamp(number.value, static_cast<double>(range.start),
                                                    static_cast<double>(range.end)),
                              nullptr);
    }
}

// Gives each parameter the state does not name a child with its current value, so the swap leaves
// it where it is. A child counts as a mention even if it has no value.
void keepUnmentionedParameters(juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    std::set<juce::String> mentioned;
    for (const auto& child : tree)
        mentioned.insert(child.getProperty(kIdKey).toString());

    juce::StringArray missing;
    for (auto* entry : parameters.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(entry))
            if (mentioned.count(parameter->getParameterID()) == 0)
                missing.add(parameter->getParameterID());
    // Sorted by identifier, so the order of the added children does not depend on the order in
    // which the processor lists its parameters.
    missing.sort(false);

    for (const auto& id : missing)
        if (const auto* raw = parameters.getRawParameterValue(id))
        {
            juce::ValueTree param("PARAM");
            param.setProperty(kIdKey, id, nullptr);
            param.setProperty(kValueKey, static_cast<double>(raw->load()), nullptr);
            tree.appendChild(param, nullptr);
        }
}

// Must run after the swap, because it reads the restored values and overwrites them. Unlike
// migrateTree, it applies its values even where the state held its own.
void migrateParameters(juce::AudioProcessorValueTreeState& parameters, int version)
{
    if (version <= kLastVersionWithoutPhaseReset)
    {
        for (int n = 1; n <= 3; ++n)
            setParameter(parameters, "osc" + juce::String(n) + "PhaseRst", 1.0f);

        // Old formats kept the master gain 6 dB down by default; that default
        // comes back as unity gain.
        if (const auto* master = parameters.getRawParameterValue("masterGain"))
            if (std::abs(master->load() + 6.0f) < 0.2f)
                setParameter(parameters, "masterGain", 0.0f);

        // Set without looking at the restored values, so settings for these in a state of version
        // 0 or 1 are replaced.
        for (int n = 1; n <= 3; ++n)
            setParameter(parameters, "osc" + juce::String(n) + "DriveType", 0.0f);
        for (int n = 1; n <= 3; ++n)
            setParameter(parameters, "osc" + juce::String(n) + "DriveAmt", 1.0f);
        setParameter(parameters, "wfADrive", 0.0f);
        setParameter(parameters, "wfBDrive", 0.0f);
    }

    if (version <= kLastVersionWithLfoModeSync)
    {
        for (int n = 1; n <= kNumLfos; ++n)
        {
            // The mode that the swap gave the parameter, which is what the
            // tree holds once the swap has flushed it.
            const auto* mode = parameters.getRawParameterValue(lfoId(n, "Mode"));
            // Truncation makes any value from 2 up to just below 3 count as mode 2. Such an LFO
            // gets mode 0 with Retrig set to 1; other modes stay as they are.
            if (mode != nullptr && std::trunc(mode->load()) == kRetiredLfoModeSync)
            {
                setParameter(parameters, lfoId(n, "Mode"), 0.0f);
                setParameter(parameters, lfoId(n, "Retrig"), 1.0f);
            }
            // Applied to all eight LFOs, whatever their mode; migrateTree only added this value
            // where it was missing.
            setParameter(parameters, lfoId(n, "Division"), kQuarterNoteDivision);
        }
    }

    if (version <= kLastVersionWithoutVoiceCeiling)
        setParameter(parameters, "voices", kLegacyVoiceCeiling);
}

// Makes each parameter's normalised value match the natural value it stands for. A bool holding
// 0.7 reads as true, so its normalised value is set to 1.
void alignNormalisedValues(juce::AudioProcessorValueTreeState& parameters)
{
    // The value each parameter itself holds, never one passed through the
    // range and back, which could move a float by a rounding step.
    auto naturalValue = [](const juce::RangedAudioParameter& parameter) {
        if (const auto* p = dynamic_cast<const juce::AudioParameterBool*>(&parameter))
            return p->get() ? 1.0f : 0.0f;
        if (const auto* p = dynamic_cast<const juce::AudioParameterChoice*>(&parameter))
            return static_cast<float>(p->getIndex());
        if (const auto* p = dynamic_cast<const juce::AudioParameterInt*>(&parameter))
            return static_cast<float>(p->get());
        if (const auto* p = dynamic_cast<const juce::AudioParameterFloat*>(&parameter))
            return p->get();
        // Fallback for parameter classes other than the four above, which offer no direct access
        // to their natural value.
        return parameter.convertFrom0to1(parameter.getValue());
    };

    for (auto* entry : parameters.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(entry))
        {
            const float normalised = parameter->convertTo0to1(naturalValue(*parameter));
            // Compared exactly, so a parameter that already matches sends no notification to the
            // host or to the listeners.
            if (normalised != parameter->getValue())
                parameter->setValueNotifyingHost(normalised);
        }
}

// Writes only filled slots and stores each one's index, so gaps survive: with slots 0 and 3 filled
// there are two elements, with indices 0 and 3. The root owns the new elements.
void appendUserWavetables(juce::XmlElement& root, const juce::File& folder, const UserSlotNames& names)
{
    auto* element = root.createNewChildElement("UserWavetables");
    element->setAttribute("directory", folder.getFullPathName());
    for (int k = 0; k < kNumUserSlots; ++k)
    {
        const auto& name = names[static_cast<size_t>(k)];
        if (! name.has_value())
            continue;
        auto* slot = element->createNewChildElement("Slot");
        slot->setAttribute("index", k);
        slot->setAttribute("name", *name);
    }
}

// Returns the first match, ignoring case as the save does when it removes old lists. The pointer
// belongs to root and is valid only while that lives; null means the state has no list.
const juce::XmlElement* findUserWavetables(const juce::XmlElement& root)
{
    for (const auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("UserWavetables"))
            return child;
    return nullptr;
}

} // namespace osmerin::state
