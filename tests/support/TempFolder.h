#pragma once

#include <juce_core/juce_core.h>

namespace osmerin::test
{

// Creates a new, empty folder in the temporary directory under a name no
// other process can also be given (ctest runs tests side by side); an
// invalid File when it could not be made.
juce::File createUniqueTempFolder(const char* prefix);

} // namespace osmerin::test
