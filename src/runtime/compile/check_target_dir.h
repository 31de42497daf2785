#pragma once

#include <expected>
#include <filesystem>

#include "runtime/compile/compile_error.h"

namespace vesk::runtime::compile {

// Refuses a target directory that is the resources directory or lies inside it: the compiled
// files written there would be read as resources by every later compilation, which then fails on
// them. Both paths are compared as they resolve now, against the current directory, with ".."
// and symbolic links resolved as far as the paths exist (a target that does not exist yet is
// compared by its nearest existing parent, then lexically). A resources directory inside the
// target is allowed.
//
// Failures: a NUL in either path is CompileError::nul_in_path(); a path whose existing part cannot
// be resolved (no permission to search a directory, a loop of links) is Io; a refused target is
// TargetInResources, naming both paths as given. An empty path is left to the later stages,
// which refuse it. Reads no file and writes nothing.
std::expected<void, CompileError> check_target_dir(const std::filesystem::path& resources_dir,
                                                   const std::filesystem::path& target_dir);

}  // namespace vesk::runtime::compile
