#pragma once

#include <memory>

#include "interface/py/host_error.h"
#include "platform/task/lazy_runtime.h"
#include "platform/task/runtime.h"

namespace vesk::interface::py {

// The process-wide runtime of execute_sync_proposal and of list_inspections with a target
// directory: built by the first call that needs it (concurrent first calls build it once), never
// rebuilt and never shut down. A failed build leaves it unusable for the rest of the process.
extern platform::task::LazyRuntime& lazy_shared_runtime;

// lazy_shared_runtime for a body; its failure is a panic: "creating the async runtime failed: ..."
// for the call that tried to build it, the poisoned message for every later one.
HostResult<platform::task::Runtime*> shared_runtime();

// A fresh runtime for one call; a RuntimeError with the I/O error's text when it cannot be built.
HostResult<std::unique_ptr<platform::task::Runtime>> build_per_call_runtime();

}  // namespace vesk::interface::py
