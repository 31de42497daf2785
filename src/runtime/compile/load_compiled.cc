#include "runtime/compile/load_compiled.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/json/fast_graph.h"
#include "platform/os/nul.h"
#include "platform/os/os_error.h"
#include "platform/task/parallel_for.h"
#include "platform/text/lossy_utf8.h"
#include "runtime/compile/graph/graph_json.h"
#include "runtime/compile/output/compiled_asset_yaml.h"
#include "runtime/compile/read_text.h"
#include "runtime/compile/target_layout.h"
#include "runtime/select/select_assets.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;

// Below this many files, threads cost more than they save.
constexpr std::size_t min_files_in_parallel = 64;

std::expected<graph::DependencyGraph, CompileError> parse_graph(const std::string& text) {
  auto graph = graph::read_graph_json(text);
  if (!graph) {
    return std::unexpected(CompileError{CompileError::ManifestParse{graph.error().to_string()}});
  }
  return std::move(*graph);
}

// The asset name a file in "assets" stands for: its name without the extension "yaml", where a
// dot that starts the name does not begin an extension (".yaml" has none).
std::optional<std::string_view> asset_name_of(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  if (file_name.substr(dot + 1) != "yaml") return std::nullopt;
  if (!platform::text::is_valid_utf8(file_name)) return std::nullopt;
  return file_name.substr(0, dot);
}

std::expected<std::vector<std::string>, CompileError> list_compiled_files(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // The file name must outlive the view that asset_name_of returns into it.
    const fs::path file_name = it->path().filename();
    if (auto name = asset_name_of(file_name.native())) names.emplace_back(*name);
  }
  // A listing that stops part way is an error, not a shorter list.
  if (ec) return std::unexpected(CompileError::io(ec));
  std::ranges::sort(names);
  return names;
}

}  // namespace

std::expected<graph::DependencyGraph, CompileError> load_graph(const fs::path& target_dir) {
  auto text = read_text(target_dir / graph_file);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_graph(*text);
}

std::expected<std::vector<std::string>, CompileError> resolve_compiled_asset_names(
    const fs::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes) {
  const fs::path graph_path = target_dir / graph_file;
  auto text = read_bytes(graph_path);
  if (!text) return std::unexpected(std::move(text.error()));
  // A graph of the form compilation writes is selected on in place (its reader has checked the
  // UTF-8); any other is read whole, which also gives the message of one that does not read.
  std::optional<platform::json::FastGraph> fast;
  if (!selectors.empty() || !excludes.empty()) fast = platform::json::read_graph_fast(*text);
  if (!fast) {
    if (auto checked = check_utf8(graph_path, *text); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  if (selectors.empty() && excludes.empty())
    return list_compiled_files(target_dir / compiled_assets_dir);

  std::optional<graph::DependencyGraph> full;
  if (!fast) {
    auto graph = parse_graph(*text);
    if (!graph) return std::unexpected(std::move(graph.error()));
    full = std::move(*graph);
  }
  const select::SelectionGraph view =
      fast ? graph::selection_graph(*fast) : graph::selection_graph(*full);
  return select_compiled_names(view, selectors, excludes);
}

std::expected<std::vector<std::string>, CompileError> select_compiled_names(
    const select::SelectionGraph& graph, std::span<const std::string> selectors,
    std::span<const std::string> excludes) {
  auto names = select::select_assets(graph, selectors, excludes);
  if (!names) {
    return std::unexpected(
        CompileError{CompileError::Unresolved{"asset", names.error().to_string()}});
  }
  return std::move(*names);
}

CompiledFiles::CompiledFiles(const fs::path& target_dir) : dir_(target_dir / compiled_assets_dir) {
  if (platform::os::contains_nul(dir_.native())) {
    open_error_ = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  // O_PATH asks for no permission on the directory itself: a file in it reads as it would by
  // its whole path.
  fd_ = platform::os::UniqueFd(::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd_) open_error_ = platform::os::last_os_error();
}

std::expected<std::string, CompileError> CompiledFiles::read(std::string_view name) const {
  std::string file_name = fmt::format("{}.yaml", name);
  // A name taken from "graph.json" must stay one file inside "assets": a '/' would reach
  // elsewhere and a NUL would cut the path short, so that another file were read unnoticed.
  if (file_name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::unexpected(
        CompileError{CompileError::Io{std::make_error_code(std::errc::invalid_argument),
                                      fmt::format("invalid filename: {}", file_name)}});
  }
  if (!fd_) return std::unexpected(CompileError::io(open_error_));
  return read_text_at(fd_.get(), dir_, file_name);
}

std::expected<std::vector<CompiledAssetFile>, CompileError> load_compiled_assets(
    const fs::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes) {
  auto names = resolve_compiled_asset_names(target_dir, selectors, excludes);
  if (!names) return std::unexpected(std::move(names.error()));
  std::vector<std::expected<std::string, CompileError>> texts(names->size());
  const CompiledFiles compiled(target_dir);
  platform::task::parallel_for(
      names->size(), platform::task::default_parallelism(),
      [&](std::size_t i) { texts[i] = compiled.read((*names)[i]); }, min_files_in_parallel);
  std::vector<CompiledAssetFile> files;
  files.reserve(names->size());
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (!texts[i]) return std::unexpected(std::move(texts[i].error()));
    files.push_back(CompiledAssetFile{std::move((*names)[i]), std::move(*texts[i])});
  }
  return files;
}

std::expected<std::vector<CompiledAssetFile>, CompileError> compiled_asset_files(
    const CompileOutput& output, std::span<const std::string> selectors,
    std::span<const std::string> excludes) {
  std::unordered_map<std::string_view, const ResolvedAsset*> by_name;
  by_name.reserve(output.assets.size());
  for (const ResolvedAsset& asset : output.assets) by_name.try_emplace(asset.name(), &asset);
  std::vector<std::string> names;
  if (selectors.empty() && excludes.empty()) {
    names.reserve(by_name.size());
    for (const auto& [name, asset] : by_name) names.emplace_back(name);
    std::ranges::sort(names);
  } else {
    auto selected =
        select_compiled_names(graph::selection_graph(output.graph), selectors, excludes);
    if (!selected) return std::unexpected(std::move(selected.error()));
    names = std::move(*selected);
  }
  std::vector<CompiledAssetFile> files;
  files.reserve(names.size());
  for (std::string& name : names) {
    const auto found = by_name.find(name);
    if (found == by_name.end()) {
      // A node without an asset: the file it would name was never written.
      return std::unexpected(
          CompileError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
    }
    auto text = output::compiled_asset_text(*found->second);
    if (!text)
      return std::unexpected(CompileError{CompileError::Serialize{std::move(text.error())}});
    files.push_back(CompiledAssetFile{std::move(name), std::move(*text)});
  }
  return files;
}

}  // namespace vesk::runtime::compile
