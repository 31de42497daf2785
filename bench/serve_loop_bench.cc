// The whole serve loop on a generated project: real evaluations (Command conditions), the
// evaluation and condition caches on disk, the log database and the controllers, as a user runs
// it. Each case runs serve in a child process of its own (the whole of runtime::serve::serve, on
// a runtime as the module builds it) and watches it from outside: how long until every asset has
// an evaluation row, then for a while in the steady state the evaluations done a second (rows of
// the log database), serve's own CPU per evaluation (user and system apart, from the kernel's
// counts of the child) and its children's, its threads and resident memory. The child is then
// stopped with SIGINT as a user stops serve, and serve is started again on the same state: how
// long until every asset is evaluated again. The WARN lines of both runs are counted ("failed to
// log" ones are lost rows).
//
// Projects: `assets` assets in `groups` groups (one controller each: the first asset of a group
// is the upstream of the others), each with one Command condition `true` due every 10 seconds and
// a sync `true`. At the first start no asset is ready: the first of each group is evaluated, and
// once it is ready each of the others is synced (its upstream turned ready) and then evaluated;
// after that the condition always holds and nothing is synced. "reused": the condition's result
// is kept in the condition cache for an hour, so the evaluations that do not follow a sync start
// no process; "true": every evaluation runs `true`.
//
// The spawn floor: threads that each start `true` with posix_spawn and reap it, as fast as they
// can, for a few seconds: the most evaluations a second that start a process could reach with
// that parallelism on this machine.
//
// Usage: serve_loop_bench                        every case below, 30 s each
//        serve_loop_bench ASSETS GROUPS MODE [SECONDS]
//        serve_loop_bench --spawn-floor THREADS [SECONDS]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/log/logger.h"
#include "platform/sqlite/database.h"
#include "platform/sqlite/statement.h"
#include "platform/task/runtime.h"
#include "runtime/serve/serve.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int interval_seconds = 10;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// The project: "vesk.yaml" and one resource file per group.
void generate_project(const fs::path& dir, int assets, int groups, bool reused) {
  fs::create_directories(dir / "resources");
  fs::create_directories(dir / ".vesk");
  write_text(dir / "vesk.yaml", "veskDir: .vesk\ndefaultTimeout: 5m\n");
  const int per_group = (assets + groups - 1) / groups;
  int made = 0;
  for (int g = 0; g < groups && made < assets; ++g) {
    std::string text = fmt::format(
        "apiVersion: vesk.dev/v1alpha1\nkind: Conditions\nmetadata:\n  name: g{0}-checks\n"
        "spec:\n  - type: Command\n    name: ok\n    run: [\"true\"]\n    interval: {1}s\n{2}"
        "---\napiVersion: vesk.dev/v1alpha1\nkind: Sync\nmetadata:\n  name: fix-g{0}\n"
        "spec:\n  run:\n    type: Command\n    args: [\"true\"]\n",
        g, interval_seconds, reused ? "    evaluateCacheTtl: 1h\n" : "");
    for (int i = 0; i < per_group && made < assets; ++i, ++made) {
      text += fmt::format(
          "---\napiVersion: vesk.dev/v1alpha1\nkind: Asset\nmetadata:\n  name: a{0}_{1}\n"
          "spec:\n  upstreams: [{2}]\n  onDrift:\n    - conditions: g{0}-checks\n"
          "      sync: fix-g{0}\n",
          g, i, i == 0 ? std::string() : fmt::format("a{}_0", g));
    }
    write_text(dir / "resources" / fmt::format("g{}.yaml", g), text);
  }
}

