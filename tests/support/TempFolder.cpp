/*
 * Makes a uniquely named directory through the POSIX call mkdtemp.
 */
#include "support/TempFolder.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace osmerin::test
{

juce::File createUniqueTempFolder(const char* prefix)
{
    const auto pattern = juce::File::getSpecialLocation(juce::File::tempDirectory)
                             .getChildFile(juce::String(prefix) + "-XXXXXX")
                             .getFullPathName()
                             .toStdString();
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable,
    // zero-terminated copy.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (::mkdtemp(path.data()) == nullptr)
        return {};
    return juce::File(juce::String(path.data()));
}

} // namespace osmerin::test
