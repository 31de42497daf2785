#include "runtime/compile/check_target_dir.h"

#include <optional>
#include <system_error>

#include "platform/os/nul.h"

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

}  // namespace vesk::runtime::compile
