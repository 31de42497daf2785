/*
 * Stresses a lock from several forked processes with several threads each and checks that at most
 * one contender holds it at a time. The parent maps the shared counters before forking; the
 * contenders acquire, hold and give up the lock in rounds, some of them leaving a stale or broken
 * record for the next one to take over. The parent then reaps the children, prints a summary and
 * judges the totals. Problems inside a child are reported through the counters, as test failures
 * recorded there would not reach the parent.
 */
#include "support/lock_stress.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

namespace vesk::test_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This fixes the size of rounds_done, which cannot grow once mapped: 4 processes of 4 threads fit,
// 5 of 4 do not.
constexpr int max_contenders = 16;

// Counters shared by every process through an anonymous shared mapping; lock-free atomics work
// across processes.
struct Shared {
  std::atomic<int> inside{0};  // holders currently between acquire and release
  std::atomic<std::uint64_t> holds{0};
  std::atomic<std::uint64_t> double_holds{0};
  std::atomic<std::uint64_t> lost_locks{0};  // a holder whose lock stopped naming it
  std::atomic<std::uint64_t> refused{0};     // acquire answered false
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> released{0};
  std::atomic<std::uint64_t> stale_injected{0};    // expired record left as if its holder died
  std::atomic<std::uint64_t> garbage_injected{0};  // a lock that holds no lock record
  std::atomic<std::uint64_t> late_releases{0};     // releases by holders whose lock went stale
  std::atomic<std::uint64_t> timed_out{0};
  std::atomic<std::uint64_t> rounds_done[max_contenders]{};
  std::atomic<bool> error_kept{false};
  char first_error[512]{};
};

// Every error is counted, but only the caller that first flips error_kept writes the text, so two
// processes never write it at once. Longer texts are cut to 511 characters.
void keep_error(Shared& shared, const std::string& text) {
  shared.errors.fetch_add(1);
  if (!shared.error_kept.exchange(true)) {
    std::snprintf(shared.first_error, sizeof shared.first_error, "%s", text.c_str());
  }
}

void contend(Shared& shared, int contender, const LockStressSettings& settings,
             Clock::time_point deadline) {
  const std::unique_ptr<StressedLock> lock = settings.open(contender);
  const auto release = [&](const std::string& id) {
    if (auto released = lock->release(id); !released) keep_error(shared, released.error());
  };
  const auto replace = [&](const std::string& content) {
    if (auto replaced = lock->replace(content); !replaced) keep_error(shared, replaced.error());
  };
  std::optional<std::string> gone_stale;  // the id of this contender's abandoned lock
  for (int round = 0; round < settings.rounds; ++round) {
    const std::string id = fmt::format("c{}-r{}", contender, round);
    while (true) {
      // Checking before each attempt ends a contender that never gets the lock, and leaves its
      // rounds short of the expected total.
      if (Clock::now() > deadline) {
        shared.timed_out.fetch_add(1);
        return;
      }
      auto acquired = lock->acquire(id);
      // An error and a plain refusal are both retried, but an error also fails the run at the end.
      if (acquired && *acquired) break;
      if (!acquired) {
        keep_error(shared, acquired.error());
      } else {
        shared.refused.fetch_add(1);
      }
      // The late release comes after a failed attempt, when another contender may hold the lock.
      // If releasing the old id freed that lock, it could show up as a double hold or a lost lock.
      if (gone_stale) {
        release(*gone_stale);
        shared.late_releases.fetch_add(1);
        gone_stale.reset();
      }
      settings.between_attempts();
    }
    shared.holds.fetch_add(1);
    // fetch_add gives the earlier value, so anything but 0 means another holder was inside.
    if (shared.inside.fetch_add(1) != 0) shared.double_holds.fetch_add(1);
    bool kept = lock->names_holder(id);
    settings.while_holding();
    // The lock is asked first, so the second check runs even when the first one failed.
    kept = lock->names_holder(id) && kept;
    if (!kept) shared.lost_locks.fetch_add(1);
    // This must precede giving up the lock, or the next rightful holder could be counted as a
    // double hold.
    shared.inside.fetch_sub(1);

    // As 7 and 10 share no factor, ten consecutive rounds give each contender one stale record,
    // one broken record and eight releases. Contender 0 leaves a stale one in round 0 and a broken
    // one in round 3 (21 % 10 = 1).
    switch ((round * 7 + contender * 3) % 10) {
      case 0:
        replace(settings.expired_record(id));
        shared.stale_injected.fetch_add(1);
        gone_stale = id;
        break;
      case 1:
        replace("{\"execution_id\":");
        shared.garbage_injected.fetch_add(1);
        gone_stale = id;
        break;
      default:
        release(id);
        shared.released.fetch_add(1);
    }
    shared.rounds_done[contender].fetch_add(1);
  }
}

}  // namespace

