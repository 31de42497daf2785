#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "interface/sync/sync_proposal.h"
#include "platform/task/runtime.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"
#include "runtime/sync/connector.h"
#include "runtime/sync/sync_error.h"

namespace vesk::interface::sync {

struct ProposeSyncInputs {
  std::filesystem::path target_dir;
  std::vector<std::string> selectors;
  std::vector<std::string> excludes;
  std::string sync_type;                             // must be exactly "sync"
  std::optional<std::string> stages{};               // a stage selection such as "pre,run"
  std::optional<std::filesystem::path> cache_dir{};  // where each evaluation is cached
};

// One proposal per compiled asset that the selectors choose, in the order of
// load_compiled_assets: each asset is evaluated afresh, one after another, and shown with the
// stages its sync would run. Runs no stage and takes no lock; with a cache directory each
// evaluation is written to the evaluation cache.
//
// Checked before anything is evaluated, in this order: the assets load ("compile error: {}"),
// the sync type ("invalid sync_type: {}"). The evaluations are not logged. Then per asset: its
// compiled text must parse ("failed to parse compiled asset: {}"); its evaluation
// (evaluate_for_proposal) failing leaves the proposal without one, silently; an asset without an
// on-drift entry gets no stages; for one with a sync, `stages` (parsed once for the call) must
// parse ("stage '{}' is not defined in sync spec") and the dry run's stages are kept. A failure
// ends the whole call with no proposal, after the assets before it were evaluated (and cached).
// The default time limit is that of "vesk.yaml" in the current directory, read once (a file that
// does not load gives the default, with a warning). Blocks the calling thread, which must not be
// one of `runtime`'s workers for short work.
std::expected<std::vector<SyncProposal>, runtime::sync::SyncError> propose_sync(
    platform::task::Runtime& runtime, const ProposeSyncInputs& inputs,
    const runtime::sync::Connector& connect = runtime::sync::connect_resolved);

// The fresh evaluation of one compiled asset as a proposal shows it:
// runtime::sync::evaluate_and_cache with `default_timeout`, `cache_dir` and `connect`, whose error
// is returned unchanged.
std::expected<SyncProposalEvaluation, runtime::sync::SyncError> evaluate_for_proposal(
    platform::task::Runtime& runtime, const runtime::compile::CompiledAsset& asset,
    const runtime::duration::Duration& default_timeout,
    const std::optional<std::filesystem::path>& cache_dir,
    const runtime::sync::Connector& connect = runtime::sync::connect_resolved);

}  // namespace vesk::interface::sync
