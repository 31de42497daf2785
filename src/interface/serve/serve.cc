/*
 * Passes the serve command straight to the runtime layer and returns its result unchanged.
 */
#include "interface/serve/serve.h"

#include "runtime/serve/serve.h"

namespace vesk::interface::serve {

std::expected<void, runtime::serve::ServeError> serve(
    platform::task::Runtime& runtime, const std::filesystem::path& resources_dir,
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes, const std::optional<std::filesystem::path>& cache_dir,
    const std::optional<std::filesystem::path>& project_dir) {
  // Before `::` only namespaces and types are looked up, so the parameter `runtime` does not hide
  // the namespace of that name.
  return runtime::serve::serve(runtime, resources_dir, target_dir, selectors, excludes, cache_dir,
                               project_dir);
}

}  // namespace vesk::interface::serve
