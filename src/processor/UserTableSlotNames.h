#pragma once

#include "processor/StateMigration.h"

// The names of the tables that the 24 user wavetable slots hold, read for the
// state writer; an empty entry is an empty slot.
osmerin::state::UserSlotNames userTableSlotNames();
