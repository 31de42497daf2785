/*
 * Loads the selected assets and takes them one by one through parsing, evaluation and a dry run,
 * gathering what each step gives in a SyncProposal. Failures are treated in two ways: one in
 * loading, parsing or the stage selection ends the call, while one in the evaluation only leaves
 * that field of the proposal unset. The default timeout and the stage filter are worked out once,
 * before the loop, and shared by its rounds.
 */
#include "interface/sync/propose_sync.h"

#include <utility>

#include "runtime/compile/load_compiled.h"
#include "runtime/config/load_config.h"
#include "runtime/sync/dry_run_sync.h"
#include "runtime/sync/evaluate_and_cache.h"
#include "runtime/sync/resolve_sync_spec.h"
#include "runtime/sync/stage.h"
#include "runtime/sync/sync_type.h"

namespace vesk::interface::sync {

using runtime::sync::SyncError;

std::expected<SyncProposalEvaluation, SyncError> evaluate_for_proposal(
    platform::task::Runtime& runtime, const runtime::compile::CompiledAsset& asset,
    const runtime::duration::Duration& default_timeout,
    const std::optional<std::filesystem::path>& cache_dir,
    const runtime::sync::Connector& connect) {
  auto result =
      runtime::sync::evaluate_and_cache(runtime, asset, default_timeout, cache_dir, connect);
  if (!result) return std::unexpected(std::move(result.error()));
  return SyncProposalEvaluation::of(*result);
}

std::expected<std::vector<SyncProposal>, SyncError> propose_sync(
    platform::task::Runtime& runtime, const ProposeSyncInputs& inputs,
    const runtime::sync::Connector& connect) {
  auto files =
      runtime::compile::load_compiled_assets(inputs.target_dir, inputs.selectors, inputs.excludes);
  if (!files) return std::unexpected(SyncError{SyncError::Compile{files.error().to_string()}});
  // Only whether the type parses matters here; the parsed value is not used further.
  if (auto type = runtime::sync::parse_sync_type(inputs.sync_type); !type) {
    return std::unexpected(std::move(type.error()));
  }
  const runtime::duration::Duration default_timeout = runtime::config::default_timeout_of(
      runtime::config::load_config("."), runtime::config::project_file_name);
  // Read once; a selection that does not parse fails the call only at an asset with a sync.
  const auto filter = runtime::sync::parse_stage_filter(inputs.stages);

  std::vector<SyncProposal> proposals;
  proposals.reserve(files->size());
  for (runtime::compile::CompiledAssetFile& file : *files) {
    auto asset = runtime::compile::parse_compiled_asset(file.text);
    if (!asset) {
      return std::unexpected(SyncError{SyncError::ParseCompiledAsset{asset.error().to_string()}});
    }
    // `file` gives up its name here and its text at the end of the round, so later steps must take
    // the name from the proposal.
    SyncProposal proposal{.asset = std::move(file.name)};
    if (auto evaluation =
            evaluate_for_proposal(runtime, *asset, default_timeout, inputs.cache_dir, connect)) {
      proposal.evaluation = std::move(*evaluation);
    }
    if (auto spec = runtime::sync::resolve_sync_spec(*asset)) {
      // Looked at only once an asset has a sync: with a bad selection and three assets of which
      // only the third has one, all three are evaluated before the call fails here. With no sync
      // among them, the bad selection goes unreported.
      if (!filter) return std::unexpected(filter.error());
      proposal.stages = runtime::sync::dry_run_sync(proposal.asset, *spec, *filter).stages;
    }
    // The text is moved last, after the parsing above has read it.
    proposal.compiled_asset_text = std::move(file.text);
    proposals.push_back(std::move(proposal));
  }
  // When loading yields no files, the loop is skipped and the result is an empty list, though the
  // sync type has still been checked.
  return proposals;
}

}  // namespace vesk::interface::sync
