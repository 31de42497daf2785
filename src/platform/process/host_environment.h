#pragma once

#include "platform/process/spawn_options.h"

namespace vesk::platform::process {

// The host process's environment as it stands, byte for byte, in its own order: for a child that
// gets the host's environment with a few entries added or replaced (append them; a later entry
// of a name replaces the earlier one). An entry without '=' or with an empty name cannot be passed
// on as an exact environment and is left out.
Environment host_environment();

}  // namespace vesk::platform::process
