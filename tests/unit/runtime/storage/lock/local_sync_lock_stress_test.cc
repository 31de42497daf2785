// Processes and threads contending for one lock in one state directory, with stale and broken
// lock files injected while they run.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/storage/lock/local_sync_lock.h"
#include "runtime/storage/lock/lock_info.h"
#include "support/dir_entries.h"
#include "support/lock_stress.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::lock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* asset_name = "asset";

class StressedLocalLock final : public test_support::StressedLock {
 public:
  StressedLocalLock(const fs::path& state, int contender)
      : lock_(state / "locks"),
        lock_file_(state / "locks" / (std::string(asset_name) + ".lock")),
        scratch_(state / "scratch" / std::to_string(contender)) {}

  std::expected<bool, std::string> acquire(const std::string& id) override {
    auto acquired = lock_.acquire(asset_name, LockTtl(3600), id);
    if (!acquired) return std::unexpected(acquired.error().to_string());
    return *acquired;
  }
  std::expected<void, std::string> release(const std::string& id) override {
    auto released = lock_.release(asset_name, id);
    if (!released) return std::unexpected(released.error().to_string());
    return {};
  }
  bool names_holder(const std::string& id) override {
    auto info = parse_lock_info(test_support::read_file(lock_file_));
    return info && info->execution_id == id;
  }
  // Written beside the lock file and renamed over it.
  std::expected<void, std::string> replace(const std::string& content) override {
    { std::ofstream(scratch_, std::ios::binary) << content; }
    std::error_code error;
    fs::rename(scratch_, lock_file_, error);
    if (error) return std::unexpected(error.message());
    return {};
  }

 private:
  const LocalSyncLock lock_;
  const fs::path lock_file_;
  const fs::path scratch_;
};

TEST(LocalSyncLockStress, ContendersNeverShareTheLockAndEveryRoundIsAccounted) {
  test_support::TempDir state;
  fs::create_directories(state.path() / "scratch");
  test_support::run_lock_stress({
      .label = "lock stress",
      .processes = 6,
      .threads_per_process = 2,
      .rounds = 150,
      // On a busy machine of two cores the rounds take well over half a minute.
      .time_limit = 300s,
      .open =
          [&](int contender) {
            return std::make_unique<StressedLocalLock>(state.path(), contender);
          },
      .expired_record =
          [](const std::string& id) {
            return *write_pretty(LockInfo{id, 1'000, 0});
          },
      .between_attempts = [] { sched_yield(); },
      .while_holding =
          [] {
            for (int i = 0; i < 3; ++i) sched_yield();
          },
  });

  // Whatever the last round left is taken over and released; nothing else stays in "locks".
  const LocalSyncLock lock(state.path() / "locks");
  EXPECT_EQ(lock.acquire(asset_name, LockTtl(60), "final").value(), true);
  ASSERT_TRUE(lock.release(asset_name, "final"));
  EXPECT_EQ(test_support::dir_entries(state.path() / "locks"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vesk::runtime::storage::lock
