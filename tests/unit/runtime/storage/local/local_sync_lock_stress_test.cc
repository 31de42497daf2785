// Processes and threads contending for one lock in one state directory, with stale and broken
// lock files injected while they run.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/storage/local/local_sync_lock.h"
#include "runtime/storage/lock/lock_info.h"
#include "support/dir_entries.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::local {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 6;
constexpr int kThreadsPerProcess = 2;
constexpr int kRounds = 150;
constexpr int kContenders = kProcesses * kThreadsPerProcess;
// Only stops a contender that would wait forever (a lock never given back): it is generous and
// never checks speed. On a busy machine of two cores the rounds take well over half a minute.
constexpr auto kTimeLimit = 300s;
constexpr const char* kName = "asset";

// Counters shared by every process through an anonymous shared mapping; lock-free atomics work
// across processes.
struct Shared {
  std::atomic<int> inside{0};  // holders currently between acquire and release
  std::atomic<std::uint64_t> holds{0};
  std::atomic<std::uint64_t> double_holds{0};
  std::atomic<std::uint64_t> lost_locks{0};  // a holder whose lock file stopped naming it
  std::atomic<std::uint64_t> refused{0};     // acquire answered false
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> released{0};
  std::atomic<std::uint64_t> stale_injected{0};    // expired record left as if its holder died
  std::atomic<std::uint64_t> garbage_injected{0};  // a file that holds no lock record
  std::atomic<std::uint64_t> late_releases{0};     // releases by holders whose lock went stale
  std::atomic<std::uint64_t> timed_out{0};
  std::atomic<std::uint64_t> rounds_done[kContenders]{};
  std::atomic<bool> error_kept{false};
  char first_error[256]{};
};

bool names_holder(const fs::path& lock_file, const std::string& id) {
  auto info = lock::parse_lock_info(test_support::read_file(lock_file));
  return info && info->execution_id == id;
}

// Replaces the lock file in one step, bypassing the lock: what a holder that died leaves behind
// once its time has run out, or a file broken by hand.
void inject(const fs::path& scratch, const fs::path& lock_file, const std::string& content) {
  { std::ofstream(scratch, std::ios::binary) << content; }
  fs::rename(scratch, lock_file);
}

void contend(Shared& shared, int contender, const fs::path& state, Clock::time_point deadline) {
  const LocalSyncLock lock(state / "locks");
  const fs::path lock_file = state / "locks" / (std::string(kName) + ".lock");
  const fs::path scratch = state / "scratch" / std::to_string(contender);
  std::optional<std::string> gone_stale;  // the id of this contender's abandoned lock
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = fmt::format("c{}-r{}", contender, round);
    while (true) {
      if (Clock::now() > deadline) {
        shared.timed_out.fetch_add(1);
        return;
      }
      auto acquired = lock.acquire(kName, lock::LockTtl(3600), id);
      if (acquired && *acquired) break;
      if (!acquired) {
        shared.errors.fetch_add(1);
        if (!shared.error_kept.exchange(true)) {
          std::snprintf(shared.first_error, sizeof shared.first_error, "%s",
                        acquired.error().to_string().c_str());
        }
      } else {
        shared.refused.fetch_add(1);
      }
      // A holder that left its lock to go stale releases it late, usually after someone else
      // has taken it over: the release must leave the new holder's lock alone.
      if (gone_stale) {
        if (!lock.release(kName, *gone_stale)) shared.errors.fetch_add(1);
        shared.late_releases.fetch_add(1);
        gone_stale.reset();
      }
      sched_yield();
    }
    shared.holds.fetch_add(1);
    if (shared.inside.fetch_add(1) != 0) shared.double_holds.fetch_add(1);
    bool kept = names_holder(lock_file, id);
    for (int i = 0; i < 3; ++i) sched_yield();
    kept = names_holder(lock_file, id) && kept;
    if (!kept) shared.lost_locks.fetch_add(1);
    shared.inside.fetch_sub(1);

    switch ((round * 7 + contender * 3) % 10) {
      case 0:
        inject(scratch, lock_file,
               *lock::write_pretty(lock::LockInfo{id, 1'000, 0}));  // expired long ago
        shared.stale_injected.fetch_add(1);
        gone_stale = id;
        break;
      case 1:
        inject(scratch, lock_file, "{\"execution_id\":");
        shared.garbage_injected.fetch_add(1);
        gone_stale = id;
        break;
      default:
        if (!lock.release(kName, id)) shared.errors.fetch_add(1);
        shared.released.fetch_add(1);
    }
    shared.rounds_done[contender].fetch_add(1);
  }
}

TEST(LocalSyncLockStress, ContendersNeverShareTheLockAndEveryRoundIsAccounted) {
  test_support::TempDir state;
  fs::create_directories(state.path() / "scratch");
  void* memory =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Shared& shared = *new (memory) Shared();
  const auto started = Clock::now();
  const auto deadline = started + kTimeLimit;

  std::vector<pid_t> children;
  for (int process = 0; process < kProcesses; ++process) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::thread> threads;
      for (int thread = 0; thread < kThreadsPerProcess; ++thread) {
        threads.emplace_back(contend, std::ref(shared), process * kThreadsPerProcess + thread,
                             state.path(), deadline);
      }
      for (std::thread& thread : threads) thread.join();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  int failed_children = 0;
  for (const pid_t pid : children) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline + 5s) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_children;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

  std::uint64_t rounds_done = 0;
  for (const auto& done : shared.rounds_done) rounds_done += done.load();
  const std::uint64_t expected_rounds = std::uint64_t{kContenders} * kRounds;
  std::cout << fmt::format(
      "lock stress: {} processes x {} threads x {} rounds in {} ms: {} rounds done of {}, "
      "{} holds, {} refused attempts, {} released, {} stale and {} broken locks injected and "
      "taken over, {} late releases by stale holders, {} double holds, {} lost locks, "
      "{} errors{}, {} timed out\n",
      kProcesses, kThreadsPerProcess, kRounds, elapsed.count(), rounds_done, expected_rounds,
      shared.holds.load(), shared.refused.load(), shared.released.load(),
      shared.stale_injected.load(), shared.garbage_injected.load(), shared.late_releases.load(),
      shared.double_holds.load(), shared.lost_locks.load(), shared.errors.load(),
      shared.errors.load() ? fmt::format(" (first: {})", shared.first_error) : "",
      shared.timed_out.load());

  EXPECT_EQ(failed_children, 0);
  EXPECT_EQ(shared.timed_out.load(), 0u);
  EXPECT_EQ(shared.double_holds.load(), 0u);
  EXPECT_EQ(shared.lost_locks.load(), 0u);
  EXPECT_EQ(shared.errors.load(), 0u);
  EXPECT_EQ(rounds_done, expected_rounds);
  EXPECT_EQ(shared.holds.load(), expected_rounds);
  EXPECT_EQ(shared.released.load() + shared.stale_injected.load() + shared.garbage_injected.load(),
            expected_rounds);
  EXPECT_GT(shared.stale_injected.load(), 0u);
  EXPECT_GT(shared.garbage_injected.load(), 0u);

  // Whatever the last round left is taken over and released; nothing else stays in "locks".
  const LocalSyncLock lock(state.path() / "locks");
  EXPECT_EQ(lock.acquire(kName, lock::LockTtl(60), "final").value(), true);
  ASSERT_TRUE(lock.release(kName, "final"));
  EXPECT_EQ(test_support::dir_entries(state.path() / "locks"), std::vector<std::string>{});
  ::munmap(memory, sizeof(Shared));
}

}  // namespace
}  // namespace vesk::runtime::storage::local
