#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os/unique_fd.h"
#include "runtime/compile/compile_error.h"
#include "runtime/compile/compile_output.h"
#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/select/selection_graph.h"

// Reading the compiled target back: "graph.json", the names of the compiled asset files in
// "assets" and their texts. These only read, never write, and take no locks; a file that
// compilation replaces at the same moment is seen whole, old or new, since compilation renames its
// files into place. A caller that has just compiled takes the same files from the compilation's
// own output instead (compiled_asset_files).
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

// The names of `graph` chosen by `selectors` less `excludes` (select::select_assets), a SelectError
// becoming Unresolved with kind "asset" and the selection message as name (see above).
std::expected<std::vector<std::string>, CompileError> select_compiled_names(
    const select::SelectionGraph& graph, std::span<const std::string> selectors,
    std::span<const std::string> excludes);

// One compiled asset file as read, not yet parsed (parse_compiled_asset reads the text).
struct CompiledAssetFile {
  std::string name;  // the asset name: the file name without ".yaml"
  std::string text;  // the whole file, valid UTF-8

  bool operator==(const CompiledAssetFile&) const = default;
};

// The "assets" directory of a compiled target, looked up once for reading many of its files:
// each read then walks no path but the file's own name. A read gives the text of the compiled file
// of the asset `name`, "assets/{name}.yaml", with the failures load_compiled_assets describes for
// one file (a directory that cannot be looked up fails each read with the same OS error); reads
// may run on several threads at once.
class CompiledFiles {
 public:
  explicit CompiledFiles(const std::filesystem::path& target_dir);

  std::expected<std::string, CompileError> read(std::string_view name) const;

 private:
  std::filesystem::path dir_;
  platform::os::UniqueFd fd_;
  std::error_code open_error_;
};

// The file "assets/{name}.yaml" of each name that resolve_compiled_asset_names gives for the same
// arguments, in that order, with its failures. A file that cannot be read (a graph node without a
// compiled file, a name that is a directory) or is not UTF-8 is Io and ends the call: nothing is
// returned of what was read before it. So is a selected name holding '/' or NUL, which could only
// come from a "graph.json" not written by compilation: "invalid filename: {}" with "{name}.yaml".
// Many files are read on several threads; the failure reported is still that of the first failing
// name in order.
std::expected<std::vector<CompiledAssetFile>, CompileError> load_compiled_assets(
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes);

// The files that load_compiled_assets reads back, for the same selection, from the target that
// compilation wrote `output` to, made from `output` itself: the text of each chosen asset as
// output::compiled_asset_text writes it, with no file read. Without selectors and excludes every
// asset of `output` is chosen, sorted by bytes (a compilation leaves no other compiled file that
// its graph names); otherwise select_compiled_names over its graph. A text the writer cannot make
// is Serialize (never so for an output that compilation wrote).
std::expected<std::vector<CompiledAssetFile>, CompileError> compiled_asset_files(
    const CompileOutput& output, std::span<const std::string> selectors,
    std::span<const std::string> excludes);

}  // namespace vesk::runtime::compile
