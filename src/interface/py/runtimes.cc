#include "interface/py/runtimes.h"

#include <utility>

namespace vesk::interface::py {

// Never destroyed: its threads may still be serving a call when the process exits, and joining
// them then would hold up the exit. Making it starts no thread; the first get() does.
platform::task::LazyRuntime& lazy_shared_runtime =
    *std::make_unique<platform::task::LazyRuntime>().release();

HostResult<platform::task::Runtime*> shared_runtime() {
  auto runtime = lazy_shared_runtime.get();
  if (!runtime) return std::unexpected(panic(runtime.error().to_string()));
  return *runtime;
}

HostResult<std::unique_ptr<platform::task::Runtime>> build_per_call_runtime() {
  auto runtime = platform::task::Runtime::build();
  if (!runtime) return std::unexpected(to_py_err(runtime.error()));
  return std::move(*runtime);
}

}  // namespace vesk::interface::py
