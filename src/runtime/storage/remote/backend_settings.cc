/*
 * Checks backend settings in a fixed order and returns the first failure, so a missing bucket
 * hides an unknown type.
 */
#include "runtime/storage/remote/backend_settings.h"

#include <string>

namespace vesk::runtime::storage::remote {
namespace {

StorageError io_error(std::string message) {
  return StorageError{StorageError::Io{std::move(message)}};
}

}  // namespace

std::expected<void, StorageError> check_backend_settings(const config::BackendConfig& backend) {
  if (!backend.bucket) {
    return std::unexpected(io_error("backend.bucket is required for remote backends"));
  }
  if (backend.type == "s3") {
    // Tests presence alone; create_remote_store checks the region's characters afterwards.
    if (!backend.region)
      return std::unexpected(io_error("backend.region is required for s3 backend"));
    return {};
  }
  if (backend.type == "gcs") return {};
  return std::unexpected(StorageError{StorageError::UnknownBackendType{backend.type}});
}

}  // namespace vesk::runtime::storage::remote
