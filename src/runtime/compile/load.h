#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/os/file_identity.h"
#include "runtime/compile/compile_error.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::compile {

// A directory that the walk of a resources directory entered.
struct WalkedDirectory {
  // As the walk met it: the resources directory as given and the names of the entries that led
  // here.
  std::filesystem::path path;
  platform::os::FileIdentity identity;  // of the directory itself, links followed
};

// What the walk of a resources directory has gathered so far, added to as it goes.
struct LoadState {
  std::vector<std::filesystem::path> files;  // the resource files met, in load order
  std::unordered_set<std::string> visited;   // canonical paths of the directories walked
  std::vector<WalkedDirectory> directories;  // the directories walked, in the order entered
  // The symbolic links met that lead to nothing, as the walk met them: each is entered as a
  // directory by a later walk once what it names has been made.
  std::vector<std::filesystem::path> dangling_links;
};

// Reads every resource file under `dir`: each file whose name ends in ".yml" or ".yaml" (exactly
// these lower-case extensions; a file named only ".yaml" has none), at any depth, hidden names
// included. The walk is depth-first with each directory's entries in byte order of their names,
// a subdirectory entered at its place among them; a directory reached twice through symbolic
// links is walked once. Resources come back in that order, each file's in document order.
//
// Failures:
// - `dir` holding a NUL character, which the system calls would cut short:
//   CompileError::nul_in_path(), before anything is read;
// - `dir` whose metadata cannot be read: Io (no_such_file_or_directory) with the text
//   "assets directory not found: {}" naming `dir` exactly as given;
// - a resource file that cannot be read, is not a regular file once links are followed (a FIFO,
//   a device: never opened) or is not valid UTF-8: Io; the first such file in load order gives
//   the load's error alone, and parse errors of files before it are dropped;
// - files whose documents fail to parse: each file's first error as Parse, without a file name,
//   collected over the whole walk; one is returned as itself, several as Multiple in load order;
// - a directory that cannot be canonicalized or listed ends the walk: its Io is the load's error
//   alone, and parse errors of the files met before it are dropped.
// Nothing is returned with an error. The files are read and parsed on several threads when there
// are many; the outcome is that of reading them one by one in load order.
std::expected<std::vector<kind::VeskKind>, CompileError> load_resources(
    const std::filesystem::path& dir);

// What load_resources reads, with the files it read them from.
struct LoadedResources {
  std::vector<kind::VeskKind> resources;
  std::vector<std::filesystem::path> files;  // every resource file read, in load order
};

// load_resources, also answering the resource files, so that compilation can keep its output
// from replacing or deleting any of them. Fails as load_resources does. The same as
// walk_resources followed by read_resources.
std::expected<LoadedResources, CompileError> load_resources_and_files(
    const std::filesystem::path& dir);

// The walk of load_resources alone, which reads no file. `dir` itself is checked first and its
// failures (a NUL, no metadata) are the answer's error. A walk that fails part way answers what
// it met before the failure, with the failure in `walked`.
struct ResourceWalk {
  LoadState state;
  std::expected<void, CompileError> walked;
};
std::expected<ResourceWalk, CompileError> walk_resources(const std::filesystem::path& dir);

// Reads and parses the resource files of a walk, and fails as load_resources does: a file that
// cannot be read first, else the failure of the walk itself, else the parse errors of the files.
std::expected<LoadedResources, CompileError> read_resources(ResourceWalk walk);

// One step of the walk: adds the resource files of `dir`, and of its subdirectories at their
// places, to `state.files`, unless the canonical path of `dir` was walked already. Every entry
// that is a directory once links are followed is entered; each directory entered is added to
// `state.directories` and each link to nothing to `state.dangling_links`. Returns an error for a
// directory that cannot be canonicalized, looked at or listed, which ends the walk; what was met
// before it stays in `state`.
std::expected<void, CompileError> load_resources_recursive(const std::filesystem::path& dir,
                                                           LoadState& state);

}  // namespace vesk::runtime::compile
