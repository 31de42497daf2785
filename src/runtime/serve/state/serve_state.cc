#include "runtime/serve/state/serve_state.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/log/logger.h"

namespace vesk::runtime::serve::state {

namespace log = platform::log;
using platform::time::MonoTime;

ServeState::ServeState(std::span<const compile::graph::GraphEdge> edges,
                       std::shared_ptr<const storage::SuspendedStore> suspended_store,
                       const platform::time::MonotonicClock& monotonic,
                       const platform::time::Clock& utc)
    : monotonic_(monotonic),
      utc_(utc),
      scheduler_(monotonic),
      guardrail_(monotonic),
      suspended_store_(std::move(suspended_store)) {
  graph::EdgeMaps maps = graph::build_edge_maps(edges);
  downstream_ = std::move(maps.downstream);
  upstream_ = std::move(maps.upstream);
}

void ServeState::restore_readiness(const storage::ReadinessMap& readiness) {
  for (const auto& [name, ready] : readiness) readiness_.insert_or_assign(name, ready);
}

void ServeState::register_assets(std::span<const AssetEntry> entries) {
  for (const AssetEntry& entry : entries) {
    const auto known = readiness_.find(entry.name);
    const bool ready = known != readiness_.end() && known->second;
    // An asset known ready waits for its timer; one whose upstreams are not ready waits for them.
    if (!ready && all_upstreams_ready(entry.name)) eval_queue_.enqueue(entry.name);
    if (entry.interval) scheduler_.register_asset(entry.name, *entry.interval);
    entries_.insert_or_assign(entry.name, SyncSettings{entry.auto_sync, entry.has_on_drift});
  }
}

bool ServeState::all_upstreams_ready(const std::string& name) const {
  const auto upstreams = upstream_.find(name);
  if (upstreams == upstream_.end()) return true;
  return std::all_of(upstreams->second.begin(), upstreams->second.end(),
                     [this](const std::string& upstream) {
                       const auto known = readiness_.find(upstream);
                       return known != readiness_.end() && known->second;
                     });
}

std::optional<std::string> ServeState::next_spawnable(std::optional<std::uint64_t> limit) {
  if (limit && in_flight_.size() >= *limit) return std::nullopt;
  while (std::optional<std::string> name = eval_queue_.pop_front()) {
    // Queued again while its evaluation ran: that evaluation answers the request.
    if (in_flight_.contains(*name)) continue;
    in_flight_.insert(*name);
    return name;
  }
  return std::nullopt;
}

std::optional<std::string> ServeState::next_syncable(std::optional<std::uint64_t> limit) {
  if (limit && syncing_.size() >= *limit) return std::nullopt;
  std::vector<std::string> set_aside;
  std::optional<std::string> answer;
  while (std::optional<std::string> name = sync_queue_.pop_front()) {
    // A sync that runs started before the request, so the request must survive it.
    if (syncing_.contains(*name)) {
      set_aside.push_back(std::move(*name));
      continue;
    }
    syncing_.insert(*name);
    answer = std::move(name);
    break;
  }
  for (const std::string& name : set_aside) sync_queue_.enqueue(name);
  return answer;
}

bool ServeState::request_sync(const std::string& name) {
  const auto settings = entries_.find(name);
  if (settings == entries_.end()) return false;
  // Asked before the other checks, for every asset of the controller; an unanswered question
  // must not stop syncs, so an error reads as not suspended.
  const auto exists = suspended_store_->exists(name);
  const bool suspended = exists && *exists;
  if (!settings->second.auto_sync || !settings->second.has_on_drift) return false;
  if (syncing_.contains(name)) return false;
  if (suspended) return false;
  if (guardrail_.is_backoff_active(name)) {
    // Nothing else would ask again for an asset without a timer whose upstreams stay as they
    // are, so the request is made again when the backoff ends.
    if (const auto until = guardrail_.backoff_until(name)) sync_retries_.set(name, *until);
    return false;
  }
  const bool queued = sync_queue_.enqueue(name);
  sync_retries_.erase(name);
  return queued;
}

std::optional<MonoTime> ServeState::earliest_wakeup() const {
  std::optional<MonoTime> earliest = sync_retries_.earliest();
  if (const auto timed = scheduler_.earliest()) {
    if (!earliest || timed->first < *earliest) earliest = timed->first;
  }
  return earliest;
}

void ServeState::enqueue_due() {
  const MonoTime now = monotonic_.now();
  for (const std::string& name : sync_retries_.take_due(now)) request_sync(name);

  const auto earliest = scheduler_.earliest();
  if (!earliest || earliest->first > now) return;
  const std::string& name = earliest->second;
  scheduler_.reschedule(name);
  if (in_flight_.contains(name)) return;
  if (all_upstreams_ready(name)) {
    eval_queue_.enqueue(name);
    return;
  }
  log::debug(log_target, "evaluate skipped: upstream not ready", {{"asset", name}});
}

std::optional<std::size_t> ServeState::ready_count(const std::string& name) const {
  const auto it = ready_counts_.find(name);
  if (it == ready_counts_.end()) return std::nullopt;
  return it->second;
}

storage::ReadinessMap ServeState::readiness() const {
  return storage::ReadinessMap(readiness_.begin(), readiness_.end());
}

}  // namespace vesk::runtime::serve::state
