#include "runtime/compile/load.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>

#include "platform/os/file_identity.h"
#include "platform/os/nul.h"
#include "platform/task/parallel_for.h"
#include "runtime/compile/read_text.h"
#include "runtime/kind/parse_kinds.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;

// Below this many files, threads cost more than they save.
constexpr std::size_t min_resource_files_in_parallel = 8;

// Whether the file name has the extension "yml" or "yaml": the text after its last dot, where a
// dot that starts the name does not count (".yaml" has no extension, ".hidden.yaml" has one).
bool is_resource_file(const fs::path& path) {
  const std::string name = path.filename().native();  // filename() is a temporary
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  return extension == "yml" || extension == "yaml";
}

}  // namespace

std::expected<std::vector<kind::VeskKind>, CompileError> load_resources(const fs::path& dir) {
  auto loaded = load_resources_and_files(dir);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  return std::move(loaded->resources);
}

std::expected<LoadedResources, CompileError> load_resources_and_files(const fs::path& dir) {
  auto walk = walk_resources(dir);
  if (!walk) return std::unexpected(std::move(walk.error()));
  return read_resources(std::move(*walk));
}

std::expected<ResourceWalk, CompileError> walk_resources(const fs::path& dir) {
  // The system calls would cut the path short at the NUL and walk another directory, where every
  // entry is then taken for that directory again: the load would pass as an empty project.
  if (platform::os::contains_nul(dir.native())) return std::unexpected(CompileError::nul_in_path());
  std::error_code ec;
  std::ignore = fs::status(dir, ec);
  if (ec) {
    return std::unexpected(CompileError{
        CompileError::Io{std::make_error_code(std::errc::no_such_file_or_directory),
                         fmt::format("assets directory not found: {}", dir.string())}});
  }
  ResourceWalk walk;
  walk.walked = load_resources_recursive(dir, walk.state);
  return walk;
}

std::expected<LoadedResources, CompileError> read_resources(ResourceWalk walk) {
  LoadState& state = walk.state;
  // Each file read and parsed on its own; the outcome is then taken in load order, so that the
  // first failure to read a file wins as in a one-by-one load.
  std::vector<std::expected<std::vector<kind::VeskKind>, CompileError>> parsed(state.files.size());
  platform::task::parallel_for(
      state.files.size(), platform::task::default_parallelism(),
      [&](std::size_t i) {
        auto text = read_text(state.files[i]);
        if (!text) {
          parsed[i] = std::unexpected(std::move(text.error()));
          return;
        }
        auto kinds = kind::parse_kinds(*text);
        if (kinds) {
          parsed[i] = std::move(*kinds);
        } else {
          parsed[i] = std::unexpected(CompileError{CompileError::Parse{std::move(kinds.error())}});
        }
      },
      min_resource_files_in_parallel);

  std::vector<kind::VeskKind> resources;
  std::vector<CompileError> errors;
  for (auto& file : parsed) {
    if (file) {
      for (kind::VeskKind& resource : *file) resources.push_back(std::move(resource));
    } else if (std::holds_alternative<CompileError::Parse>(file.error().variant)) {
      errors.push_back(std::move(file.error()));
    } else {
      return std::unexpected(std::move(file.error()));
    }
  }
  // A walk that failed is the load's error alone: the parse errors of the files it met before are
  // dropped, as a file that cannot be read drops them.
  if (!walk.walked) return std::unexpected(std::move(walk.walked.error()));
  if (!errors.empty()) return std::unexpected(CompileError::combine(std::move(errors)));
  return LoadedResources{std::move(resources), std::move(state.files)};
}

std::expected<void, CompileError> load_resources_recursive(const fs::path& dir, LoadState& state) {
  std::error_code ec;
  const fs::path canonical = fs::canonical(dir, ec);
  if (ec) return std::unexpected(CompileError::io(ec));
  if (!state.visited.insert(canonical.native()).second) return {};
  const auto identity = platform::os::file_identity(dir, true);
  // canonical() has just looked at every directory on the way: only a directory removed since
  // then is not found now.
  if (!identity) {
    return std::unexpected(
        CompileError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  state.directories.push_back(WalkedDirectory{dir, *identity});

  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return std::unexpected(CompileError::io(ec));
  std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });

  for (fs::path& entry : entries) {
    std::error_code not_looked_at;  // a dangling link is no directory; reading it fails later
    const fs::file_status status = fs::status(entry, not_looked_at);
    if (fs::is_directory(status)) {
      auto walked = load_resources_recursive(entry, state);
      if (!walked) return walked;
      continue;
    }
    std::error_code not_a_link;
    if (status.type() == fs::file_type::not_found &&
        fs::is_symlink(fs::symlink_status(entry, not_a_link))) {
      state.dangling_links.push_back(entry);
    }
    if (is_resource_file(entry)) state.files.push_back(std::move(entry));
  }
  return {};
}

}  // namespace vesk::runtime::compile
