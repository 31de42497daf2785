#pragma once

#include <string_view>

// The names a compilation writes in its target directory, which every reader of a target and the
// checks of where a target may lie go by.
namespace vesk::runtime::compile {

// The directory of the compiled asset files, one per asset.
inline constexpr std::string_view compiled_assets_dir = "assets";
// The dependency graph, written after the asset files.
inline constexpr std::string_view graph_file = "graph.json";

}  // namespace vesk::runtime::compile
