// Reading a large compiled target: a generated project of 100,000 assets (100 per resource file;
// asset i reads assets i/2 and i/3, so about 200,000 edges) compiled once before any timing, then
// - `dry_run_select`: the evaluate command's dry run of "+a50000+" (read "graph.json", select, read
//   and parse the compiled files of the picked assets), next to its floor, Python's own json.load
//   of the same "graph.json" (the fastest of 5 loads in one interpreter, timed inside it). Goal:
//   at most 0.3 times the floor, and the peak memory of a fresh process that only runs the dry run
//   at most 4 times the size of "graph.json".
// - `list_resources`: the listing of every compiled asset, made into its JSON text as the host
//   function does. Goal: under 0.5 s.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bench_support.h"
#include "interface/evaluate/evaluate_all.h"
#include "interface/ls/ls.h"
#include "interface/ls/ls_output.h"
#include "platform/task/runtime.h"
#include "runtime/compile/compile.h"

namespace {

namespace fs = std::filesystem;

constexpr int assets = 100000;
constexpr int assets_per_file = 100;
constexpr const char* selector = "+a50000+";

std::string resource_file(int file) {
  std::string text;
  for (int i = file * assets_per_file; i < (file + 1) * assets_per_file; ++i) {
    std::string upstreams;
    if (i >= 2) upstreams += fmt::format("\n    - a{}", i / 2);
    if (i >= 3) upstreams += fmt::format("\n    - a{}", i / 3);
    text += fmt::format(
        "---\napiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata:\n  name: a{0}\n  labels:\n"
        "    team: team-{1}\n    layer: mart\nspec:\n  connection: warehouse\n"
        "  upstreams:{2}\n  onDrift:\n    - conditions: checks-{3}\n      sync: build-{3}\n",
        i, i % 7, upstreams.empty() ? " []" : upstreams, file);
  }
  text += fmt::format(
      "---\napiVersion: vesk.dev/v1alpha1\nkind: Conditions\nmetadata:\n  name: checks-{0}\n"
      "spec:\n  - type: SQL\n    name: has-rows\n    query: select count(*) > 0 from t{0}\n"
      "    interval: 15m\n"
      "---\napiVersion: vesk.dev/v1alpha1\nkind: Sync\nmetadata:\n  name: build-{0}\nspec:\n"
      "  run:\n    type: Command\n    args: [dbt, run, --select, '{{{{ asset.modelName }}}}']\n",
      file);
  return text;
}

// The compiled target, in a fresh directory removed at exit.
class Target {
 public:
  Target() : dir_("vesk-target-bench") {
    const fs::path resources = dir_.path() / "resources";
    fs::create_directories(resources);
    std::ofstream(resources / "warehouse.yaml")
        << "apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata:\n  name: warehouse\n"
           "spec:\n  type: duckdb\n  path: warehouse.duckdb\n";
    for (int file = 0; file < assets / assets_per_file; ++file) {
      std::ofstream(resources / fmt::format("models_{:04}.yaml", file)) << resource_file(file);
    }
    auto output = vesk::runtime::compile::compile(resources, target());
    if (!output) {
      std::fprintf(stderr, "compile failed: %s\n", output.error().to_string().c_str());
      std::abort();
    }
    graph_bytes_ = fs::file_size(target() / "graph.json");
  }
  fs::path target() const { return dir_.path() / "target"; }
  fs::path cache() const { return dir_.path() / "cache"; }
  std::uintmax_t graph_bytes() const { return graph_bytes_; }

