#pragma once

#include <expected>
#include <filesystem>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/load.h"

namespace vesk::runtime::compile {

// Refuses a target directory that is the resources directory or lies inside it: the compiled
// files written there would be read as resources by every later compilation, which then fails on
// them. Both paths are compared as the kernel will resolve them once the target's missing
// directories have been created, against the current directory: every existing component is
// looked at, symbolic links followed wherever they stand (also after a ".." that follows a
// directory not made yet), and a missing component counts as the plain directory it will be. A
// resources directory inside the target is allowed.
//
// Failures: a NUL in either path is CompileError::nul_in_path(); a path that cannot be resolved
// (no permission to search a directory, a loop of links) is Io; a refused target is
// TargetInResources, naming both paths as given; a target that leads through a symbolic link to
// nothing, where no directory can be created, is DanglingTargetLink. An empty path is left to the
// later stages, which refuse it. Reads no file and writes nothing.
std::expected<void, CompileError> check_target_dir(const std::filesystem::path& resources_dir,
                                                   const std::filesystem::path& target_dir);

// Refuses a target directory that `walk`, the walk of `resources_dir`, reaches from outside, so
// that its compiled files would be read as resources all the same: through a symbolic link of the
// resources (to the target, to a directory above it, or to its "assets" directory) or through a
// mount of a directory that the walk enters. Directories are told apart by their identity
// (device and inode), not by their paths, so a bind mount is found as a link is. A symbolic link
// the walk met that leads to nothing is followed as the kernel will follow it once the
// compilation has made the target's missing directories and "assets" (and nothing else): it is
// refused when it then leads to one of those, or to a directory above the target. The target's
// path is resolved as check_target_dir resolves it.
//
// Failures: a target reached through a directory that is the resources directory itself (a mount
// of it) is TargetInResources; one reached otherwise is TargetReachedFromResources, naming the
// entry through which the walk reaches it as the walk met it (the link, or the first directory
// of the target's path that the walk enters); a target path that cannot be resolved is Io. An
// empty target, or a walk that entered nothing, is left alone. Reads no file and writes nothing.
std::expected<void, CompileError> check_target_reach(const std::filesystem::path& resources_dir,
                                                     const std::filesystem::path& target_dir,
                                                     const LoadState& walk);

}  // namespace vesk::runtime::compile