void run_lock_stress(const LockStressSettings& settings) {
  const int contenders = settings.processes * settings.threads_per_process;
  ASSERT_LE(contenders, max_contenders);
  void* memory =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  // The counters are constructed before the first fork, so the children inherit the same mapping
  // with its values in place.
  Shared& shared = *new (memory) Shared();
  const auto started = Clock::now();
  const auto deadline = started + settings.time_limit;

  std::vector<pid_t> children;
  for (int process = 0; process < settings.processes; ++process) {
    const pid_t pid = ::fork();
    if (pid < 0) {
      // The children already started are still reaped below.
      ADD_FAILURE() << "fork failed: " << std::strerror(errno);
      break;
    }
    if (pid == 0) {
      // The child leaves through _exit once its threads are joined, so it neither returns into the
      // test runner nor flushes output buffers copied from the parent.
      std::vector<std::thread> threads;
      for (int thread = 0; thread < settings.threads_per_process; ++thread) {
        // Numbers are unique across processes: with 4 threads each, thread 2 of process 1 is
        // contender 6.
        threads.emplace_back(contend, std::ref(shared),
                             process * settings.threads_per_process + thread, std::cref(settings),
                             deadline);
      }
      for (std::thread& thread : threads) thread.join();
      ::_exit(0);
    }
    children.push_back(pid);
  }
  int failed_children = 0;
  for (const pid_t pid : children) {
    int status = 0;
    // Polling lets the parent kill a child that hangs past the deadline plus 10 seconds, where a
    // blocking wait would hang too. A killed child did not exit normally, so it counts as failed.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline + 10s) {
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
  const std::uint64_t expected_rounds =
      static_cast<std::uint64_t>(contenders) * static_cast<std::uint64_t>(settings.rounds);
  std::cout << fmt::format(
      "{}: {} processes x {} threads x {} rounds in {} ms: {} rounds done of {}, "
      "{} holds, {} refused attempts, {} released, {} stale and {} broken locks injected and "
      "taken over, {} late releases by stale holders, {} double holds, {} lost locks, "
      "{} errors{}, {} timed out\n",
      settings.label, settings.processes, settings.threads_per_process, settings.rounds,
      elapsed.count(), rounds_done, expected_rounds, shared.holds.load(), shared.refused.load(),
      shared.released.load(), shared.stale_injected.load(), shared.garbage_injected.load(),
      shared.late_releases.load(), shared.double_holds.load(), shared.lost_locks.load(),
      shared.errors.load(),
      shared.errors.load() ? fmt::format(" (first: {})", shared.first_error) : "",
      shared.timed_out.load());

  EXPECT_EQ(failed_children, 0);
  EXPECT_EQ(shared.timed_out.load(), 0u);
  EXPECT_EQ(shared.double_holds.load(), 0u);
  EXPECT_EQ(shared.lost_locks.load(), 0u);
  EXPECT_EQ(shared.errors.load(), 0u);
  EXPECT_EQ(rounds_done, expected_rounds);
  EXPECT_EQ(shared.holds.load(), expected_rounds);
  // A finished round ends in exactly one of these three ways.
  EXPECT_EQ(shared.released.load() + shared.stale_injected.load() + shared.garbage_injected.load(),
            expected_rounds);
  // A run without both injections has not tested takeover. A lone contender with 3 rounds fails
  // here, because its first broken record comes in round 3.
  EXPECT_GT(shared.stale_injected.load(), 0u);
  EXPECT_GT(shared.garbage_injected.load(), 0u);
  ::munmap(memory, sizeof(Shared));
}

}  // namespace vesk::test_support
