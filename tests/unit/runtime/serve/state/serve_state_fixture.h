/*
 * Builds the object under test for the serve-state tests and feeds it made-up inputs. A test calls
 * build() with the graph edges first, registers entries made by entry(), then drains the queues
 * with the start helpers and reports ends with the completion makers. Due times follow clock_,
 * which a test advances by hand, and the store can be filled or made to fail through store_.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/time/fake_monotonic_clock.h"
#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/duration/duration.h"
#include "runtime/evaluate/asset_eval_result.h"
#include "runtime/serve/state/serve_state.h"
#include "runtime/storage/storage_error.h"
#include "support/frozen_clock.h"
#include "support/memory_suspended_store.h"

namespace vesk::runtime::serve::state {

using namespace std::chrono_literals;

// A ServeState on fake clocks and an in-memory suspended store, with short ways to make the
// entries and task ends the tests feed it.
class ServeStateTest : public ::testing::Test {
 public:
  // Replaces any earlier state with a new one, while the clocks and the store carry over. A test
  // that wants an empty store assigns store_ before calling this.
  void build(const std::vector<compile::graph::GraphEdge>& edges = {}) {
    state_.emplace(edges, store_, clock_, utc_);
  }
  // Valid only after build(), since it dereferences an optional that starts empty.
  ServeState& state() { return *state_; }

  static AssetEntry entry(const std::string& name, const char* interval = nullptr,
                          bool auto_sync = true, bool has_on_drift = true) {
    AssetEntry entry{.name = name,
                     .compiled = nullptr,
                     .interval = std::nullopt,
                     .auto_sync = auto_sync,
                     .has_on_drift = has_on_drift};
    // The parse result is dereferenced directly, so the text must be a valid duration such as
    // "1m".
    if (interval != nullptr) entry.interval = *duration::Duration::parse(interval);
    return entry;
  }

  // An evaluation of `name` with one condition per flag, ready when the flag is true.
  static EvaluateCompletion evaluated(const std::string& name, const std::vector<bool>& ready) {
    evaluate::AssetEvalResult result{
        .asset_name = name, .ready = true, .conditions = {}, .evaluation_id = std::nullopt};
    // The flags {true, false} give c0 ready and c1 drifted, and the overall flag ends false. No
    // flags leave it true with no conditions.
    for (std::size_t i = 0; i < ready.size(); ++i) {
      evaluate::ConditionStatus status{evaluate::ConditionStatus::Ready{}};
      if (!ready[i]) status = {evaluate::ConditionStatus::Drifted{"stale"}};
      result.conditions.push_back({"c" + std::to_string(i), "SQL", status});
      result.ready = result.ready && ready[i];
    }
    return {name, EvaluateOutcome{std::move(result), "t0", "t1"}};
  }
  static EvaluateCompletion evaluation_error(const std::string& name) {
    return {name, EvaluateOutcome{std::unexpected(evaluate::EvaluateError{
                                      evaluate::EvaluateError::TimedOut{"c0", 30}}),
                                  "t0", "t1"}};
  }
  static SyncCompletion synced(const std::string& name, bool success,
                               const std::string& execution_id = "run") {
    sync::SyncExecutionResult result;
    result.execution_id = execution_id;
    result.asset_name = name;
    result.success = success;
    return {name, result};
  }
  static SyncCompletion sync_error(const std::string& name) {
    return {name, sync::SyncError{sync::SyncError::LockStorageIo{
                      {storage::StorageError::Io{"bucket unreachable"}}}}};
  }

  // Every name next_spawnable / next_syncable hands out now, without a limit.
  std::vector<std::string> start_evaluations() {
    // Handing out a name also counts it as running, so this changes the state, and a second call
    // right after returns nothing.
    std::vector<std::string> names;
    while (auto name = state().next_spawnable(std::nullopt)) names.push_back(*name);
    return names;
  }
  std::vector<std::string> start_syncs() {
    std::vector<std::string> names;
    while (auto name = state().next_syncable(std::nullopt)) names.push_back(*name);
    return names;
  }

  platform::time::FakeMonotonicClock clock_;
  test_support::FrozenClock utc_{platform::time::SysTime{} + 1'700'000'000s};
  std::shared_ptr<test_support::MemorySuspendedStore> store_ =
      std::make_shared<test_support::MemorySuspendedStore>();
  // Declared last so that it is destroyed before the clocks and the store it was built on.
  std::optional<ServeState> state_;
};

}  // namespace vesk::runtime::serve::state
