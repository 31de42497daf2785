// Compiling generated projects of 1,000 and 10,000 assets (100 per file; each asset with two
// upstreams and one onDrift entry whose Conditions hold two conditions) next to a floor that
// reads the same resource files with libyaml's event parser and writes as many output files of
// the same sizes as the compilation writes, each under a temporary name and then renamed. Prints
// the ratio of compile to floor (goal: at most 1.2 at 10,000 assets), the time per asset at both
// sizes (linear growth keeps it flat), the CPU time of all threads, and the peak memory of a
// compilation of each size, measured in a child process of its own (goal: under 300 MB at 10,000
// assets).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <yaml.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "runtime/compile/compile.h"

namespace {

namespace fs = std::filesystem;

constexpr int assets_per_file = 100;
constexpr int sizes[] = {1000, 10000};

std::string asset_name(int i) { return fmt::format("model_{:05}", i); }

// One resource file: a Sync shared by the file's assets, then per asset its Conditions and
// the Asset itself. Asset i reads assets i-1 and i/2 (the first reads none), so the graph is
// connected and has no cycle.
std::string resource_file(int file) {
  std::string text = fmt::format(
      "apiVersion: vesk.dev/v1alpha1\nkind: Sync\nmetadata:\n  name: build-{0}\nspec:\n"
      "  run:\n    type: Command\n    args: [dbt, run, --select, '{{{{ asset.modelName }}}}', "
      "--vars, '{{{{ sync.vars }}}}']\n    env:\n      DBT_PROFILES_DIR: /etc/dbt\n"
      "  timeout: 30m\n",
      file);
  for (int i = file * assets_per_file; i < (file + 1) * assets_per_file; ++i) {
    const std::string name = asset_name(i);
    std::string upstreams;
    if (i > 0)
      upstreams = fmt::format("\n    - {}\n    - {}", asset_name(i - 1), asset_name(i / 2));
    text += fmt::format(
        "---\napiVersion: vesk.dev/v1alpha1\nkind: Conditions\nmetadata:\n  name: {0}-checks\n"
        "spec:\n"
        "  - type: SQL\n    name: {0}-has-rows\n    query: select count(*) > 0 from analytics.{0}\n"
        "    interval: 15m\n"
        "  - type: Freshness\n    name: {0}-fresh\n    maxAge: 6h\n    interval: 30m\n"
        "    column: updated_at\n"
        "---\napiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata:\n  name: {0}\n  labels:\n"
        "    team: team-{1}\n    layer: mart\nspec:\n  connection: warehouse\n"
        "  upstreams:{2}\n  onDrift:\n    - conditions: {0}-checks\n      sync: build-{3}\n"
        "      with:\n        vars: '{{day: today}}'\n",
        name, i % 7, i > 0 ? upstreams : " []", file);
  }
  return text;
}

// A project of `assets` assets in a fresh directory: "resources" with the files above and a
// DuckDB Connection, and "target" where the compilation writes. Removed at exit.
class Project {
 public:
  explicit Project(int assets) : assets_(assets), dir_("vesk-compile-bench") {
    fs::create_directories(resources());
    std::ofstream(resources() / "warehouse.yaml")
        << "apiVersion: vesk.dev/v1alpha1\nkind: Connection\nmetadata:\n  name: warehouse\n"
           "spec:\n  type: duckdb\n  path: warehouse.duckdb\n";
    for (int file = 0; file < assets / assets_per_file; ++file) {
      std::ofstream(resources() / fmt::format("models_{:03}.yaml", file)) << resource_file(file);
    }
    // One compilation up front gives the sizes of the files that the floor writes.
    auto output = vesk::runtime::compile::compile(resources(), target());
    if (!output) {
      std::fprintf(stderr, "compile failed: %s\n", output.error().to_string().c_str());
      std::abort();
    }
    for (const auto& entry : fs::recursive_directory_iterator(target())) {
      if (!entry.is_regular_file()) continue;
      output_sizes_.push_back(entry.file_size());
      output_bytes_ += entry.file_size();
    }
    for (const auto& entry : fs::directory_iterator(resources())) inputs_.push_back(entry.path());
  }
  int assets() const { return assets_; }
  fs::path resources() const { return dir_.path() / "resources"; }
  fs::path target() const { return dir_.path() / "target"; }
  fs::path floor_dir() const { return dir_.path() / "floor"; }
  const std::vector<fs::path>& inputs() const { return inputs_; }
  const std::vector<std::uintmax_t>& output_sizes() const { return output_sizes_; }
  std::uintmax_t output_bytes() const { return output_bytes_; }

