#include "runtime/evaluate/evaluate_selection.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <string_view>
#include <variant>

#include "platform/task/task_error.h"
#include "platform/task/task_set.h"
#include "runtime/evaluate/asset_connection.h"
#include "runtime/evaluate/evaluate_asset.h"
#include "runtime/warehouse/concurrency_limit.h"

namespace vesk::runtime::evaluate {
namespace {

using runtime::evaluate::AssetEvalResult;
using Pair = std::pair<std::string, AssetEvalResult>;
// What one task hands back: its place in the selection and its answer.
using TaskOutcome = std::pair<std::size_t, std::expected<AssetEvalResult, EvaluateError>>;

EvaluateError serialization(std::string text) {
  return EvaluateError{EvaluateError::Serialization{std::move(text)}};
}

EvaluateError join_error(const platform::task::JoinError& error) {
  return serialization(fmt::format("task join error: {}", error.to_string()));
}

// Whether the call that started a task has returned, shared by the call and its tasks. The call
// forces the cache files written until then to the disk in one go; a task that writes its file
// later forces that one itself.
struct CallState {
  std::atomic<bool> returned{false};
};

// The whole of one asset's task. Never throws: a failure that escapes the evaluation is the task's
// join error, reported for this asset's place in the selection.
std::expected<AssetEvalResult, EvaluateError> run_one(
    platform::task::Runtime& runtime, const PreparedAsset& prepared,
    const runtime::duration::Duration& default_timeout, const ResultStore* store,
    const CallState& call) noexcept {
  try {
    auto result = evaluate_prepared(runtime, prepared, default_timeout, store,
                                    platform::os::Flush::by_caller);
    // The call sets `returned` before it flushes: a file renamed into place before this load
    // reads false is covered by that flush, and one after it is flushed here. The result is
    // dropped by then, so a failing flush has nobody to tell.
    if (store != nullptr && result && call.returned.load()) {
      (void)store->flush();
    }
    return result;
  } catch (const std::exception& e) {
    return std::unexpected(join_error({platform::task::JoinError::Panicked{e.what()}}));
  } catch (...) {
    return std::unexpected(join_error({platform::task::JoinError::Panicked{}}));
  }
}

// Running evaluations per slot, against the limit the first connection of that slot reported. A
// connection's slot is the key of its warehouse::concurrency_limit. Used by the scheduling thread
// alone.
class ConnectionSlots {
 public:
  // The slot key of an asset, when its connection has a limit.
  std::optional<std::string> key_of(const PreparedAsset& prepared) {
    if (!prepared.connection || !prepared.asset.connection) return std::nullopt;
    warehouse::ConcurrencyLimit limit =
        warehouse::concurrency_limit(*prepared.connection, prepared.asset.connection->name());
    auto [it, inserted] = slots_.try_emplace(limit.key);
    if (inserted) it->second.limit = limit.limit;
    if (!it->second.limit) return std::nullopt;
    return std::move(limit.key);
  }

  bool free(const std::optional<std::string>& key) const {
    if (!key) return true;
    const Slot& slot = slots_.at(*key);
    return slot.running < *slot.limit;
  }
  void take(const std::optional<std::string>& key) {
    if (key) ++slots_.at(*key).running;
  }
  void give_back(const std::optional<std::string>& key) {
    if (key) --slots_.at(*key).running;
  }

