#pragma once

// What the benchmark programs share: a scratch directory, the reporter that keeps each
// benchmark's fastest iteration for the ratios a program prints after the table, reading a file
// for a floor, and the peak memory of the process.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os/read_file.h"

namespace vesk::bench {

// A fresh directory "{prefix}-XXXXXX" under the system temporary directory, removed with
// everything in it when the object is destroyed. Aborts the program when it cannot be made.
class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Remembers the fastest iteration of each benchmark, in wall-clock time and in CPU time (of the
// whole process where the benchmark measures it so), then prints as the console does. A
// benchmark is named by its name, followed by "/" and its arguments when it has any
// ("scan_floor/100").
class FastestReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      const double iterations = static_cast<double>(run.iterations);
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      const Times times{run.real_accumulated_time / iterations,
                        run.cpu_accumulated_time / iterations};
      auto [slot, inserted] = fastest_.try_emplace(name, times);
      if (!inserted) {
        slot->second.real = std::min(slot->second.real, times.real);
        slot->second.cpu = std::min(slot->second.cpu, times.cpu);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of the fastest run of `name`; NaN when it never ran.
  double fastest(const std::string& name) const { return find(name).real; }
  double fastest_cpu(const std::string& name) const { return find(name).cpu; }

 private:
  struct Times {
    double real;
    double cpu;
  };
  Times find(const std::string& name) const {
    auto found = fastest_.find(name);
    if (found != fastest_.end()) return found->second;
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    return {none, none};
  }

  std::map<std::string, Times> fastest_;
};

// The whole content of the file at `path`, for a floor that reads what the measured code reads.
// Aborts the program when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  auto text = platform::os::read_file(path);
  if (!text) std::abort();
  return std::move(*text);
}

// The peak resident memory of this process so far, in kB ("VmHWM"); -1 when it cannot be read.
inline long peak_resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The peak resident memory, in MB, of this program run again as "--peak-memory {first} {second}"
// in a fresh process (whose main prints its peak_resident_kb), so that nothing measured before
// counts; -1 when the child fails.
inline double child_peak_memory_mb(const std::string& first, const std::string& second) {
  const std::string command =
      fmt::format("'{}' --peak-memory '{}' '{}'",
                  std::filesystem::read_symlink("/proc/self/exe").string(), first, second);
  std::FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return -1;
  long kb = -1;
  if (std::fscanf(child, "%ld", &kb) != 1) kb = -1;
  if (::pclose(child) != 0) return -1;
  return static_cast<double>(kb) / 1024.0;
}

}  // namespace vesk::bench
