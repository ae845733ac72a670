/*
 * Finds a parameter's choice labels by scanning kSteppedChoices and comparing text; null or
 * unknown ids give null.
 */
#include "editor/LayoutTables.h"

#include <cstring>

namespace osmerin::production
{

const SteppedChoice* findSteppedChoice(const char* id)
{
    if (id == nullptr)
        return nullptr;
    for (const auto& row : kSteppedChoices)
        if (std::strcmp(row.id, id) == 0)
            return &row;
    return nullptr;
}

} // namespace osmerin::production
