#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "runtime/storage/storage_error.h"
#include "runtime/subprocess/subprocess_env_error.h"

namespace vesk::runtime::sync {

// The error of every sync operation: stage selections, sync specs, running stages, the sync
// workflow and the command layer's sync commands.
struct SyncError {
  // An asset without any on-drift entry.
  struct SpecNotDefined {
    std::string asset_name;
  };
  // A stage selection naming something that is not a stage.
  struct StageNotDefined {
    std::string stage;  // trimmed, as written by the caller
  };
  // A stage's program could not be started: "{program}: {reason}".
  struct Spawn {
    std::string text;
  };
  // Waiting for a stage's child or reading its output failed.
  struct Io {
    std::string message;
  };
  // Compiled asset text that cannot be read.
  struct ParseCompiledAsset {
    std::string text;
  };
  // Compiled assets could not be loaded or selected: the compile error's text.
  struct Compile {
    std::string message;
  };
  // The dbt Cloud check refused the sync or failed: the dbt Cloud error's text.
  struct DbtCloud {
    std::string text;
  };
  // An evaluation failed: the evaluation error's text.
  struct Evaluate {
    std::string text;
  };
  // A warehouse connection could not be opened: the connection error's text.
  struct ConnectionFailed {
    std::string text;
  };
  // A result could not be written as JSON.
  struct Serialization {
    std::string text;
  };
  // A requested sync type other than "sync".
  struct InvalidSyncType {
    std::string sync_type;
  };
  // A stage's environment could not be built; nothing was started.
  struct SubprocessEnv {
    subprocess::SubprocessEnvError error;
  };
  // A stage that outlived its time limit; it was killed with its whole process group.
  struct StepTimeout {
    std::string stage;      // "pre", "run" or "post"
    std::uint64_t seconds;  // the limit in whole seconds, fractions dropped
  };
  // The asset's sync lock is held by someone else.
  struct LockNotAcquired {
    std::string asset_name;
  };
  // The lock store failed, or none could be built of the project file. A backend type that
  // names no store reads as the I/O error that any other unusable backend is:
  // "lock storage error: I/O error: unknown backend type: {}".
  struct LockStorage {
    storage::StorageError error;
  };
  // Serve's lock store failed; serve shows it as an I/O error of the sync, around the storage
  // error's text.
  struct LockStorageIo {
    storage::StorageError error;
  };

  std::variant<SpecNotDefined, StageNotDefined, Spawn, Io, ParseCompiledAsset, Compile, DbtCloud,
               Evaluate, ConnectionFailed, Serialization, InvalidSyncType, SubprocessEnv,
               StepTimeout, LockNotAcquired, LockStorage, LockStorageIo>
      variant;

  // "sync spec not defined for asset '{}'", "stage '{}' is not defined in sync spec",
  // "failed to spawn process: {}", "I/O error: {}",
  // "failed to parse compiled asset: {}", "compile error: {}", "dbt Cloud error: {}",
  // "evaluate error: {}", "connection error: {}", "serialization error: {}",
  // "invalid sync_type: {}", "subprocess env resolution error: {}",
  // "sync step '{}' timed out after {}s", "failed to acquire sync lock for asset '{}'",
  // "lock storage error: {}", "I/O error: {}"
  std::string to_string() const;
};

}  // namespace vesk::runtime::sync
