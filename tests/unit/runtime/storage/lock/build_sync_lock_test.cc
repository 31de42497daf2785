#include "runtime/storage/lock/build_sync_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/config/load_config.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "support/dir_entries.h"
#include "support/net/scratch.h"
#include "support/temp_dir.h"

namespace vesk::runtime::storage::lock {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::net::ScopedEnv;

// "{ttl}s" once a local lock was taken, "{ttl}s {debug text}" for a bucket's lock (which makes
// no request when built), or the full error message.
std::string build_and_use(const fs::path& project_dir) {
  auto built = build_sync_lock(config::load_config(project_dir));
  if (!built) return built.error().to_string();
  if (auto* remote = dynamic_cast<const remote::RemoteObjectStore*>(built->lock.get())) {
    return std::to_string(built->ttl->count()) + "s " + remote->debug_text();
  }
  auto acquired = built->lock->acquire("orders", built->ttl, "e1");
  if (!acquired || !*acquired) return "acquire failed";
  return std::to_string(built->ttl->count()) + "s";
}

TEST(BuildSyncLockFromProject, PicksTheLockByBackendType) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  struct Row {
    const char* name;
    const char* project_file;  // nullptr: no project file
    const char* expected;
  };
  const Row rows[] = {
      {"no_project_file", nullptr, "3600s"},
      {"local_with_settings", "backend:\n  type: local\nlockTtlSeconds: 90\nveskDir: {dir}/state\n",
       "90s"},
      {"type_upper_case", "backend:\n  type: S3\n  bucket: b\n  region: r\n",
       "unknown backend type: S3"},
      {"type_unknown", "backend:\n  type: azure\n", "unknown backend type: azure"},
      {"s3_no_bucket", "backend:\n  type: s3\n  region: r\n",
       "I/O error: backend.bucket is required for remote backends"},
      {"gcs_no_bucket", "backend:\n  type: gcs\n",
       "I/O error: backend.bucket is required for remote backends"},
      {"s3_no_region", "backend:\n  type: s3\n  bucket: b\n",
       "I/O error: backend.region is required for s3 backend"},
      {"s3_complete",
       "backend:\n  type: s3\n  bucket: b\n  region: eu-west-1\n  prefix: p\nlockTtlSeconds: 5\n",
       "5s RemoteObjectStore { prefix: \"p\" }"},
      {"gcs_complete", "backend:\n  type: gcs\n  bucket: b\n",
       "3600s RemoteObjectStore { prefix: none }"},
      {"broken_project_file", "backend: [",
       "I/O error: yaml parse error: did not find expected node content at line 2 column 1, "
       "while parsing a flow node at line 2 column 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir project;
    if (row.project_file != nullptr) {
      std::string text = row.project_file;
      if (auto at = text.find("{dir}"); at != std::string::npos) {
        text.replace(at, 5, project.path().string());
      }
      project.write("vesk.yaml", text);
    }
    EXPECT_EQ(build_and_use(project.path()), row.expected);
  }
}

TEST(BuildSyncLockFromProject, LocalLockLivesInLocksOfTheStateDirectory) {
  TempDir home;
  ScopedEnv env;
  env.set("HOME", home.path().string());
  TempDir project;
  ASSERT_EQ(build_and_use(project.path()), "3600s");
  EXPECT_EQ(test_support::dir_entries(home.path() / ".vesk" / "locks"),
            std::vector<std::string>{"orders.lock"});

  project.write("vesk.yaml", "veskDir: " + (project.path() / "state").string() + "\n");
  ASSERT_EQ(build_and_use(project.path()), "3600s");
  EXPECT_EQ(test_support::dir_entries(project.path() / "state" / "locks"),
            std::vector<std::string>{"orders.lock"});
}

}  // namespace
}  // namespace vesk::runtime::storage::lock
