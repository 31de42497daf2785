#include "runtime/storage/lock/held_lock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/log/filter.h"
#include "platform/log/logger.h"
#include "runtime/storage/lock/local_sync_lock.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::lock {
namespace {

// A release that fails is only logged, and the line names the lock by its address, as every
// other line of a lock does: here the lock file a name that is no file name would have had.
TEST(HeldLock, AFailedReleaseNamesTheAssetAndTheLock) {
  test_support::TempDir dir;
  const LocalSyncLock lock(dir.path() / "locks");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::log::install(platform::log::Filter({{"", platform::log::LevelFilter::info}}),
                               false);
        { const HeldLock held(lock, "a/b", "holder-1", "vesk_core::test"); }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      // The test runs again in the child, with a temporary directory of its own.
      "^[^\n]* WARN failed to release sync lock asset_name=a/b lock=/[^ ]*/locks/a/b\\.lock "
      "error=invalid filename: a/b\n$");
}

}  // namespace
}  // namespace vesk::runtime::storage::lock
