#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/config/vesk_config.h"
#include "runtime/serve/controller_input.h"
#include "runtime/serve/serve_error.h"

namespace vesk::runtime::serve {

// The controllers' work, read back from a compiled target directory: the compiled files that
// `selectors` less `excludes` choose, split into the connected groups of the whole graph of
// "graph.json" (the graph, not the selection, decides which assets share a controller). Only
// groups that keep an asset count: more of them than the project file's `maxControllers` fails
// with Parse "dependency graph has {} connected components, but maxControllers is set to {}. ..."
// (as many is accepted). Every input's cache directory is `cache_dir`, else "cache/evaluate" in
// the project file's state directory. Reading the files or the graph fails with Compile. Reads
// only; writes nothing.
std::expected<std::vector<ControllerInput>, ServeError> load_controller_inputs(
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes, const config::VeskConfig& config,
    const std::optional<std::filesystem::path>& cache_dir);

}  // namespace vesk::runtime::serve
