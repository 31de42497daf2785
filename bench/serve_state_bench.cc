// The controller's bookkeeping: grouping a graph into connected components (10,000 to 1,000,000
// nodes, groups of 100, about two edges per node), and one timer wake of a controller with 1,000
// to 100,000 timed assets on a stepped clock: finding the earliest wake-up and acting on it, alone
// and together with the evaluation it starts and the completion rules that apply its result.
// Prints the cost per node and per wake; the goals are a flat cost per node and under 50 us per
// wake at 10,000 timed assets.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bench_support.h"
#include "platform/time/clock.h"
#include "platform/time/fake_monotonic_clock.h"
#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/duration/duration.h"
#include "runtime/serve/graph/connected_components.h"
#include "runtime/serve/state/serve_state.h"
#include "runtime/storage/suspended_store.h"

namespace {

namespace graph = vesk::runtime::compile::graph;
namespace state = vesk::runtime::serve::state;
namespace storage = vesk::runtime::storage;
using vesk::platform::time::FakeMonotonicClock;

constexpr int nodes_per_group = 100;

// Groups of 100 nodes; node j reads node j-1 and node j/3 of its group. Names and edges come
// sorted, as compilation writes them, which puts each group's nodes far apart in the edge list.
graph::DependencyGraph make_graph(int nodes) {
  graph::DependencyGraph g;
  for (int i = 0; i < nodes; ++i) {
    g.nodes.push_back(
        {fmt::format("group_{:05}.model_{:02}", i / nodes_per_group, i % nodes_per_group),
         "Asset",
         {}});
  }
  for (int i = 0; i < nodes; ++i) {
    const int group = i / nodes_per_group * nodes_per_group;
    const int j = i % nodes_per_group;
    if (j >= 1) g.edges.push_back({g.nodes[group + j - 1].name, g.nodes[i].name});
    if (j >= 3) g.edges.push_back({g.nodes[group + j / 3].name, g.nodes[i].name});
  }
  return g;
}

void components(benchmark::State& bench) {
  const graph::DependencyGraph g = make_graph(static_cast<int>(bench.range(0)));
  for (auto _ : bench)
    benchmark::DoNotOptimize(vesk::runtime::serve::graph::connected_components(g));
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(components)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

// The floor: what any grouping by name must do at least, an index from name to node and a
// look-up of both ends of every edge in it.
void components_floor(benchmark::State& bench) {
  const graph::DependencyGraph g = make_graph(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(g.nodes.size());
    for (std::size_t i = 0; i < g.nodes.size(); ++i) position.emplace(g.nodes[i].name, i);
    std::size_t sum = 0;
    for (const auto& edge : g.edges) sum += position.at(edge.from) ^ position.at(edge.to);
    benchmark::DoNotOptimize(sum);
  }
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(components_floor)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3);

// No asset is ever suspended; answers at once, as a local store would for a missing file.
class NothingSuspended final : public storage::SuspendedStore {
 public:
  std::string debug_text() const override { return "NothingSuspended"; }
  std::expected<void, storage::StorageError> write(
      const vesk::runtime::storage::SuspendedInfo&) const override {
    return {};
  }
  std::expected<std::optional<vesk::runtime::storage::SuspendedInfo>, storage::StorageError> read(
      std::string_view) const override {
    return std::nullopt;
  }
  std::expected<void, storage::StorageError> remove(std::string_view) const override { return {}; }
  std::expected<bool, storage::StorageError> exists(std::string_view) const override {
    return false;
  }
};

class FixedUtc final : public vesk::platform::time::Clock {
 public:
  vesk::platform::time::SysTime now() const override { return {}; }
};

// A controller of `assets` timed assets without edges, all known ready, with intervals from 60
// to about 100 seconds so that due times interleave.
struct Controller {
  explicit Controller(int assets)
      : state(std::vector<graph::GraphEdge>{}, std::make_shared<NothingSuspended>(), clock, utc) {
    std::vector<state::AssetEntry> entries;
    vesk::runtime::storage::ReadinessMap ready;
    for (int i = 0; i < assets; ++i) {
      state::AssetEntry entry;
      entry.name = fmt::format("asset_{:06}", i);
      entry.interval =
          *vesk::runtime::duration::Duration::parse(fmt::format("{}ms", 60'000 + i % 40'000));
      entry.has_on_drift = true;
      ready.emplace(entry.name, true);
      entries.push_back(std::move(entry));
    }
    state.restore_readiness(ready);
    state.register_assets(entries);
  }

  // Sleeps to the earliest wake-up and acts on it.
  void wake() {
    clock.advance_to(*state.earliest_wakeup());
    state.enqueue_due();
  }

  FakeMonotonicClock clock;
  FixedUtc utc;
  state::ServeState state;
};

void wake(benchmark::State& bench) {
  Controller controller(static_cast<int>(bench.range(0)));
  for (auto _ : bench) controller.wake();
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(wake)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Repetitions(3);

// A wake, the evaluation it starts, and the completion rules for its ready result.
void wake_and_evaluate(benchmark::State& bench) {
  Controller controller(static_cast<int>(bench.range(0)));
  for (auto _ : bench) {
    controller.wake();
    const std::optional<std::string> name = controller.state.next_spawnable(std::nullopt);
    vesk::runtime::evaluate::AssetEvalResult result;
    result.asset_name = *name;
    result.conditions.push_back({"fresh", "Freshness", {}});
    controller.state.on_evaluate_complete(
        {*name, state::EvaluateOutcome{std::move(result), "", ""}});
  }
  bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(wake_and_evaluate)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ncomponents, wall per node (goal: flat, like the floor's):\n");
  for (const char* nodes : {"10000", "100000", "1000000"}) {
    const double seconds = reporter.fastest(std::string("components/") + nodes);
    const double floor = reporter.fastest(std::string("components_floor/") + nodes);
    std::printf("  %8s nodes: %.0f ns, floor %.0f ns, ratio %.2f\n", nodes,
                seconds * 1e9 / std::stod(nodes), floor * 1e9 / std::stod(nodes), seconds / floor);
  }
  std::printf("per wake (goal: under 50 us at 10,000 timed assets):\n");
  for (const char* name : {"wake", "wake_and_evaluate"}) {
    for (const char* assets : {"1000", "10000", "100000"}) {
      const double seconds = reporter.fastest(std::string(name) + "/" + assets);
      std::printf("  %-18s %7s assets: %.2f us\n", name, assets, seconds * 1e6);
    }
  }
  benchmark::Shutdown();
  return 0;
}
