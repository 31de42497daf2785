#pragma once

#include <expected>
#include <stop_token>

#include "platform/time/clock.h"
#include "runtime/config/vesk_config.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "runtime/storage/storage_error.h"

namespace vesk::runtime::storage::remote {

// The object store of a `backend` section, its settings checked by check_backend_settings (whose
// failure is returned unchanged) and its client configured from the process environment:
// - "s3": the bucket and `region` of the section (the region wins over the environment's);
//   keys as AwsCredentialSources reads them; AWS_ENDPOINT_URL_S3, else AWS_ENDPOINT_URL, sends
//   path-style requests to another endpoint (without a scheme, https).
// - "gcs": the bucket of the section; STORAGE_EMULATOR_HOST sends requests to an emulator
//   (without a scheme, http) with no credentials; otherwise the public host with tokens as
//   GoogleCredentialSources finds them.
// The prefix is copied. No request is made and no file is read while building; a client that
// cannot be built (an endpoint variable that holds no usable URL, a region that cannot stand in
// a host name) fails with StorageError::Io saying why. Once `stop` is requested, the client's
// requests end (its settings' `stop`), and so do the pauses between the tries of a release of the
// store, for a store whose owner stops wanting any answer of it.
std::expected<RemoteObjectStore, StorageError> create_remote_store(
    const config::BackendConfig& backend,
    const platform::time::Clock& clock = platform::time::system_clock(), std::stop_token stop = {});

}  // namespace vesk::runtime::storage::remote
