/*
 * Logs advice about assets that may never be re-evaluated and syncs that may touch several models.
 * Both checks return nothing and only read their arguments, so callers cannot learn from them
 * whether a warning was given.
 */
#include "runtime/compile/templates/warnings.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "platform/log/logger.h"
#include "runtime/compile/dbt/multi_asset_step.h"

namespace vesk::runtime::compile::templates {
namespace {

namespace log = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::compile::template";

bool has_interval(const ResolvedAsset& asset) {
  for (const ResolvedOnDriftEntry& entry : asset.on_drift) {
    for (const kind::DesiredCondition& condition : entry.conditions) {
      // One condition with an interval, in whichever entry, is enough to keep the asset evaluated.
      if (condition.interval()) return true;
    }
  }
  return false;
}

}  // namespace

void warn_asset_readiness(std::span<const ResolvedAsset> assets) {
  // Skips the scan and the message formatting when warnings are off for this target.
  if (!log::enabled(log::Level::warn, log_target)) return;
  for (const ResolvedAsset& asset : assets) {
    const std::string& name = asset.name();
    // Tested first because an asset without entries has no interval either: with no upstreams it
    // would match both cases, and the `else` keeps it to one warning.
    if (asset.spec.on_drift.empty()) {
      log::warn(log_target,
                fmt::format("Asset '{}' has no onDrift entries: it will always be considered Ready",
                            name),
                {{"asset", name}});
    } else if (asset.spec.upstreams.empty() && !has_interval(asset)) {
      log::warn(log_target,
                fmt::format("Asset '{}' has no evaluation triggers (no interval, no upstreams): "
                            "after initial evaluation in serve, its state will not change",
                            name),
                {{"asset", name}});
    }
  }
}

void warn_multi_asset_sync(std::string_view sync_name, const kind::SyncSpec& spec) {
  std::optional<std::string> reason = dbt::detect_multi_asset_step(spec.run.args);
  // Each later step is looked at only while no reason is found, so a match in `run` hides one in
  // `pre` or `post`.
  if (!reason && spec.pre) reason = dbt::detect_multi_asset_step(spec.pre->args);
  if (!reason && spec.post) reason = dbt::detect_multi_asset_step(spec.post->args);
  if (!reason) return;
  log::warn(log_target,
            fmt::format("Sync '{}' {}: this conflicts with Vesk's per-Asset reconciliation loop",
                        sync_name, *reason),
            {{"sync", sync_name}});
}

}  // namespace vesk::runtime::compile::templates
