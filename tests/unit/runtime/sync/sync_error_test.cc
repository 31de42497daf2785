/*
 * Pins the exact text that SyncError::to_string gives for each kind of error in the table. A row
 * pairs a ready-made error with its message, and one loop compares them, so a changed prefix or
 * quote fails under the name of its row. Errors that wrap a storage or subprocess error show how
 * the inner text is joined to the outer prefix.
 */
#include "runtime/sync/sync_error.h"

#include <gtest/gtest.h>

namespace vesk::runtime::sync {
namespace {

TEST(SyncError, RendersEachVariant) {
  struct Row {
    const char* name;
    // The inner braces in a row build the kind of error and the outer ones the SyncError around
    // it; wrapped storage and subprocess errors add a further pair for their own type.
    SyncError error;
    const char* text;
  };
  // The same kind of inner error can read differently by its wrapper. LockStorage puts "lock
  // storage error: I/O error: " before an unknown backend type, although that is not an Io error,
  // while LockStorageIo starts at "I/O error: " with no mention of the lock. StepTimeout's number
  // is printed as seconds: 1 gives "1s".
  const Row rows[] = {
      {"spec_not_defined",
       {SyncError::SpecNotDefined{"orders"}},
       "sync spec not defined for asset 'orders'"},
      {"stage_not_defined",
       {SyncError::StageNotDefined{"deploy"}},
       "stage 'deploy' is not defined in sync spec"},
      {"spawn",
       {SyncError::Spawn{"dbt: No such file or directory (os error 2)"}},
       "failed to spawn process: dbt: No such file or directory (os error 2)"},
      {"io",
       {SyncError::Io{"Bad file descriptor (os error 9)"}},
       "I/O error: Bad file descriptor (os error 9)"},
      {"parse_compiled_asset",
       {SyncError::ParseCompiledAsset{"missing field `spec`"}},
       "failed to parse compiled asset: missing field `spec`"},
      {"compile",
       {SyncError::Compile{"unresolved reference: Sync 's' not found"}},
       "compile error: unresolved reference: Sync 's' not found"},
      {"dbt_cloud",
       {SyncError::DbtCloud{"API request failed: http status: 401"}},
       "dbt Cloud error: API request failed: http status: 401"},
      {"evaluate",
       {SyncError::Evaluate{"condition 'c' timed out after 5s"}},
       "evaluate error: condition 'c' timed out after 5s"},
      {"connection",
       {SyncError::ConnectionFailed{"authentication failed: expired"}},
       "connection error: authentication failed: expired"},
      {"serialization",
       {SyncError::Serialization{"text is not valid UTF-8"}},
       "serialization error: text is not valid UTF-8"},
      {"invalid_sync_type", {SyncError::InvalidSyncType{"full"}}, "invalid sync_type: full"},
      {"subprocess_env",
       {SyncError::SubprocessEnv{{subprocess::SubprocessEnvError::UndefinedVariable{"TOKEN"}}}},
       "subprocess env resolution error: undefined environment variable 'TOKEN' referenced in "
       "${...} template"},
      {"step_timeout", {SyncError::StepTimeout{"run", 1}}, "sync step 'run' timed out after 1s"},
      {"lock_not_acquired",
       {SyncError::LockNotAcquired{"orders"}},
       "failed to acquire sync lock for asset 'orders'"},
      {"lock_storage",
       {SyncError::LockStorage{{storage::StorageError::Io{"Permission denied (os error 13)"}}}},
       "lock storage error: I/O error: Permission denied (os error 13)"},
      {"lock_storage_unknown_backend_as_io",
       {SyncError::LockStorage{{storage::StorageError::UnknownBackendType{"azure"}}}},
       "lock storage error: I/O error: unknown backend type: azure"},
      {"serve_lock_storage_as_io",
       {SyncError::LockStorageIo{{storage::StorageError::Json{"EOF at line 1 column 0"}}}},
       "I/O error: failed to serialize/deserialize: EOF at line 1 column 0"},
  };
  for (const Row& row : rows) {
    // All rows run in one test, so the trace is what names the failing row.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.error.to_string(), row.text);
  }
}

}  // namespace
}  // namespace vesk::runtime::sync
