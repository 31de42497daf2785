#pragma once

#include <expected>

#include "platform/process/child_process.h"
#include "platform/process/process_error.h"
#include "platform/process/spawn_options.h"

namespace vesk::platform::process {

// Starts a child as `options` say, with posix_spawn. The child gets default dispositions for every
// signal and an empty signal mask (whatever the host ignores or blocks), and no descriptor of the
// host but its standard streams. `on_drop` says what happens if the returned child is dropped
// before it has been reaped (ChildProcess::set_on_drop changes it later).
//
// Errors: InvalidInput (a NUL byte, a bad environment name: nothing is started), Start (program
// not found on the search path, not executable, working directory missing, out of descriptors...).
std::expected<ChildProcess, ProcessError> spawn(const SpawnOptions& options, OnDrop on_drop);

}  // namespace vesk::platform::process
