/*
 * Chains the stages of a compilation, each returning a std::expected whose error is moved out to
 * the caller, so no later stage runs after a failure. The walk is inspected first and then
 * consumed by the read; the loaded documents grow in place and are moved into resolution, and the
 * resolved output is completed before it is written and returned.
 */
#include "runtime/compile/compile.h"

#include <iterator>
#include <utility>
#include <vector>

#include "runtime/compile/check_target_dir.h"
#include "runtime/compile/dbt/cloud_stage.h"
#include "runtime/compile/load.h"
#include "runtime/compile/output/write_output.h"
#include "runtime/compile/resolve.h"
#include "runtime/dbt/expand_origins.h"

namespace vesk::runtime::compile {

std::expected<CompileOutput, CompileError> compile(const std::filesystem::path& resources_dir,
                                                   const std::filesystem::path& target_dir,
                                                   std::vector<kind::VeskKind> extra_resources) {
  if (auto checked = check_target_dir(resources_dir, target_dir); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto walk = walk_resources(resources_dir);
  if (!walk) return std::unexpected(std::move(walk.error()));
  if (walk->walked) {
    if (auto checked = check_target_reach(resources_dir, target_dir, walk->state); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  // Gives the walk away, so the reach check above, which reads walk->state, has to come first.
  auto loaded = read_resources(std::move(*walk));
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  std::vector<kind::VeskKind>& documents = loaded->resources;
  if (auto expanded = runtime::dbt::expand_dbt_origins(documents); !expanded) {
    return std::unexpected(CompileError{CompileError::Dbt{std::move(expanded.error())}});
  }
  // This list is moved into resolve below; loaded->files is a separate member and stays valid for
  // write_output.
  documents.insert(documents.end(), std::make_move_iterator(extra_resources.begin()),
                   std::make_move_iterator(extra_resources.end()));

  auto output = resolve(std::move(documents));
  if (!output) return std::unexpected(std::move(output.error()));
  if (auto mapped = dbt::map_dbt_cloud_jobs(output->assets); !mapped) {
    return std::unexpected(std::move(mapped.error()));
  }
  // Comes after the job mapping, which changes output->assets in place, so the files carry the job
  // ids.
  if (auto written = output::write_output(*output, target_dir, loaded->files); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return std::move(*output);
}

}  // namespace vesk::runtime::compile