// The child: serve on the project in `dir` until SIGINT, its log lines (WARN and up) in
// "serve.log". Never returns.
[[noreturn]] void run_serve(const fs::path& dir) {
  if (::chdir(dir.c_str()) != 0) std::_Exit(2);
  const int log = ::open("serve.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (log >= 0) ::dup2(log, 2);
  vesk::platform::log::install(vesk::platform::log::Filter(), false);
  auto runtime = vesk::platform::task::Runtime::build();
  if (!runtime) std::_Exit(3);
  const std::vector<std::string> none;
  auto served = vesk::runtime::serve::serve(**runtime, "resources", "target", none, none,
                                            std::nullopt, fs::path("."));
  if (!served) std::fprintf(stderr, "serve failed: %s\n", served.error().to_string().c_str());
  runtime->reset();
  std::_Exit(served ? 0 : 4);
}

struct ProcessTimes {
  double user = 0, system = 0, children_user = 0, children_system = 0;
};

ProcessTimes times_of(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  ProcessTimes times;
  const auto close = text.rfind(')');
  if (close == std::string::npos) return times;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; fields >> field;) f.push_back(field);
  // Fields 14 to 17 of the file (utime, stime, cutime, cstime); f[0] is field 3.
  if (f.size() < 15) return times;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  times.user = std::stod(f[11]) / tick;
  times.system = std::stod(f[12]) / tick;
  times.children_user = std::stod(f[13]) / tick;
  times.children_system = std::stod(f[14]) / tick;
  return times;
}

long status_field(pid_t pid, const char* name) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  const std::string prefix = std::string(name) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// One number from the log database; -1 while it cannot be read (not there yet, busy).
std::int64_t query_once(const fs::path& db_path, const char* sql) {
  if (!fs::exists(db_path)) return -1;
  auto db = vesk::platform::sqlite::Database::open(
      db_path, {.create = false, .busy_timeout = std::chrono::milliseconds(2000)});
  if (!db) return -1;
  auto statement = db->prepare(sql);
  if (!statement) return -1;
  auto row = statement->step();
  if (!row || !*row) return -1;
  return statement->column_int64(0);
}

// query_once, tried again for up to a minute while the database is busy.
std::int64_t query_number(const fs::path& db_path, const char* sql) {
  const auto give_up = Clock::now() + 60s;
  std::int64_t number = query_once(db_path, sql);
  while (number < 0 && fs::exists(db_path) && Clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
    number = query_once(db_path, sql);
  }
  return number;
}

int count_lines_with(const fs::path& file, const char* text) {
  std::ifstream in(file);
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

// Starts serve on the project in `dir` in a child process.
pid_t start_serve(const fs::path& dir) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) run_serve(dir);
  return pid;
}

// Seconds from `start` until every asset has an evaluation row after row `after`; nullopt when
// serve ended first (its log printed) or ten minutes passed.
std::optional<double> wait_all_evaluated(pid_t pid, const fs::path& dir, int assets,
                                         std::int64_t after, Clock::time_point start) {
  const fs::path db_path = dir / ".vesk" / "logs.db";
  const std::string sql =
      fmt::format("SELECT count(DISTINCT asset_name) FROM evaluate_logs WHERE rowid > {}", after);
  const auto give_up = start + 600s;
  while (Clock::now() < give_up) {
    std::this_thread::sleep_for(250ms);
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::printf("serve ended early (status %d):\n", status);
      std::ifstream log(dir / "serve.log");
      for (std::string line; std::getline(log, line);) std::printf("  %s\n", line.c_str());
      return std::nullopt;
    }
    if (query_once(db_path, sql.c_str()) >= assets) {
      return std::chrono::duration<double>(Clock::now() - start).count();
    }
  }
  return std::nullopt;
}

std::string seconds_text(const std::optional<double>& seconds) {
  return seconds ? fmt::format("{:.1f} s", *seconds) : "never";
}