 private:
  vesk::bench::ScratchDir dir_;
  std::uintmax_t graph_bytes_ = 0;
};

const Target& target() {
  static const Target instance;
  return instance;
}

vesk::platform::task::Runtime& runtime() {
  static const auto instance = vesk::platform::task::Runtime::build();
  if (!instance) std::abort();
  return **instance;
}

// The dry run of the selector; the number of assets it picked, or -1 on failure.
long dry_run(const fs::path& target_dir, const fs::path& cache_dir) {
  vesk::interface::evaluate::EvaluateAllRequest request;
  request.target_dir = target_dir;
  request.selectors = {selector};
  request.cache_dir = cache_dir;
  request.dry_run = true;
  auto answer = vesk::interface::evaluate::evaluate_all(runtime(), request);
  if (!answer) return -1;
  auto text = vesk::interface::evaluate::write_answer(*answer);
  if (!text) return -1;
  return static_cast<long>(
      std::get<std::vector<vesk::runtime::evaluate::DryRunResult>>(*answer).size());
}

void dry_run_select(benchmark::State& state) {
  long picked = 0;
  for (auto _ : state) {
    picked = dry_run(target().target(), target().cache());
    if (picked < 0) {
      state.SkipWithError("the dry run failed");
      return;
    }
  }
  state.counters["picked"] = static_cast<double>(picked);
}

void list_resources(benchmark::State& state) {
  std::size_t listed = 0;
  for (auto _ : state) {
    auto output = vesk::interface::ls::ls(target().target(), {});
    if (!output) {
      state.SkipWithError(output.error().to_string().c_str());
      return;
    }
    auto text = vesk::interface::ls::write_compact_json(*output);
    if (!text) {
      state.SkipWithError("the listing does not write");
      return;
    }
    listed = output->assets.size();
  }
  state.counters["assets"] = static_cast<double>(listed);
}

// The floor: the fastest of 5 json.load calls of "graph.json" in one Python interpreter, timed
// inside it, so that the interpreter's start counts for nothing. Seconds; NaN on failure.
double python_json_load() {
  const std::string command = fmt::format(
      "/usr/bin/python3 -c 'import json, sys, time\n"
      "best = None\n"
      "for _ in range(5):\n"
      "    start = time.perf_counter()\n"
      "    with open(sys.argv[1]) as f: json.load(f)\n"
      "    took = time.perf_counter() - start\n"
      "    best = took if best is None else min(best, took)\n"
      "print(best)' '{}'",
      (target().target() / "graph.json").string());
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return std::nan("");
  double seconds = std::nan("");
  if (std::fscanf(child, "%lf", &seconds) != 1) seconds = std::nan("");
  if (::pclose(child) != 0) return std::nan("");
  return seconds;
}

// Run as "target_bench --peak-memory TARGET CACHE": one dry run in a fresh process, which prints
// its peak resident memory in kB.
int peak_memory_child(const char* target_dir, const char* cache_dir) {
  if (dry_run(target_dir, cache_dir) < 0) return 1;
  std::printf("%ld\n", vesk::bench::peak_resident_kb());
  return 0;
}

double peak_memory_mb() {
  return vesk::bench::child_peak_memory_mb(target().target().string(), target().cache().string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--peak-memory") {
    return peak_memory_child(argv[2], argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  target();  // generated and compiled before any timing starts
  benchmark::RegisterBenchmark("dry_run_select", dry_run_select)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5)
      ->UseRealTime();
  benchmark::RegisterBenchmark("list_resources", list_resources)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(5)
      ->UseRealTime();
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double floor = python_json_load();
  const double select = reporter.fastest("dry_run_select");
  const double list = reporter.fastest("list_resources");
  const double graph_mb = static_cast<double>(target().graph_bytes()) / 1e6;
  const double peak = peak_memory_mb();
  std::printf("graph.json of %d assets: %.1f MB; Python's json.load %.1f ms\n", assets, graph_mb,
              floor * 1e3);
  std::printf("  dry run of %s: %.1f ms, ratio to json.load %.2f (goal at most 0.3)\n", selector,
              select * 1e3, select / floor);
  std::printf(
      "  peak memory of one dry run in a fresh process: %.1f MB, %.2f times the file "
      "(goal at most 4)\n",
      peak, peak / graph_mb);
  std::printf("list_resources of %d compiled assets: %.1f ms (goal under 500)\n", assets,
              list * 1e3);
  benchmark::Shutdown();
  return 0;
}