 private:
  struct Slot {
    std::optional<std::size_t> limit;
    std::size_t running = 0;
  };
  std::map<std::string, Slot, std::less<>> slots_;
};

}  // namespace

std::expected<PreparedAsset, EvaluateError> prepare_asset(
    const runtime::compile::CompiledAssetFile& file, std::chrono::nanoseconds default_timeout) {
  auto asset = runtime::compile::parse_compiled_asset(file.text);
  if (!asset) {
    return std::unexpected(
        EvaluateError{EvaluateError::ParseCompiledAsset{asset.error().to_string()}});
  }
  auto connection = open_asset_connection(*asset, default_timeout);
  if (!connection) {
    return std::unexpected(
        EvaluateError{EvaluateError::ConnectionFailed{std::move(connection.error())}});
  }
  return PreparedAsset{file.name, std::move(*asset), std::move(*connection)};
}

std::expected<AssetEvalResult, EvaluateError> evaluate_prepared(
    platform::task::Runtime& runtime, const PreparedAsset& prepared,
    const runtime::duration::Duration& default_timeout, const ResultStore* store,
    platform::os::Flush flush) {
  auto result = runtime::evaluate::evaluate_asset(runtime, prepared.asset.name(),
                                                  prepared.asset.spec.on_drift, prepared.connection,
                                                  default_timeout, nullptr);
  if (!result) return std::unexpected(std::move(result.error()));
  if (store != nullptr) {
    auto written = store->write(*result, flush);
    if (!written) return std::unexpected(std::move(written.error()));
  }
  return std::move(*result);
}

namespace {

// The scheduling of evaluate_assets, up to the flush of the cache files. `started_any` tells
// whether any task was started, and so may have written a file.
std::expected<std::vector<Pair>, EvaluateError> run_all(
    platform::task::Runtime& runtime,
    std::vector<std::expected<PreparedAsset, EvaluateError>> selection,
    const std::shared_ptr<const ResultStore>& store,
    const runtime::duration::Duration& default_timeout, std::size_t max_running,
    const std::shared_ptr<const CallState>& call, bool& started_any) {
  max_running = std::max<std::size_t>(max_running, 1);
  const std::size_t count = selection.size();
  std::vector<std::optional<std::expected<AssetEvalResult, EvaluateError>>> outcomes(count);
  std::vector<std::optional<std::string>> keys(count);
  std::vector<std::string> names(count);  // the prepared assets move into their tasks
  ConnectionSlots slots;
  // No asset at or after the first known failure needs to run: the answer is an error either way.
  std::size_t stop_at = count;
  for (std::size_t i = 0; i < count; ++i) {
    if (selection[i]) {
      names[i] = selection[i]->name;
      keys[i] = slots.key_of(*selection[i]);
    } else {
      outcomes[i] = std::unexpected(std::move(selection[i].error()));
      stop_at = std::min(stop_at, i);
    }
  }

  // Dropped on every return: tasks still running finish on the runtime, unwanted.
  platform::task::TaskSet<TaskOutcome> tasks;
  std::vector<bool> started(count, false);
  std::size_t running = 0;
  std::size_t settled = 0;  // outcomes[0, settled) are all successes
  std::size_t next_unstarted = 0;
  for (;;) {
    while (settled < count && outcomes[settled] && *outcomes[settled]) ++settled;
    if (settled < count && outcomes[settled]) return std::unexpected(outcomes[settled]->error());
    if (settled == count) break;

    for (std::size_t i = next_unstarted; i < stop_at && running < max_running; ++i) {
      if (started[i] || !slots.free(keys[i])) continue;
      started[i] = true;
      started_any = true;
      slots.take(keys[i]);
      ++running;
      // The task owns its asset and connection share; `runtime` outlives every task it runs.
      tasks.spawn_blocking(
          runtime,
          [&runtime, i, prepared = std::move(*selection[i]), default_timeout, store,
           call]() -> TaskOutcome {
            return {i, run_one(runtime, prepared, default_timeout, store.get(), *call)};
          });
    }
    while (next_unstarted < count && started[next_unstarted]) ++next_unstarted;

    // Something is running: the first unsettled asset either runs or waits for a slot, and with
    // nothing running every slot is free.
    std::optional<platform::task::TaskSet<TaskOutcome>::Outcome> finished = tasks.join_next();
    if (!finished) return std::unexpected(serialization("task join error: no task is running"));
    if (!*finished) return std::unexpected(join_error(finished->error()));
    auto& [index, outcome] = **finished;
    --running;
    slots.give_back(keys[index]);
    if (!outcome) stop_at = std::min(stop_at, index);
    outcomes[index] = std::move(outcome);
  }

  std::vector<Pair> pairs;
  pairs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    pairs.emplace_back(std::move(names[i]), std::move(**outcomes[i]));
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const Pair& a, const Pair& b) { return a.first < b.first; });
  return pairs;
}

}  // namespace

std::expected<std::vector<Pair>, EvaluateError> evaluate_assets(
    platform::task::Runtime& runtime,
    std::vector<std::expected<PreparedAsset, EvaluateError>> selection,
    const std::shared_ptr<const ResultStore>& store,
    const runtime::duration::Duration& default_timeout, std::size_t max_running) {
  // Owned by the tasks too: those still running when the call returns outlive it.
  const auto call = std::make_shared<CallState>();
  bool started_any = false;
  auto pairs = run_all(runtime, std::move(selection), store, default_timeout, max_running, call,
                       started_any);
  call->returned.store(true);
  if (!store || !started_any) return pairs;
  auto flushed = store->flush();
  if (!flushed && pairs) return std::unexpected(std::move(flushed.error()));
  return pairs;
}

}  // namespace vesk::runtime::evaluate
