#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/http/client.h"
#include "platform/time/clock.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/endpoint.h"
#include "runtime/storage/remote/s3/sigv4.h"

namespace vesk::runtime::storage::remote::s3 {

// Keys of the instance's role and when they stop working (nullopt: the answer named no time).
struct ExpiringCredentials {
  AwsCredentials credentials;
  std::optional<platform::time::SysTime> expires_at;
};

// The role keys of the machine from its instance metadata service at `endpoint`: a session token
// (PUT "/latest/api/token"; a service that refuses it with 403, 404 or 405 is asked without one),
// the role name (the first line of "/latest/meta-data/iam/security-credentials/"), then that
// role's keys. Failure: a message saying which step failed and why; never a key.
std::expected<ExpiringCredentials, ClientError> fetch_instance_credentials(
    const platform::http::Client& client, const Endpoint& endpoint);

}  // namespace vesk::runtime::storage::remote::s3
