#pragma once

#include <expected>
#include <memory>
#include <stop_token>

#include "runtime/config/vesk_config.h"
#include "runtime/storage/lock/sync_lock.h"
#include "runtime/storage/readiness_store.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "runtime/storage/storage_error.h"
#include "runtime/storage/suspended_store.h"

namespace vesk::runtime::storage {

// The state stores of a project file's `backend`. Shared handles, because whoever builds them
// hands them on (serve to its controllers and sync tasks, the sync command to its runner) and none
// of the holders outlives the others by design; with a bucket backend the three point at one and
// the same store. The stores are safe to call from several threads at once.
struct BackendStores {
  std::shared_ptr<const lock::SyncLock> sync_lock;
  std::shared_ptr<const SuspendedStore> suspended_store;
  std::shared_ptr<const ReadinessStore> readiness_store;
  // The bucket store the three share; null with a "local" backend.
  std::shared_ptr<const remote::RemoteObjectStore> bucket{};
};

// The one choice of stores by backend type (compared exactly, case included):
// - "local": a lock::LocalSyncLock, a LocalSuspendedStore and a LocalReadinessStore over "locks",
//   "suspended" and "readiness" of `veskDir`;
// - "s3" or "gcs": the one RemoteObjectStore of remote::create_remote_store as all three, its
//   failure returned unchanged;
// - any other type: UnknownBackendType with the type as written.
// Touches no directory or bucket: nothing is created and no request is made yet. `stop` is the
// bucket client's (create_remote_store): once it is requested, the bucket's requests end.
std::expected<BackendStores, StorageError> build_backend_stores(const config::VeskConfig& config,
                                                                std::stop_token stop = {});

}  // namespace vesk::runtime::storage
