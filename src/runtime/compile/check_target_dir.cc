#include "runtime/compile/check_target_dir.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os/file_identity.h"
#include "platform/os/nul.h"
#include "runtime/compile/target_layout.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;

// The most symbolic links one path may lead through, as the kernel allows (its ELOOP limit).
constexpr int most_links = 40;

// A symbolic link of the walked path whose own path resolves to nothing.
struct DanglingLink {
  fs::path link;       // the path up to the link, as given
  fs::path points_to;  // the link's text
};

// Whether a failure to look at a path means that nothing stands there.
bool means_missing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

bool missing(const fs::path& path) {
  std::error_code ec;
  static_cast<void>(fs::symlink_status(path, ec));
  return means_missing(ec);
}

// Resolves `rest` from the directory `at` (absolute, free of links) as the kernel will once the
// missing directories of the path have been created: each existing component is looked at, a
// symbolic link followed to what it names (resolved the same way, against its own directory), and
// ".." goes to the parent of what the components before it resolved to. A component that does
// not exist stays as it is, since it will be created as a plain directory. `links_left` counts
// down the links followed. With `dangling`, the first link of `rest` itself that resolves to
// nothing is recorded there (`given` is the part of the path before `rest`, as given).
std::expected<fs::path, std::error_code> resolve_from(fs::path at, const fs::path& rest,
                                                      int& links_left,
                                                      std::optional<DanglingLink>* dangling,
                                                      fs::path given = {}) {
  for (const fs::path& component : rest) {
    given /= component;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      at = at.parent_path();
      continue;
    }
    if (component == "/") {
      at = "/";
      continue;
    }
    fs::path next = at / component;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (ec && !means_missing(ec)) return std::unexpected(ec);
    if (!fs::is_symlink(status)) {
      at = std::move(next);
      continue;
    }
    if (--links_left < 0) {
      return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const fs::path points_to = fs::read_symlink(next, ec);
    if (ec) return std::unexpected(ec);
    auto resolved =
        resolve_from(points_to.is_absolute() ? fs::path("/") : at, points_to, links_left, nullptr);
    if (!resolved) return resolved;
    if (dangling && !*dangling && missing(*resolved)) *dangling = DanglingLink{given, points_to};
    at = std::move(*resolved);
  }
  return at;
}

// `path` resolved as resolve_from does, from the current directory when it is relative.
std::expected<fs::path, std::error_code> resolve(const fs::path& path,
                                                 std::optional<DanglingLink>* dangling = nullptr) {
  std::error_code ec;
  fs::path start = path.is_absolute() ? fs::path("/") : fs::current_path(ec);
  if (ec) return std::unexpected(ec);
  int links_left = most_links;
  return resolve_from(std::move(start), path.relative_path(), links_left, dangling,
                      path.root_path());
}

// Whether `inner` is `outer` or lies below it, component by component; the empty last component
// of a path ending in a separator counts for nothing.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto in = inner.begin();
  for (auto out = outer.begin(); out != outer.end(); ++out) {
    if (out->empty()) continue;
    while (in != inner.end() && in->empty()) ++in;
    if (in == inner.end() || *in != *out) return false;
    ++in;
  }
  return true;
}

using platform::os::FileIdentity;

// The directories a compilation makes: below `base`, the deepest directory of the target's path
// that exists, the rest of that path, then the compiled assets directory in the target.
struct Plan {
  std::optional<FileIdentity> base;  // std::nullopt when not even "/" can be looked at
  std::vector<fs::path> names;       // the names of the directories made, each in the one before
};

// The directories that exist along `resolved` (an absolute path as resolve() answers it), from
// "/" down, with their identities; the directories a compilation into it makes go to `plan`.
std::vector<std::pair<fs::path, FileIdentity>> existing_along(const fs::path& resolved,
                                                              Plan& plan) {
  std::vector<std::pair<fs::path, FileIdentity>> along;
  fs::path prefix;
  for (const fs::path& component : resolved) {
    if (!plan.names.empty()) {
      plan.names.push_back(component);
      continue;
    }
    prefix /= component;
    auto identity = platform::os::file_identity(prefix, true);
    if (!identity) {
      plan.names.push_back(component);
      continue;
    }
    along.emplace_back(prefix, *identity);
    plan.base = identity;
  }
  plan.names.emplace_back(compiled_assets_dir);
  return along;
}

// Where a path leads once a compilation has made the directories of its plan: `at`, absolute,
// which exists when `made` is 0 and is otherwise the `made`-th directory of the plan.
struct Place {
  fs::path at;
  std::size_t made = 0;
};