 private:
  int assets_;
  vesk::bench::ScratchDir dir_;
  std::vector<fs::path> inputs_;
  std::vector<std::uintmax_t> output_sizes_;
  std::uintmax_t output_bytes_ = 0;
};

const Project& project(int assets) {
  static std::map<int, Project> projects;
  auto found = projects.find(assets);
  if (found == projects.end()) found = projects.try_emplace(assets, assets).first;
  return found->second;
}

// Every event of every document of `text`; the count, so that nothing is optimised away.
std::size_t parse_events(const std::string& text) {
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  std::size_t events = 0;
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) std::abort();
    done = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    ++events;
  }
  yaml_parser_delete(&parser);
  return events;
}

void write_then_rename(const fs::path& path, const std::string& bytes) {
  const fs::path temp = path.parent_path() / ("." + path.filename().native() + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    std::abort();
  }
}

void floor(benchmark::State& state) {
  const Project& p = project(static_cast<int>(state.range(0)));
  fs::create_directories(p.floor_dir());
  std::vector<std::string> contents;
  for (const std::uintmax_t size : p.output_sizes()) contents.emplace_back(size, 'x');
  for (auto _ : state) {
    std::size_t events = 0;
    for (const fs::path& input : p.inputs()) events += parse_events(vesk::bench::read_file(input));
    benchmark::DoNotOptimize(events);
    for (std::size_t i = 0; i < contents.size(); ++i) {
      write_then_rename(p.floor_dir() / fmt::format("f{}.yaml", i), contents[i]);
    }
  }
}

void compile(benchmark::State& state) {
  const Project& p = project(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto output = vesk::runtime::compile::compile(p.resources(), p.target());
    if (!output) {
      state.SkipWithError(output.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(output);
  }
}

// Run as "compile_bench --peak-memory RESOURCES TARGET": one compilation in a fresh process,
// which prints its peak resident memory in kB.
int peak_memory_child(const char* resources, const char* target) {
  auto output = vesk::runtime::compile::compile(resources, target);
  if (!output) return 1;
  std::printf("%ld\n", vesk::bench::peak_resident_kb());
  return 0;
}

// The peak resident memory, in MB, of a fresh process that compiles the project of `assets`
// assets once: this program run again, so that nothing of the benchmarks counts.
double peak_memory_mb(int assets) {
  const Project& p = project(assets);
  return vesk::bench::child_peak_memory_mb(p.resources().string(), p.target().string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--peak-memory") {
    return peak_memory_child(argv[2], argv[3]);
  }
  benchmark::Initialize(&argc, argv);
  for (const int size : sizes) {
    project(size);  // generated and compiled once before any timing starts
    benchmark::RegisterBenchmark("floor", floor)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Repetitions(5);
    benchmark::RegisterBenchmark("compile", compile)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Repetitions(5);
  }
  vesk::bench::FastestReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf(
      "compile against the floor (read with libyaml events, write and rename as many "
      "files), fastest of 5, goal at most 1.2 at 10,000 assets, peak under 300 MB:\n");
  for (const int size : sizes) {
    const Project& p = project(size);
    const std::string compile = fmt::format("compile/{}", size);
    const std::string floor = fmt::format("floor/{}", size);
    std::printf("  %6d assets (%zu files, %.1f MB written):\n", size, p.output_sizes().size(),
                static_cast<double>(p.output_bytes()) / 1e6);
    const double compile_real = reporter.fastest(compile);
    const double floor_real = reporter.fastest(floor);
    std::printf(
        "    wall clock:       compile %8.1f ms  floor %8.1f ms  ratio %.2f  per asset %.1f us\n",
        compile_real * 1e3, floor_real * 1e3, compile_real / floor_real, compile_real / size * 1e6);
    const double compile_cpu = reporter.fastest_cpu(compile);
    const double floor_cpu = reporter.fastest_cpu(floor);
    std::printf(
        "    CPU, all threads: compile %8.1f ms  floor %8.1f ms  ratio %.2f  per asset %.1f us\n",
        compile_cpu * 1e3, floor_cpu * 1e3, compile_cpu / floor_cpu, compile_cpu / size * 1e6);
    std::printf("    peak memory of one compilation in a fresh process: %.1f MB\n",
                peak_memory_mb(size));
  }
  benchmark::Shutdown();
  return 0;
}
