#pragma once

#include <expected>

#include "runtime/config/vesk_config.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::remote {

// The checks an object-store backend's settings must pass before a client is built, in this
// order:
//   no `bucket` (whatever the type)  Io "backend.bucket is required for remote backends"
//   type "s3" without `region`       Io "backend.region is required for s3 backend"
//   a type other than "s3" or "gcs"  UnknownBackendType with the type as written
// Types are compared exactly, case included. No request is made.
std::expected<void, StorageError> check_backend_settings(const config::BackendConfig& backend);

}  // namespace vesk::runtime::storage::remote
