#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "interface/compile/compile_error.h"

namespace vesk::interface::compile {

// What compile_assets answers: the size of the compiled graph and the target as passed.
struct CompileSummary {
  std::size_t edges = 0;
  std::size_t nodes = 0;
  std::string target;  // the target directory exactly as the caller wrote it
};

// Compiles the resources under `resources_dir` into `target_dir` (runtime::log_export::
// compile_project, as serve does). "vesk.yaml" of `project_dir` is read only when one is given,
// never the one of the current directory: when its `export` section is present, the export's
// resources are compiled after the project's own. A project file
// that does not load fails before anything is compiled (Config); a compilation failure is Compile.
std::expected<CompileSummary, CompileCommandError> compile_assets(
    const std::string& resources_dir, const std::string& target_dir,
    const std::optional<std::string>& project_dir);

// {"edges":N,"nodes":N,"target":TEXT}, members in that order.
nlohmann::ordered_json to_json(const CompileSummary& summary);

// The (Origin name, project directory) of every dbt Origin among the resources under
// `resources_dir`, in load order (runtime::dbt::generate::list_origin_dirs). Runs no dbt
// program. A load failure is Compile with the loader's error.
std::expected<std::vector<std::pair<std::string, std::string>>, CompileCommandError>
list_dbt_origin_dirs(const std::filesystem::path& resources_dir);

}  // namespace vesk::interface::compile
