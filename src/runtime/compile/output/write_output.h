#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/compile_output.h"

namespace vesk::runtime::compile::output {

// Writes the compiled target directory, the last step of a compilation:
//   {target_dir}/assets/{name}.yaml   one compiled file per asset, in the order of the assets
//   {target_dir}/graph.json           the graph, written after every asset file
// then deletes the compiled file of each asset that the previous "graph.json" named and `output`
// no longer has (the file of an asset removed from the project, which would otherwise still be
// evaluated and synced). The previous graph is read before the new one is written; when there is
// none, or it does not read, nothing is deleted. Only regular files are deleted, never a
// directory, a link, or one of `resource_files`: nothing that a compilation did not write goes.
//
// From before the previous graph is read until the last file is deleted, the call holds the
// exclusive lock of `target_dir` (platform::os::lock_directory, created first when missing), so
// that compilations into one target, from any process, run one after the other and the target
// always holds the whole output of one of them.
//
// A `target_dir` holding a NUL character is refused at once with CompileError::nul_in_path(), since
// the system calls would cut it short and write into, and delete from, another directory.
//
// Before anything is written, every asset name is checked as a file name
// (platform::os::is_plain_file_name), every output path is checked against `resource_files`
// (the resource files the compilation read), and every text is made, so that a refused name, an
// output that would replace a resource file, or a text that cannot be written leaves the target
// directory untouched. A refused name is
//   Parse: "invalid spec for kind Asset: asset name '{}' cannot name a compiled asset file:
//   invalid filename: {}"
// (all refused names as one list). An output path at which one of `resource_files` stands (the
// same file, by device and inode, whether the walk reached it through a link or not) is
//   OutputConflict: "output conflict: compiled file '{}' would replace resource file '{}'"
// (all of them as one list); a text the YAML writer cannot make is Serialize. Each file is
// written under a temporary name that does not end in ".yaml" and renamed into place, so a reader
// never meets a part of a file.
//
// Any other failure is Io ("failed to read assets directory: {}" with the operating system's
// text) and ends the call at once: files renamed into place before it stay, "graph.json" is only
// written once every asset file is, and nothing is deleted.
std::expected<void, CompileError> write_output(
    const CompileOutput& output, const std::filesystem::path& target_dir,
    std::span<const std::filesystem::path> resource_files);

}  // namespace vesk::runtime::compile::output
