// Processes and threads contending for one lock in a bucket (S3 on moto_server, GCS on our
// stand-in), with stale and broken locks left behind as if their holders had died.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "support/bucket_stand_ins.h"
#include "support/lock_stress.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::remote {
namespace {

using namespace std::chrono_literals;
using test_support::BucketStandIn;

constexpr const char* asset_name = "asset";

// Adapts the store to the interface of the stress harness, with errors reduced to text. Acquire
// and release go through the store under test, while names_holder and replace use the client
// directly and so see or overwrite the lock object without the store's logic.
class StressedRemoteLock final : public test_support::StressedLock {
 public:
  explicit StressedRemoteLock(std::shared_ptr<const ObjectClient> client)
      : client_(std::move(client)),
        store_("stress", client_),
        lock_path_(ObjectPath::from_text(fmt::format("stress/locks/{}.lock", asset_name))) {}

  std::expected<bool, std::string> acquire(const std::string& id) override {
    // An hour to live outlasts the 600-second limit of the run, so a live lock can't expire under
    // its holder and two holders at once can't be explained by expiry.
    auto acquired = store_.acquire(asset_name, lock::LockTtl(3600), id);
    if (!acquired) return std::unexpected(acquired.error().to_string());
    return *acquired;
  }
  std::expected<void, std::string> release(const std::string& id) override {
    auto released = store_.release(asset_name, id);
    if (!released) return std::unexpected(released.error().to_string());
    return {};
  }
  // A missing object, a failed read and a record that can't be parsed all count as not naming the
  // holder.
  bool names_holder(const std::string& id) override {
    auto stored = client_->get(lock_path_);
    if (!stored) return false;
    auto info = lock::parse_lock_info(stored->body);
    return info && info->execution_id == id;
  }
  // One put over the lock.
  std::expected<void, std::string> replace(const std::string& content) override {
    auto put = client_->put(lock_path_, content, "application/json", PutMode::replace);
    if (!put) return std::unexpected(put.error().to_string());
    return {};
  }

 private:
  // Must stay ahead of store_, which the constructor builds from this member.
  const std::shared_ptr<const ObjectClient> client_;
  const RemoteObjectStore store_;
  const ObjectPath lock_path_;
};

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
  // Four processes with two threads each make eight contenders for the one lock. Each call of the
  // open function makes a client and a store of its own, so contenders don't share one through it.
  test_support::run_lock_stress({
      .label = fmt::format("{} lock stress", test_support::kind_name(GetParam())),
      .processes = 4,
      .threads_per_process = 2,
      .rounds = 12,
      // The rounds take some 20 s on a quiet machine, and five times that beside CPU hogs.
      .time_limit = 600s,
      .open = [&](int) { return std::make_unique<StressedRemoteLock>(stand_in->client()); },
      .expired_record =
          [](const std::string& id) {
            // Taken at second 1,000 with nothing to live, the record is expired on any present-day
            // clock.
            return *lock::write_compact(lock::LockInfo{id, 1'000, 0});
          },
      .between_attempts = [] { std::this_thread::sleep_for(2ms); },
      .while_holding = [] { std::this_thread::sleep_for(1ms); },
  });

  // Whatever the last round left is taken over and released; no lock object stays.
  const RemoteObjectStore store("stress", stand_in->client());
  // Must succeed whether the key is free or holds a stale or broken record. An error makes value()
  // throw, which fails the test too.
  EXPECT_EQ(store.acquire(asset_name, lock::LockTtl(60), "final").value(), true);
  ASSERT_TRUE(store.release(asset_name, "final"));
  auto left = stand_in->client()->list(ObjectPath::from_text("stress/locks"));
  ASSERT_TRUE(left);
  EXPECT_TRUE(left->empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, RemoteLockStress,
                         ::testing::Values(BucketStandIn::Kind::s3, BucketStandIn::Kind::gcs),
                         [](const auto& info) { return test_support::kind_name(info.param); });

}  // namespace
}  // namespace vesk::runtime::storage::remote
