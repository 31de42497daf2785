#include "runtime/compile/output/write_output.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/os/directory_lock.h"
#include "platform/os/file_identity.h"
#include "platform/os/file_name.h"
#include "platform/os/nul.h"
#include "platform/task/parallel_for.h"
#include "runtime/compile/graph/graph_json.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/compile/output/compiled_asset_yaml.h"
#include "runtime/compile/target_layout.h"

namespace vesk::runtime::compile::output {
namespace {

namespace fs = std::filesystem;
using platform::os::FileIdentity;

constexpr std::string_view extension = ".yaml";
// Compiled files can always be made again by compiling, so they are not forced to the disk
// before the rename: a crash may cost them, while readers are kept safe by the rename alone.
constexpr bool sync_to_disk = false;
// Below this many assets, threads cost more than they save.
constexpr std::size_t min_assets_in_parallel = 64;

std::expected<void, CompileError> check_file_names(const CompileOutput& output) {
  std::vector<CompileError> errors;
  for (const ResolvedAsset& asset : output.assets) {
    if (platform::os::is_plain_file_name(asset.name())) continue;
    errors.push_back(CompileError{CompileError::Parse{kind::KindError{kind::KindError::InvalidSpec{
        "Asset",
        fmt::format("asset name '{}' cannot name a compiled asset file: invalid filename: {}",
                    asset.name(), asset.name())}}}});
  }
  if (errors.empty()) return {};
  return std::unexpected(CompileError::combine(std::move(errors)));
}

std::expected<void, CompileError> write_file(const fs::path& path, std::string_view text) {
  auto file = platform::os::TemporaryFile::create(path.parent_path(), text, sync_to_disk);
  if (!file) return std::unexpected(CompileError::io(file.error()));
  if (auto renamed = file->rename_to(path); !renamed) {
    return std::unexpected(CompileError::io(renamed.error()));
  }
  return {};
}

// The identities of the resource files read, both of the name the walk met (a link itself) and of
// the file it leads to: writing over either would destroy what the user wrote.
std::set<FileIdentity> identities_of(std::span<const fs::path> resource_files) {
  std::set<FileIdentity> identities;
  for (const fs::path& file : resource_files) {
    for (const bool follow_links : {false, true}) {
      if (auto identity = platform::os::file_identity(file, follow_links)) {
        identities.insert(*identity);
      }
    }
  }
  return identities;
}

// The resource file that stands at `path`, if any. What stands there is looked at without
// following a link, since the rename that writes `path` replaces the link and not its target.
const fs::path* resource_at(const fs::path& path, std::span<const fs::path> resource_files,
                            const std::set<FileIdentity>& identities) {
  auto identity = platform::os::file_identity(path, false);
  if (!identity || !identities.contains(*identity)) return nullptr;
  for (const fs::path& file : resource_files) {
    if (platform::os::file_identity(file, false) == identity ||
        platform::os::file_identity(file, true) == identity) {
      return &file;
    }
  }
  return nullptr;
}

// Refuses the whole output when one of its paths is a resource file: a target directory that
// lies among the resources (or holds them) would otherwise have them written over.
std::expected<void, CompileError> check_no_resource_replaced(
    const CompileOutput& output, const fs::path& target_dir,
    std::span<const fs::path> resource_files, const std::set<FileIdentity>& identities) {
  if (identities.empty()) return {};
  std::vector<fs::path> outputs;
  outputs.reserve(output.assets.size() + 1);
  for (const ResolvedAsset& asset : output.assets) {
    outputs.push_back(target_dir / compiled_assets_dir / (asset.name() + std::string(extension)));
  }
  outputs.push_back(target_dir / graph_file);
  // One look-up per output name, on several threads for a large project; reported in order.
  std::vector<const fs::path*> resources(outputs.size());
  platform::task::parallel_for(
      outputs.size(), platform::task::default_parallelism(),
      [&](std::size_t i) { resources[i] = resource_at(outputs[i], resource_files, identities); },
      min_assets_in_parallel);
  std::vector<CompileError> errors;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (resources[i] == nullptr) continue;
    errors.push_back(
        CompileError{CompileError::OutputConflict{outputs[i].string(), resources[i]->string()}});
  }
  if (errors.empty()) return {};
  return std::unexpected(CompileError::combine(std::move(errors)));
}

// The asset names of the graph that the previous compilation left, read before the new graph
// replaces it; none when there is no graph or it does not read, so that nothing is deleted on a
// guess.
std::vector<std::string> previous_asset_names(const fs::path& target_dir) {
  auto graph = load_graph(target_dir);
  if (!graph) return {};
  std::vector<std::string> names;
  names.reserve(graph->nodes.size());
  for (graph::GraphNode& node : graph->nodes) names.push_back(std::move(node.name));
  return names;
}

// Deletes the compiled files of the assets that the previous graph named and `output` no longer
// has. Only a regular file is deleted, never a directory or a link, never a resource file, and
// never a name that is not one file name (a graph not written by a compilation could hold one).
std::expected<void, CompileError> remove_stale_files(const fs::path& assets_dir,
                                                     std::span<const std::string> previous,
                                                     const CompileOutput& output,
                                                     std::span<const fs::path> resource_files,
                                                     const std::set<FileIdentity>& identities) {
  std::unordered_set<std::string_view> names;
  names.reserve(output.assets.size());
  for (const ResolvedAsset& asset : output.assets) names.insert(asset.name());

  for (const std::string& name : previous) {
    if (names.contains(name) || !platform::os::is_plain_file_name(name)) continue;
    const fs::path path = assets_dir / (name + std::string(extension));
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() != fs::file_type::regular) continue;
    if (resource_at(path, resource_files, identities) != nullptr) continue;
    if (!fs::remove(path, ec) && ec) return std::unexpected(CompileError::io(ec));
  }
  return {};
}

}  // namespace

