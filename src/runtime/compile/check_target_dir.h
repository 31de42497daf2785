#pragma once

#include <expected>
#include <filesystem>

#include "runtime/compile/compile_error.h"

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

}  // namespace vesk::runtime::compile
