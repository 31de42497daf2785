#pragma once

#include <expected>
#include <filesystem>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/compile_output.h"

namespace vesk::runtime::compile::output {

// Writes the compiled target directory, the last step of a compilation:
//   {target_dir}/assets/{name}.yaml   one compiled file per asset, in the order of the assets
//   {target_dir}/graph.json           the graph, written after every asset file
// then deletes each "*.yaml" file of "assets" that names no asset of `output` (the file of an
// asset removed from the project, which would otherwise still be evaluated and synced).
//
// A `target_dir` holding a NUL character is refused at once with CompileError::nul_in_path(), since
// the system calls would cut it short and write into, and delete from, another directory.
//
// Before anything is written, every asset name is checked as a file name
// (platform::os::is_plain_file_name) and every text is made, so that a refused name or a text that
// cannot be written leaves the target directory untouched. A refused name is
//   Parse: "invalid spec for kind Asset: asset name '{}' cannot name a compiled asset file:
//   invalid filename: {}"
// (all refused names as one list); a text the YAML writer cannot make is Serialize. Each file is
// written under a temporary name that does not end in ".yaml" and renamed into place, so a reader
// never meets a part of a file.
//
// Any other failure is Io ("failed to read assets directory: {}" with the operating system's
// text) and ends the call at once: files renamed into place before it stay, "graph.json" is only
// written once every asset file is, and nothing is deleted.
std::expected<void, CompileError> write_output(const CompileOutput& output,
                                               const std::filesystem::path& target_dir);

}  // namespace vesk::runtime::compile::output