void run_case(int assets, int groups, bool reused, int seconds) {
  vesk::bench::ScratchDir dir("serve-loop-bench");
  generate_project(dir.path(), assets, groups, reused);
  const fs::path db_path = dir.path() / ".vesk" / "logs.db";
  const auto start = Clock::now();
  const pid_t pid = start_serve(dir.path());

  // Start-up: until every asset has its evaluation row. At the first start nothing is ready, so
  // every asset but the first of its group is synced once its upstream turns ready, and evaluated
  // after that sync without the cache: processes of syncs and evaluations alike.
  const std::optional<double> startup = wait_all_evaluated(pid, dir.path(), assets, 0, start);
  if (!startup) return;
  const std::int64_t startup_syncs = query_number(db_path, "SELECT count(*) FROM sync_logs");
  // The steady state: the start's burst over and the threads it started idle for their limit
  // (30 seconds), then the window.
  std::this_thread::sleep_for(std::chrono::seconds(interval_seconds + 30));
  const std::int64_t rows0 = query_number(db_path, "SELECT max(rowid) FROM evaluate_logs");
  const ProcessTimes t0 = times_of(pid);
  const auto w0 = Clock::now();
  long max_threads = 0;
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(1s);
    max_threads = std::max(max_threads, status_field(pid, "Threads"));
  }
  const ProcessTimes t1 = times_of(pid);
  const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
  const std::int64_t rows1 = query_number(db_path, "SELECT max(rowid) FROM evaluate_logs");
  const long rss_kb = status_field(pid, "VmRSS");
  const long threads_end = status_field(pid, "Threads");

  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  int lost = count_lines_with(dir.path() / "serve.log", "failed to log");
  int warnings = count_lines_with(dir.path() / "serve.log", " WARN ");

  // A restart on the same state: every asset was stored as ready at the stop, so none is
  // evaluated at start and each is next due one interval after it. With reused results those
  // evaluations start no process.
  const std::int64_t rows_before = query_number(db_path, "SELECT max(rowid) FROM evaluate_logs");
  const auto restart = Clock::now();
  const pid_t again = start_serve(dir.path());
  const std::optional<double> restarted =
      wait_all_evaluated(again, dir.path(), assets, rows_before, restart);
  ::kill(again, SIGINT);
  int again_status = 0;
  ::waitpid(again, &again_status, 0);
  lost += count_lines_with(dir.path() / "serve.log", "failed to log");
  warnings += count_lines_with(dir.path() / "serve.log", " WARN ");

  const double done = static_cast<double>(rows1 - rows0);
  const double user = t1.user - t0.user;
  const double system = t1.system - t0.system;
  const double children =
      (t1.children_user - t0.children_user) + (t1.children_system - t0.children_system);
  std::printf(
      "%6d assets %4d groups %-6s | due/s %6.0f done/s %7.1f | serve cpu %.3f cores (user %.3f "
      "sys %.3f) = %6.1f us/eval (user %6.1f sys %6.1f) | children %.3f cores | start-up %s | "
      "threads %ld (max %ld) | rss %.0f MB | warn %d, lost rows %d | exit %d | syncs at "
      "start-up %lld | restart to all evaluated %s (exit %d)\n",
      assets, groups, reused ? "reused" : "true", static_cast<double>(assets) / interval_seconds,
      done / wall, (user + system) / wall, user / wall, system / wall,
      done > 0 ? (user + system) / done * 1e6 : 0.0, done > 0 ? user / done * 1e6 : 0.0,
      done > 0 ? system / done * 1e6 : 0.0, children / wall, seconds_text(startup).c_str(),
      threads_end, max_threads, static_cast<double>(rss_kb) / 1024.0, warnings, lost,
      WIFEXITED(status) ? WEXITSTATUS(status) : -1, static_cast<long long>(startup_syncs),
      seconds_text(restarted).c_str(), WIFEXITED(again_status) ? WEXITSTATUS(again_status) : -1);
  std::fflush(stdout);
}

void spawn_floor(int threads, int seconds) {
  std::atomic<std::uint64_t> spawned{0};
  std::atomic<bool> stop{false};
  const char* path = "/bin/true";
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      char* argv[] = {const_cast<char*>("true"), nullptr};
      while (!stop.load(std::memory_order_relaxed)) {
        pid_t child = 0;
        if (::posix_spawn(&child, path, nullptr, nullptr, argv, environ) != 0) continue;
        int status = 0;
        ::waitpid(child, &status, 0);
        spawned.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("spawn floor, %d threads: %.0f processes a second\n", threads,
              static_cast<double>(spawned.load()) / wall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--spawn-floor") == 0) {
    spawn_floor(std::atoi(argv[2]), argc > 3 ? std::atoi(argv[3]) : 5);
    return 0;
  }
  if (argc >= 4) {
    run_case(std::atoi(argv[1]), std::atoi(argv[2]), std::strcmp(argv[3], "reused") == 0,
             argc > 4 ? std::atoi(argv[4]) : 30);
    return 0;
  }
  for (const int threads : {8, 64}) spawn_floor(threads, 5);
  for (const bool reused : {true, false}) {
    run_case(1'000, 20, reused, 30);
    run_case(10'000, 200, reused, 30);
  }
  return 0;
}
