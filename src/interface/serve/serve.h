#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "platform/task/runtime.h"
#include "runtime/serve/serve_error.h"

namespace vesk::interface::serve {

// The serve command: runs runtime::serve::serve on `runtime` until Ctrl-C (see there); the
// project file is read by serve itself, from `project_dir` or the current directory.
std::expected<void, runtime::serve::ServeError> serve(
    platform::task::Runtime& runtime, const std::filesystem::path& resources_dir,
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes, const std::optional<std::filesystem::path>& cache_dir,
    const std::optional<std::filesystem::path>& project_dir);

}  // namespace vesk::interface::serve