// Follows `rest` from `place` as the kernel will once the directories of `plan` have been made,
// as resolve_from does but for what is missing: a missing component leads on only where it is the
// next directory the plan makes, and otherwise nowhere (std::nullopt), since nothing else is made.
std::expected<std::optional<Place>, std::error_code> follow_after_compile(Place place,
                                                                          const fs::path& rest,
                                                                          const Plan& plan,
                                                                          int& links_left) {
  for (const fs::path& component : rest) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      place.at = place.at.parent_path();
      if (place.made > 0) --place.made;
      continue;
    }
    if (component == "/") {
      place = Place{"/", 0};
      continue;
    }
    fs::path next = place.at / component;
    if (place.made > 0) {  // in a directory made empty: only the plan's next one is there
      if (place.made >= plan.names.size() || component != plan.names[place.made]) {
        return std::nullopt;
      }
      place.at = std::move(next);
      ++place.made;
      continue;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (ec && !means_missing(ec)) return std::unexpected(ec);
    if (ec || status.type() == fs::file_type::not_found) {
      if (component != plan.names.front() ||
          platform::os::file_identity(place.at, true) != plan.base) {
        return std::nullopt;
      }
      place = Place{std::move(next), 1};
      continue;
    }
    if (!fs::is_symlink(status)) {
      place.at = std::move(next);
      continue;
    }
    if (--links_left < 0) {
      return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    const fs::path points_to = fs::read_symlink(next, ec);
    if (ec) return std::unexpected(ec);
    auto followed = follow_after_compile(points_to.is_absolute() ? Place{"/", 0} : place, points_to,
                                         plan, links_left);
    if (!followed || !*followed) return followed;
    place = std::move(**followed);
  }
  return place;
}

CompileError reached(const fs::path& resources_dir, const fs::path& target_dir,
                     const fs::path& through) {
  return CompileError{CompileError::TargetReachedFromResources{
      target_dir.string(), resources_dir.string(), through.string()}};
}

}  // namespace

std::expected<void, CompileError> check_target_dir(const fs::path& resources_dir,
                                                   const fs::path& target_dir) {
  if (platform::os::contains_nul(resources_dir.native()) ||
      platform::os::contains_nul(target_dir.native())) {
    return std::unexpected(CompileError::nul_in_path());
  }
  if (resources_dir.empty() || target_dir.empty()) return {};
  auto resources = resolve(resources_dir);
  if (!resources) return std::unexpected(CompileError::io(resources.error()));
  std::optional<DanglingLink> dangling;
  auto target = resolve(target_dir, &dangling);
  if (!target) return std::unexpected(CompileError::io(target.error()));
  if (lies_within(*target, *resources)) {
    return std::unexpected(CompileError{CompileError::TargetInResources{
        target_dir.string(), resources_dir.string(), lies_within(*resources, *target)}});
  }
  if (dangling) {
    return std::unexpected(CompileError{CompileError::DanglingTargetLink{
        target_dir.string(), dangling->link.string(), dangling->points_to.string()}});
  }
  return {};
}

std::expected<void, CompileError> check_target_reach(const fs::path& resources_dir,
                                                     const fs::path& target_dir,
                                                     const LoadState& walk) {
  if (target_dir.empty() || walk.directories.empty()) return {};
  auto target = resolve(target_dir);
  if (!target) return std::unexpected(CompileError::io(target.error()));

  // Where the walk first entered each directory.
  std::map<FileIdentity, const fs::path*> walked;
  for (const WalkedDirectory& directory : walk.directories) {
    walked.emplace(directory.identity, &directory.path);
  }

  // A directory of the target's path that the walk enters, the target itself or one above it:
  // the walk enters every directory below it, the target and those still to be made included.
  Plan plan;
  const auto along = existing_along(*target, plan);
  for (const auto& [path, identity] : along) {
    const auto found = walked.find(identity);
    if (found == walked.end()) continue;
    if (identity == walk.directories.front().identity) {  // a mount of the resources directory
      return std::unexpected(CompileError{CompileError::TargetInResources{
          target_dir.string(), resources_dir.string(), path == *target}});
    }
    return std::unexpected(reached(resources_dir, target_dir, *found->second));
  }
  // The directory the compiled files go to, entered by the walk on its own.
  if (plan.names.size() == 1) {
    if (auto identity = platform::os::file_identity(*target / compiled_assets_dir, true)) {
      const auto found = walked.find(*identity);
      if (found != walked.end()) {
        return std::unexpected(reached(resources_dir, target_dir, *found->second));
      }
    }
  }

  // A link to nothing becomes a directory the walk enters once the compilation has made what it
  // names: one of the directories it makes, or one above the target reached through them.
  std::error_code ec;
  const fs::path current = fs::current_path(ec);
  if (ec) return std::unexpected(CompileError::io(ec));
  for (const fs::path& link : walk.dangling_links) {
    int links_left = most_links;
    auto followed = follow_after_compile(Place{link.is_absolute() ? fs::path("/") : current, 0},
                                         link.relative_path(), plan, links_left);
    if (!followed || !*followed) continue;  // a loop of links, or nothing even then
    const Place& place = **followed;
    if (place.made > 0) return std::unexpected(reached(resources_dir, target_dir, link));
    const auto identity = platform::os::file_identity(place.at, true);
    if (identity && std::any_of(along.begin(), along.end(), [&](const auto& directory) {
          return directory.second == *identity;
        })) {
      return std::unexpected(reached(resources_dir, target_dir, link));
    }
  }
  return {};
}

}  // namespace vesk::runtime::compile
