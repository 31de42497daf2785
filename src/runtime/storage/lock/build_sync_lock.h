#pragma once

#include <expected>
#include <memory>
#include <stop_token>

#include "runtime/config/load_config.h"
#include "runtime/config/setting.h"
#include "runtime/storage/lock/lock_info.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::lock {

// The sync lock of a project and the time-to-live its acquirers pass.
struct ProjectSyncLock {
  // Shared because the lock is handed on to whoever runs the sync, for as long as it needs it.
  std::shared_ptr<const SyncLock> lock;
  // `lockTtlSeconds` of the project file (config::VeskConfig's default without one).
  config::Setting<LockTtl> ttl;
};

// Picks the sync lock of a loaded project file (config::load_config: a missing file gives the
// defaults):
// - a project file that did not load fails with StorageError::Io carrying the configuration
//   error's text ("I/O error: yaml parse error: ...");
// - otherwise the sync lock of build_backend_stores, whose failure is returned unchanged: a
//   LocalSyncLock over `veskDir` / "locks" for "local", the bucket's RemoteObjectStore for "s3"
//   and "gcs", StorageError::UnknownBackendType for any other type; nothing is created and no
//   request made yet. `stop` ends the bucket's requests (build_backend_stores).
std::expected<ProjectSyncLock, StorageError> build_sync_lock(const config::LoadedConfig& config,
                                                             std::stop_token stop = {});

}  // namespace vesk::runtime::storage::lock
