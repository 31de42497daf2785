#include "runtime/compile/output/write_output.h"

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/os/atomic_file.h"
#include "platform/os/file_name.h"
#include "platform/os/nul.h"
#include "platform/task/parallel_for.h"
#include "runtime/compile/graph/graph_json.h"
#include "runtime/compile/output/compiled_asset_yaml.h"

namespace vesk::runtime::compile::output {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".yaml";
// Compiled files can always be made again by compiling, so they are not forced to the disk
// before the rename: a crash may cost them, while readers are kept safe by the rename alone.
constexpr bool kSyncToDisk = false;
// Below this many assets, threads cost more than they save.
constexpr std::size_t kMinAssetsInParallel = 64;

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
  auto file = platform::os::TemporaryFile::create(path.parent_path(), text, kSyncToDisk);
  if (!file) return std::unexpected(CompileError::io(file.error()));
  if (auto renamed = file->rename_to(path); !renamed) {
    return std::unexpected(CompileError::io(renamed.error()));
  }
  return {};
}

// Deletes the compiled files of assets that `output` no longer has. Directories are left alone.
std::expected<void, CompileError> remove_stale_files(const fs::path& assets_dir,
                                                     const CompileOutput& output) {
  std::unordered_set<std::string_view> names;
  names.reserve(output.assets.size());
  for (const ResolvedAsset& asset : output.assets) names.insert(asset.name());

  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(assets_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != kExtension) continue;
    const std::string file_name = path.filename().native();
    const std::string_view stem(file_name.data(), file_name.size() - kExtension.size());
    if (names.contains(stem)) continue;
    std::error_code type_error;
    if (it->is_directory(type_error) && !it->is_symlink(type_error)) continue;
    stale.push_back(path);
  }
  if (ec) return std::unexpected(CompileError::io(ec));
  for (const fs::path& path : stale) {
    if (!fs::remove(path, ec) && ec) return std::unexpected(CompileError::io(ec));
  }
  return {};
}

}  // namespace

std::expected<void, CompileError> write_output(const CompileOutput& output,
                                               const fs::path& target_dir) {
  // Cut short at the NUL, the path would name another directory, whose stale files would go.
  if (platform::os::contains_nul(target_dir.native()))
    return std::unexpected(CompileError::nul_in_path());
  if (auto checked = check_file_names(output); !checked) return checked;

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
      kMinAssetsInParallel);
  for (auto& text : texts) {
    if (!text) {
      return std::unexpected(CompileError{CompileError::Serialize{std::move(text.error())}});
    }
  }
  if (!graph_text) {
    return std::unexpected(CompileError{CompileError::Io{
        std::make_error_code(std::errc::invalid_argument), graph_text.error().to_string()}});
  }

  const fs::path assets_dir = target_dir / "assets";
  std::error_code ec;
  fs::create_directories(assets_dir, ec);
  if (ec) return std::unexpected(CompileError::io(ec));

  for (std::size_t i = 0; i < output.assets.size(); ++i) {
    const std::string file_name = output.assets[i].name() + std::string(kExtension);
    if (auto written = write_file(assets_dir / file_name, *texts[i]); !written) return written;
  }
  if (auto written = write_file(target_dir / "graph.json", *graph_text); !written) return written;
  return remove_stale_files(assets_dir, output);
}

}  // namespace vesk::runtime::compile::output
