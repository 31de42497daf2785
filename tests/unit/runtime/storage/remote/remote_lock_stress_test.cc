// Processes and threads contending for one lock in a bucket (S3 on moto_server, GCS on our
// stand-in), with stale and broken locks left behind as if their holders had died.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "support/bucket_stand_ins.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote {
namespace {

using namespace std::chrono_literals;
using test_support::BucketStandIn;
using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 4;
constexpr int kThreadsPerProcess = 2;
constexpr int kRounds = 12;
constexpr int kContenders = kProcesses * kThreadsPerProcess;
constexpr auto kTimeLimit = 150s;
constexpr const char* kName = "asset";

// Counters shared by every process through an anonymous shared mapping.
struct Shared {
  std::atomic<int> inside{0};
  std::atomic<std::uint64_t> holds{0};
  std::atomic<std::uint64_t> double_holds{0};
  std::atomic<std::uint64_t> lost_locks{0};  // a holder whose lock stopped naming it
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> errors{0};
  std::atomic<std::uint64_t> released{0};
  std::atomic<std::uint64_t> stale_injected{0};
  std::atomic<std::uint64_t> garbage_injected{0};
  std::atomic<std::uint64_t> late_releases{0};
  std::atomic<std::uint64_t> timed_out{0};
  std::atomic<std::uint64_t> rounds_done[kContenders]{};
  std::atomic<bool> error_kept{false};
  char first_error[512]{};
};

void keep_error(Shared& shared, const std::string& text) {
  shared.errors.fetch_add(1);
  if (!shared.error_kept.exchange(true)) {
    std::snprintf(shared.first_error, sizeof shared.first_error, "%s", text.c_str());
  }
}

void contend(Shared& shared, int contender, const BucketStandIn& stand_in,
             Clock::time_point deadline) {
  const auto client = stand_in.client();
  const RemoteObjectStore store("stress", client);
  const ObjectPath lock_path = ObjectPath::from_text(fmt::format("stress/locks/{}.lock", kName));
  const auto names_holder = [&](const std::string& id) {
    auto stored = client->get(lock_path);
    if (!stored) return false;
    auto info = lock::parse_lock_info(stored->body);
    return info && info->execution_id == id;
  };
  // Replaces the lock in one put, bypassing the lock: what a holder that died leaves behind.
  const auto inject = [&](const std::string& content) {
    auto put = client->put(lock_path, content, "application/json", PutMode::replace);
    if (!put) keep_error(shared, put.error().to_string());
  };
  std::optional<std::string> gone_stale;
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = fmt::format("c{}-r{}", contender, round);
    while (true) {
      if (Clock::now() > deadline) {
        shared.timed_out.fetch_add(1);
        return;
      }
      auto acquired = store.acquire(kName, lock::LockTtl(3600), id);
      if (acquired && *acquired) break;
      if (!acquired) {
        keep_error(shared, acquired.error().to_string());
      } else {
        shared.refused.fetch_add(1);
      }
      // A holder that left its lock to go stale releases it late, usually after someone else
      // took it over: the release must leave the new holder's lock alone.
      if (gone_stale) {
        if (auto released = store.release(kName, *gone_stale); !released) {
          keep_error(shared, released.error().to_string());
        }
        shared.late_releases.fetch_add(1);
        gone_stale.reset();
      }
      std::this_thread::sleep_for(2ms);
    }
    shared.holds.fetch_add(1);
    if (shared.inside.fetch_add(1) != 0) shared.double_holds.fetch_add(1);
    bool kept = names_holder(id);
    std::this_thread::sleep_for(1ms);
    kept = names_holder(id) && kept;
    if (!kept) shared.lost_locks.fetch_add(1);
    shared.inside.fetch_sub(1);

    switch ((round * 7 + contender * 3) % 10) {
      case 0:
        inject(*lock::write_compact(lock::LockInfo{id, 1'000, 0}));  // expired long ago
        shared.stale_injected.fetch_add(1);
        gone_stale = id;
        break;
      case 1:
        inject("{\"execution_id\":");
        shared.garbage_injected.fetch_add(1);
        gone_stale = id;
        break;
      default:
        if (auto released = store.release(kName, id); !released) {
          keep_error(shared, released.error().to_string());
        }
        shared.released.fetch_add(1);
    }
    shared.rounds_done[contender].fetch_add(1);
  }
}

class RemoteLockStress : public ::testing::TestWithParam<BucketStandIn::Kind> {};

TEST_P(RemoteLockStress, ContendersNeverShareTheLockAndEveryRoundIsAccounted) {
  test_support::net::ScopedEnv env;
  env.clear_proxies();
  test_support::TempDir dir;
  std::string reason;
  auto stand_in = BucketStandIn::start(GetParam(), dir, reason);
  if (!stand_in) {
    if (test_support::moto_required()) FAIL() << reason;
    GTEST_SKIP() << reason;
  }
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
                             std::cref(*stand_in), deadline);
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
      if (Clock::now() > deadline + 10s) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_children;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);

  std::uint64_t rounds_done = 0;
  for (const auto& done : shared.rounds_done) rounds_done += done.load();
  const std::uint64_t expected_rounds = std::uint64_t{kContenders} * kRounds;
  std::cout << fmt::format(
      "{} lock stress: {} processes x {} threads x {} rounds in {} ms: {} rounds done of {}, "
      "{} holds, {} refused attempts, {} released, {} stale and {} broken locks injected and "
      "taken over, {} late releases by stale holders, {} double holds, {} lost locks, "
      "{} errors{}, {} timed out\n",
      test_support::kind_name(GetParam()), kProcesses, kThreadsPerProcess, kRounds, elapsed.count(),
      rounds_done, expected_rounds, shared.holds.load(), shared.refused.load(),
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
  EXPECT_EQ(shared.released.load() + shared.stale_injected.load() + shared.garbage_injected.load(),
            expected_rounds);
  EXPECT_GT(shared.stale_injected.load(), 0u);
  EXPECT_GT(shared.garbage_injected.load(), 0u);

  // Whatever the last round left is taken over and released; no lock object stays.
  const RemoteObjectStore store("stress", stand_in->client());
  EXPECT_EQ(store.acquire(kName, lock::LockTtl(60), "final").value(), true);
  ASSERT_TRUE(store.release(kName, "final"));
  auto left = stand_in->client()->list(ObjectPath::from_text("stress/locks"));
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
  ::munmap(memory, sizeof(Shared));
}

INSTANTIATE_TEST_SUITE_P(Stores, RemoteLockStress,
                         ::testing::Values(BucketStandIn::Kind::s3, BucketStandIn::Kind::gcs),
                         [](const auto& info) { return test_support::kind_name(info.param); });

}  // namespace
}  // namespace vesk::runtime::storage::remote
