/*
 * Builds the sync lock alone, paired with its time to live, from a project's configuration. The
 * project overload loads the configuration and passes the outcome on unopened, so a failed load is
 * handled in one place, at the top of build_sync_lock.
 */
#include "runtime/storage/build_sync_lock.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "runtime/config/load_config.h"
#include "runtime/storage/local/local_sync_lock.h"
#include "runtime/storage/remote/create_remote_store.h"

namespace vesk::runtime::storage {
namespace {

StorageError io_error(std::string message) {
  return StorageError{StorageError::Io{std::move(message)}};
}

}  // namespace

std::expected<ProjectSyncLock, StorageError> build_sync_lock(const config::LoadedConfig& config) {
  // Must come first, since everything below dereferences `config`. The load error is flattened to
  // its text inside an Io error.
  if (!config) return std::unexpected(io_error(config.error().to_string()));
  const lock::LockTtl ttl(config->lock_ttl_seconds);
  const std::string& type = config->backend.type;
  if (type == "local") {
    return ProjectSyncLock{std::make_shared<local::LocalSyncLock>(config->vesk_dir / "locks"), ttl};
  }
  if (type == "s3" || type == "gcs") {
    auto store = remote::create_remote_store(config->backend);
    if (!store) return std::unexpected(std::move(store.error()));
    return ProjectSyncLock{std::make_shared<remote::RemoteObjectStore>(std::move(*store)), ttl};
  }
  // The same error kind as a failed load, so a caller can tell the two apart only by the message.
  return std::unexpected(io_error(fmt::format("unknown backend type: {}", type)));
}

std::expected<ProjectSyncLock, StorageError> build_sync_lock_from_project(
    const std::filesystem::path& project_dir) {
  return build_sync_lock(config::load_config(project_dir));
}

}  // namespace vesk::runtime::storage
