/*
 * Turns the configured backend type into a set of store handles. A local type gets three separate
 * objects over sibling directories, a bucket type one object behind all the handles, and anything
 * else an error carrying the type's text.
 */
#include "runtime/storage/backend_stores.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/time/clock.h"
#include "runtime/config/state_layout.h"
#include "runtime/storage/local/local_readiness_store.h"
#include "runtime/storage/local/local_suspended_store.h"
#include "runtime/storage/lock/local_sync_lock.h"
#include "runtime/storage/remote/create_remote_store.h"

namespace vesk::runtime::storage {

std::expected<BackendStores, StorageError> build_backend_stores(const config::VeskConfig& config,
                                                                std::stop_token stop) {
  const std::string& type = config.backend.type;
  // `stop` plays no part in this branch; only the bucket client takes it.
  if (type == "local") {
    const std::filesystem::path& dir = config.vesk_dir;
    return BackendStores{
        .sync_lock = std::make_shared<lock::LocalSyncLock>(dir / config::sync_locks_dir),
        .suspended_store =
            std::make_shared<local::LocalSuspendedStore>(dir / config::suspensions_dir),
        .readiness_store =
            std::make_shared<local::LocalReadinessStore>(dir / config::readiness_dir),
        .bucket = nullptr,
    };
  }
  if (type == "s3" || type == "gcs") {
    auto remote = remote::create_remote_store(config.backend, platform::time::system_clock(),
                                              std::move(stop));
    if (!remote) return std::unexpected(std::move(remote.error()));
    auto shared = std::make_shared<const remote::RemoteObjectStore>(std::move(*remote));
    // Positional, in the struct's field order. All four are copies of one shared_ptr, so the store
    // lives until the last handle is released, whichever that is.
    return BackendStores{shared, shared, shared, shared};
  }
  return std::unexpected(StorageError{StorageError::UnknownBackendType{type}});
}

}  // namespace vesk::runtime::storage
