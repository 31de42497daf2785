#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "runtime/compile/compile_error.h"
#include "runtime/compile/compile_output.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::compile {

// Compiles the project whose resource files lie under `resources_dir` into `target_dir`: one
// compiled file per asset under "assets" and "graph.json". The stages, in order; the first that
// fails ends the compilation with its error:
//   1. check_target_dir: a target that is `resources_dir` or lies inside it is refused before
//      anything is read or written;
//   2. the resources: walk_resources lists the files under `resources_dir` and the directories
//      it enters, reading none; when the walk went through, check_target_reach then refuses a
//      target that the walk reaches through a link or mount of its own; then read_resources reads
//      and parses every file (every file that does not parse reported at once; a failed walk, or
//      a file that cannot be read, ends the load with its error alone);
//   3. runtime::dbt::expand_dbt_origins (its error as CompileError::Dbt): the resources
//      generated from dbt Origins, after the loaded ones;
//   4. `extra_resources` (the export's resources, when the project exports its logs) after all
//      others, so the rewrite of the dbt stage does not touch them;
//   5. resolve: every reference, template and connection, the graph and its cycle check (every
//      problem reported at once);
//   6. dbt::map_dbt_cloud_jobs: the dbt Cloud jobs that build each asset;
//   7. output::write_output, which keeps every resource file read in stage 2 from being replaced
//      or deleted.
// Nothing is written to `target_dir` unless stages 1 to 6 succeeded. Runs on the calling thread
// and blocks it; keeps nothing between calls.
std::expected<CompileOutput, CompileError> compile(
    const std::filesystem::path& resources_dir, const std::filesystem::path& target_dir,
    std::vector<kind::VeskKind> extra_resources = {});

}  // namespace vesk::runtime::compile
