#include "runtime/compile/check_target_dir.h"

#include <system_error>

#include "platform/os/nul.h"

namespace vesk::runtime::compile {
namespace {

namespace fs = std::filesystem;

// The path made absolute against the current directory, with what exists of it resolved.
std::expected<fs::path, std::error_code> resolved(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(ec);
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) return std::unexpected(ec);
  return canonical;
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
  auto resources = resolved(resources_dir);
  if (!resources) return std::unexpected(CompileError::io(resources.error()));
  auto target = resolved(target_dir);
  if (!target) return std::unexpected(CompileError::io(target.error()));
  if (!lies_within(*target, *resources)) return {};
  return std::unexpected(CompileError{CompileError::TargetInResources{
      target_dir.string(), resources_dir.string(), lies_within(*resources, *target)}});
}

}  // namespace vesk::runtime::compile
