#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/graph/dependency_graph.h"

// Reading the compiled target back: "graph.json" and the names of the compiled asset files in
// "assets". These only read, never write, and take no locks; a file that compilation replaces at
// the same moment is seen whole, old or new, since compilation renames its files into place.
namespace vesk::runtime::compile {

// The graph of "graph.json" in `target_dir`. Failures: the file cannot be read or is not UTF-8
// (Io); its text is not a graph (ManifestParse with the JSON reader's message, position
// included).
std::expected<graph::DependencyGraph, CompileError> load_graph(
    const std::filesystem::path& target_dir);

// The compiled asset names chosen by `selectors` less `excludes`, sorted by bytes.
// "graph.json" is read first on every call and must be readable even when unused:
// - no selectors and no excludes: the stems of the "assets" entries named "{}.yaml", whatever the
//   graph holds (names that are not UTF-8 are skipped); a listing failure is Io;
// - otherwise: select_assets over the graph (a graph that does not read is ManifestParse), a
//   SelectError becoming Unresolved with kind "asset" and the selection message as name:
//   "unresolved reference: asset 'asset 'x' not found in graph' not found",
//   "unresolved reference: asset 'invalid selector: {}' not found".
// Whoever reads the chosen files takes "assets/{name}.yaml" for each name, in this order.
std::expected<std::vector<std::string>, CompileError> resolve_compiled_asset_names(
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes);

}  // namespace vesk::runtime::compile
