#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::compile {

// What one load of a resources directory has gathered so far, added to as the walk goes.
struct LoadState {
  std::vector<kind::VeskKind> resources;    // in load order
  std::unordered_set<std::string> visited;  // canonical paths of the directories walked
  std::vector<CompileError> errors;         // parse errors of files, in load order
};

// Reads every resource file under `dir`: each file whose name ends in ".yml" or ".yaml" (exactly
// these lower-case extensions; a file named only ".yaml" has none), at any depth, hidden names
// included. The walk is depth-first with each directory's entries in byte order of their names,
// a subdirectory entered at its place among them; a directory reached twice through symbolic
// links is walked once. Resources come back in that order, each file's in document order.
//
// Failures:
// - `dir` whose metadata cannot be read: Io (no_such_file_or_directory) with the text
//   "assets directory not found: {}" naming `dir` exactly as given;
// - a directory that cannot be canonicalized or listed, or a resource file that cannot be read
//   or is not valid UTF-8: Io, ending the load at once (parse errors met so far are dropped);
// - files whose documents fail to parse: each file's first error as Parse, without a file name,
//   collected over the whole walk; one is returned as itself, several as Multiple in load order.
// Nothing is returned with an error.
std::expected<std::vector<kind::VeskKind>, CompileError> load_resources(
    const std::filesystem::path& dir);

// One step of the walk: loads `dir` into `state` unless its canonical path was walked already.
// Returns an error only for a failure that ends the whole load (Io); parse errors go to
// `state.errors`.
std::expected<void, CompileError> load_resources_recursive(const std::filesystem::path& dir,
                                                           LoadState& state);

}  // namespace vesk::runtime::compile
