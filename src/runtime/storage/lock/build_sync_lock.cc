/*
 * Turns a loaded configuration into a sync lock paired with its time-to-live, stopping at the
 * first step that fails.
 */
#include "runtime/storage/lock/build_sync_lock.h"

#include <string>
#include <utility>

#include "runtime/config/load_config.h"
#include "runtime/storage/backend_stores.h"

namespace vesk::runtime::storage::lock {
namespace {

StorageError io_error(std::string message) {
  return StorageError{StorageError::Io{std::move(message)}};
}

}  // namespace

std::expected<ProjectSyncLock, StorageError> build_sync_lock(const config::LoadedConfig& config,
                                                             std::stop_token stop) {
  // Has to come before `*config` is used, which holds no value after a failed load.
  if (!config) return std::unexpected(io_error(config.error().to_string()));
  auto stores = build_backend_stores(*config, std::move(stop));
  if (!stores) return std::unexpected(std::move(stores.error()));
  // The other stores built along with the lock are dropped on return.
  return ProjectSyncLock{std::move(stores->sync_lock), LockTtl(config->lock_ttl_seconds)};
}

}  // namespace vesk::runtime::storage::lock
