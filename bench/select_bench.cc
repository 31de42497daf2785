// Selecting compiled assets on a generated graph of 100,000 nodes (1,000 components of 100, about
// two upstreams per node): reading and parsing "graph.json" plus the selection, next to a floor
// that reads the same file and parses it with a plain JSON parser. Prints each selection's ratio
// to the floor; the goal is at most 3. In-memory selections on 10,000 and 100,000 nodes, next to
// a linear scan of the same graphs, show how the selection alone grows with the graph.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_support.h"
#include "runtime/compile/graph/dependency_graph.h"
#include "runtime/compile/graph/graph_json.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/select/select_assets.h"

namespace {

namespace fs = std::filesystem;
namespace graph = vesk::runtime::compile::graph;

constexpr int nodes_per_component = 100;

std::string node_name(int component, int node) {
  return fmt::format("component_{:04}.model_{:02}", component, node);
}

// Node j of a component reads node j-1 and node j/3; every node carries its component and a team,
// node 50 of each component also tier=gold.
graph::DependencyGraph make_graph(int components) {
  struct Asset {
    std::string name;
    graph::Labels labels;
    std::vector<std::string> upstreams;
  };
  std::vector<Asset> assets;
  for (int c = 0; c < components; ++c) {
    for (int j = 0; j < nodes_per_component; ++j) {
      Asset asset{node_name(c, j),
                  {{"component", fmt::format("c{}", c)}, {"team", fmt::format("t{}", j % 10)}},
                  {}};
      if (j == 50) asset.labels.emplace("tier", "gold");
      if (j >= 1) asset.upstreams.push_back(node_name(c, j - 1));
      if (j >= 3) asset.upstreams.push_back(node_name(c, j / 3));
      assets.push_back(std::move(asset));
    }
  }
  std::vector<graph::GraphAsset> input;
  for (const Asset& asset : assets) input.push_back({asset.name, &asset.labels, asset.upstreams});
  return graph::build_graph(input);
}

// A target directory holding the 100,000-node "graph.json", removed at exit.
class Target {
 public:
  Target() : dir_("vesk-select-bench") {
    const std::string text = graph::write_graph_json(make_graph(1000)).value();
    std::ofstream(dir() / "graph.json", std::ios::binary) << text;
    bytes_ = text.size();
  }
  const fs::path& dir() const { return dir_.path(); }
  std::size_t bytes() const { return bytes_; }

 private:
  vesk::bench::ScratchDir dir_;
  std::size_t bytes_ = 0;
};

const Target& target() {
  static const Target instance;
  return instance;
}

const std::map<std::string, std::string>& selectors() {
  static const std::map<std::string, std::string> instance = {
      {"name", fmt::format("+{}+", node_name(5, 50))},
      {"label", "label:tier=gold"},
      {"depth", "2+label:tier=gold+2"},
  };
  return instance;
}

void plain_json_parse(benchmark::State& state) {
  for (auto _ : state) {
    const std::string text = vesk::bench::read_file(target().dir() / "graph.json");
    benchmark::DoNotOptimize(nlohmann::json::parse(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target().bytes()));
}

void whole_selection(benchmark::State& state, const std::string& selector) {
  const std::vector<std::string> chosen = {selector};
  std::size_t selected = 0;
  for (auto _ : state) {
    auto names = vesk::runtime::compile::resolve_compiled_asset_names(target().dir(), chosen, {});
    if (!names) {
      state.SkipWithError(names.error().to_string().c_str());
      return;
    }
    selected = names->size();
  }
  state.counters["selected"] = static_cast<double>(selected);
}

void in_memory_selection(benchmark::State& state, const std::string& selector) {
  const graph::DependencyGraph graph = make_graph(static_cast<int>(state.range(0)));
  const std::vector<std::string> chosen = {selector};
  for (auto _ : state) {
    // The view is made on every call, as the loading of compiled assets makes it.
    auto names = vesk::runtime::select::select_assets(graph::selection_graph(graph), chosen, {});
    if (!names) {
      state.SkipWithError(names.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(names);
  }
  state.SetComplexityN(state.range(0) * nodes_per_component);
}

// A floor for the in-memory selections: one sequential pass that hashes every node name and both
// ends of every edge. The selections' hash maps reach memory at random, so their ratio to this
// floor grows where the larger graph outgrows the caches, not because the work is more than
// linear.
void scan_floor(benchmark::State& state) {
  const graph::DependencyGraph graph = make_graph(static_cast<int>(state.range(0)));
  const std::hash<std::string_view> hash;
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const graph::GraphNode& node : graph.nodes) sum += hash(node.name);
    for (const graph::GraphEdge& edge : graph.edges) sum += hash(edge.from) ^ hash(edge.to);
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("plain_json_parse", plain_json_parse)
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5);
  for (const auto& [name, selector] : selectors()) {
    benchmark::RegisterBenchmark(("whole_selection/" + name).c_str(), whole_selection, selector)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5);
  }
  benchmark::RegisterBenchmark("scan_floor", scan_floor)
      ->Unit(benchmark::kMillisecond)
      ->Arg(100)
      ->Arg(1000);
  for (const auto& [name, selector] : selectors()) {
    benchmark::RegisterBenchmark(("in_memory_selection/" + name).c_str(), in_memory_selection,
                                 selector)
        ->Unit(benchmark::kMillisecond)
        ->Arg(100)
        ->Arg(1000);
  }
  target();  // written before any timing starts
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double floor = reporter.fastest("plain_json_parse");
  const double scan_small = reporter.fastest("scan_floor/100");
  const double scan_large = reporter.fastest("scan_floor/1000");
  std::printf("graph.json: 100,000 nodes, %zu edges, %.1f MB; plain JSON parse %.1f ms\n",
              make_graph(1000).edges.size(), static_cast<double>(target().bytes()) / 1e6,
              floor * 1e3);
  std::printf("whole selection (read, parse, select) against the plain parse, goal at most 3:\n");
  for (const auto& [name, selector] : selectors()) {
    const double whole = reporter.fastest("whole_selection/" + name);
    std::printf("  %-28s %7.1f ms  ratio %.2f\n", selector.c_str(), whole * 1e3, whole / floor);
  }
  std::printf("selection in memory against one hashing pass over the graph (10k | 100k nodes):\n");
  std::printf("  %-28s %7.2f ms %8.2f ms\n", "scan floor", scan_small * 1e3, scan_large * 1e3);
  for (const auto& [name, selector] : selectors()) {
    const double small = reporter.fastest("in_memory_selection/" + name + "/100");
    const double large = reporter.fastest("in_memory_selection/" + name + "/1000");
    std::printf("  %-28s %7.2f ms %8.2f ms  ratio to floor %.1f | %.1f\n", selector.c_str(),
                small * 1e3, large * 1e3, small / scan_small, large / scan_large);
  }
  benchmark::Shutdown();
  return 0;
}
