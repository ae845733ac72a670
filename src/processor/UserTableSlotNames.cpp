#include "processor/UserTableSlotNames.h"

// No user table registry is linked yet, so every slot reads as empty.
osmerin::state::UserSlotNames userTableSlotNames()
{
    return {};
}
