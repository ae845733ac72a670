/*
 * Loads each slot pointer once with acquire ordering and copies its UTF-8 name into an owned
 * string; null pointers leave their entries empty.
 */
#include "processor/UserTableSlotNames.h"

#include "oscillators/WavetableData.h"

static_assert(osmerin::wavetables::kNumUserSlots == osmerin::state::kNumUserSlots);

osmerin::state::UserSlotNames userTableSlotNames()
{
    osmerin::state::UserSlotNames names;
    for (size_t k = 0; k < names.size(); ++k)
        if (const auto* table = userTableSlots[k].load(std::memory_order_acquire))
            names[k] = juce::String(juce::CharPointer_UTF8(table->name.c_str()));
    return names;
}
