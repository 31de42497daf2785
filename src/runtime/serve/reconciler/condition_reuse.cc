#include "runtime/serve/reconciler/condition_reuse.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/logger.h"
#include "platform/time/format_time.h"
#include "platform/time/parse_rfc3339.h"
#include "platform/time/utc_time.h"
#include "runtime/serve/reconciler/task_context.h"

namespace vesk::runtime::serve::reconciler {
namespace {

using platform::time::UtcTime;

// Whether `from` lies strictly less than `span` before `to` (REQUIRES: from <= to). Whole seconds
// first, then nanoseconds, so no sum can overflow however long the span.
bool within(const UtcTime& from, const UtcTime& to, const duration::Duration& span) {
  std::uint64_t secs = static_cast<std::uint64_t>((to.seconds - from.seconds).count());
  std::uint32_t nanos = 0;
  if (to.nanos >= from.nanos) {
    nanos = to.nanos - from.nanos;
  } else {
    --secs;
    nanos = 1'000'000'000u + to.nanos - from.nanos;
  }
  if (secs != span.secs()) return secs < span.secs();
  return nanos < span.subsec_nanos();
}

}  // namespace

std::optional<duration::Duration> cache_lifetime(const kind::DesiredCondition& condition,
                                                 const compile::CompiledAsset& asset) {
  if (condition.evaluate_cache_ttl()) return condition.evaluate_cache_ttl();
  return asset.spec.evaluate_cache_ttl;
}

evaluate::CachedResults resolve_cached_conditions(const compile::CompiledAsset& asset,
                                                  const storage::ConditionCache& cache,
                                                  const platform::time::Clock& clock) {
  evaluate::CachedResults reusable;
  // Only the conditions with a lifetime can be reused, so only their entries are read; without
  // one the cache is not read at all.
  std::vector<std::string> wanted;
  for (const compile::ResolvedOnDriftEntry& entry : asset.spec.on_drift) {
    for (const kind::DesiredCondition& condition : entry.conditions) {
      if (cache_lifetime(condition, asset)) wanted.push_back(condition.name());
    }
  }
  if (wanted.empty()) return reusable;
  auto stored = cache.read_conditions(asset.name(), wanted);
  if (!stored || stored->empty()) return reusable;
  const UtcTime now = UtcTime::from(clock.now());
  for (const compile::ResolvedOnDriftEntry& entry : asset.spec.on_drift) {
    for (const kind::DesiredCondition& condition : entry.conditions) {
      const std::optional<duration::Duration> lifetime = cache_lifetime(condition, asset);
      // A condition named by two entries is taken once (its stored result is moved out).
      if (!lifetime || reusable.contains(condition.name())) continue;
      const auto found = stored->find(condition.name());
      if (found == stored->end()) continue;
      auto cached_at = platform::time::parse_rfc3339(found->second.cached_at);
      if (!cached_at || *cached_at > now) continue;
      if (within(*cached_at, now, *lifetime)) {
        reusable.insert_or_assign(condition.name(), std::move(found->second.result));
      }
    }
  }
  return reusable;
}

bool update_condition_cache(const compile::CompiledAsset& asset,
                            const evaluate::AssetEvalResult& result,
                            const evaluate::CachedResults& reused,
                            const storage::ConditionCache& cache,
                            const platform::time::Clock& clock) {
  storage::ConditionCacheEntries fresh;
  std::size_t position = 0;
  for (const compile::ResolvedOnDriftEntry& entry : asset.spec.on_drift) {
    for (const kind::DesiredCondition& condition : entry.conditions) {
      if (position >= result.conditions.size()) break;
      const evaluate::ConditionResult& evaluated = result.conditions[position++];
      if (reused.contains(condition.name())) continue;
      fresh.insert_or_assign(evaluated.condition_name, storage::ConditionCacheEntry{evaluated, {}});
    }
  }
  // Every result reused, the common case in serve: the clock is not read.
  if (fresh.empty()) return false;
  const std::string cached_at = platform::time::format_utc_timestamp(clock.now());
  for (auto& [name, entry] : fresh) entry.cached_at = cached_at;
  auto written = cache.write(asset.name(), fresh);
  if (!written) {
    platform::log::warn(log_target, "failed to write condition cache",
                        {{"asset", asset.name()}, {"error", written.error()}});
  }
  return true;
}

}  // namespace vesk::runtime::serve::reconciler