std::expected<void, CompileError> write_output(const CompileOutput& output,
                                               const fs::path& target_dir,
                                               std::span<const fs::path> resource_files) {
  // Cut short at the NUL, the path would name another directory, whose stale files would go.
  if (platform::os::contains_nul(target_dir.native()))
    return std::unexpected(CompileError::nul_in_path());
  if (auto checked = check_file_names(output); !checked) return checked;
  const std::set<FileIdentity> identities = identities_of(resource_files);
  if (auto checked = check_no_resource_replaced(output, target_dir, resource_files, identities);
      !checked) {
    return checked;
  }

  // Every text is made before anything is written, on several threads for a large project.
  const std::size_t count = output.assets.size();
  std::vector<std::expected<std::string, platform::yaml::Error>> texts(count);
  std::expected<std::string, platform::json::Error> graph_text;
  platform::task::parallel_for(
      count + 1, platform::task::default_parallelism(),
      [&](std::size_t i) {
        if (i == count) {
          graph_text = graph::write_graph_json(output.graph);
        } else {
          texts[i] = compiled_asset_text(output.assets[i]);
        }
      },
      min_assets_in_parallel);
  for (auto& text : texts) {
    if (!text) {
      return std::unexpected(CompileError{CompileError::Serialize{std::move(text.error())}});
    }
  }
  if (!graph_text) {
    return std::unexpected(CompileError{CompileError::Io{
        std::make_error_code(std::errc::invalid_argument), graph_text.error().to_string()}});
  }

  // The target directory is locked from before the previous graph is read until the last file
  // is deleted, so that compilations into one target run one after the other: each deletes only
  // what the one before it wrote, and the graph left behind names files that all exist.
  std::error_code ec;
  fs::create_directories(target_dir, ec);
  if (ec) return std::unexpected(CompileError::io(ec));
  auto lock = platform::os::lock_directory(target_dir);
  if (!lock) return std::unexpected(CompileError::io(lock.error()));
  const std::vector<std::string> previous = previous_asset_names(target_dir);

  const fs::path assets_dir = target_dir / compiled_assets_dir;
  fs::create_directories(assets_dir, ec);
  if (ec) return std::unexpected(CompileError::io(ec));

  // The files are written under temporary names on several threads, then renamed into place one
  // after another in the assets' order. The outcome is that of writing them one by one: when one
  // cannot be written, the files before it are renamed into place, and it and every later one are
  // left out (their temporary files removed), "graph.json" untouched.
  std::vector<std::optional<std::expected<platform::os::TemporaryFile, std::error_code>>>
      temporaries(count);
  platform::task::parallel_for(
      count, platform::task::default_parallelism(),
      [&](std::size_t i) {
        temporaries[i].emplace(
            platform::os::TemporaryFile::create(assets_dir, *texts[i], sync_to_disk));
      },
      min_assets_in_parallel);
  for (std::size_t i = 0; i < count; ++i) {
    auto& file = *temporaries[i];
    if (!file) return std::unexpected(CompileError::io(file.error()));
    const std::string file_name = output.assets[i].name() + std::string(extension);
    if (auto renamed = file->rename_to(assets_dir / file_name); !renamed) {
      return std::unexpected(CompileError::io(renamed.error()));
    }
  }
  if (auto written = write_file(target_dir / graph_file, *graph_text); !written) return written;
  return remove_stale_files(assets_dir, previous, output, resource_files, identities);
}

}  // namespace vesk::runtime::compile::output
