#include "interface/sync/propose_sync.h"

#include <utility>

#include "runtime/compile/load_compiled.h"
#include "runtime/config/load_config.h"
#include "runtime/evaluate/evaluate_condition.h"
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
  runtime::evaluate::SharedConnection connection;
  if (asset.connection) {
    auto opened = connect(*asset.connection, default_timeout.as_nanoseconds());
    if (!opened) {
      return std::unexpected(SyncError{SyncError::ConnectionFailed{opened.error().to_string()}});
    }
    connection = std::move(*opened);
  }
  auto result =
      runtime::sync::evaluate_and_cache(runtime, asset, connection, default_timeout, cache_dir);
  if (!result) return std::unexpected(std::move(result.error()));
  return SyncProposalEvaluation::of(*result);
}

std::expected<std::vector<SyncProposal>, SyncError> propose_sync(
    platform::task::Runtime& runtime, const ProposeSyncInputs& inputs,
    const runtime::sync::Connector& connect) {
  auto files =
      runtime::compile::load_compiled_assets(inputs.target_dir, inputs.selectors, inputs.excludes);
  if (!files) return std::unexpected(SyncError{SyncError::Compile{files.error().to_string()}});
  if (auto type = runtime::sync::parse_sync_type(inputs.sync_type); !type) {
    return std::unexpected(std::move(type.error()));
  }
  const runtime::duration::Duration default_timeout = runtime::config::default_timeout_of(
      runtime::config::load_config("."), runtime::config::project_file_name);

  std::vector<SyncProposal> proposals;
  proposals.reserve(files->size());
  for (runtime::compile::CompiledAssetFile& file : *files) {
    auto asset = runtime::compile::parse_compiled_asset(file.text);
    if (!asset) {
      return std::unexpected(SyncError{SyncError::ParseCompiledAsset{asset.error().to_string()}});
    }
    SyncProposal proposal{.asset = std::move(file.name)};
    if (auto evaluation =
            evaluate_for_proposal(runtime, *asset, default_timeout, inputs.cache_dir, connect)) {
      proposal.evaluation = std::move(*evaluation);
    }
    if (auto spec = runtime::sync::resolve_sync_spec(*asset)) {
      std::optional<std::vector<runtime::sync::Stage>> filter;
      if (inputs.stages) {
        auto parsed = runtime::sync::Stage::parse_list(*inputs.stages);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        filter = std::move(*parsed);
      }
      proposal.stages = runtime::sync::dry_run_sync(proposal.asset, *spec, filter).stages;
    }
    proposal.compiled_asset_text = std::move(file.text);
    proposals.push_back(std::move(proposal));
  }
  return proposals;
}

}  // namespace vesk::interface::sync
