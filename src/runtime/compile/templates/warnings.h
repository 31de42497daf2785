#pragma once

#include <span>
#include <string_view>

#include "runtime/compile/resolved_asset.h"
#include "runtime/kind/sync_spec.h"

// Advisory warnings of resolution, emitted as WARN events as they are found. They never change
// the outcome of a compilation.
namespace vesk::runtime::compile::templates {

// For each asset in order:
// - no onDrift entry: "Asset '{}' has no onDrift entries: it will always be considered Ready";
// - else no upstream and no condition with an evaluation interval (a Freshness condition always
//   has one): "Asset '{}' has no evaluation triggers (no interval, no upstreams): after initial
//   evaluation in serve, its state will not change".
// Both carry the field `asset`.
void warn_asset_readiness(std::span<const ResolvedAsset> assets);

// At most one warning for one Sync resource, when a step may update several models in one run:
// the reason of dbt::detect_multi_asset_step for the `run` step, else `pre`, else `post`, as
// "Sync '{}' {}: this conflicts with Vesk's per-Asset reconciliation loop" with the field `sync`.
void warn_multi_asset_sync(std::string_view sync_name, const kind::SyncSpec& spec);

}  // namespace vesk::runtime::compile::templates
