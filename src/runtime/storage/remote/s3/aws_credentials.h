#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/client.h"
#include "platform/time/clock.h"
#include "runtime/storage/remote/client_error.h"
#include "runtime/storage/remote/endpoint.h"
#include "runtime/storage/remote/s3/instance_metadata.h"
#include "runtime/storage/remote/s3/sigv4.h"

namespace vesk::runtime::storage::remote::s3 {

// Where S3 keys come from, in the order they are tried. Unset and empty variables are alike.
struct AwsCredentialSources {
  std::optional<std::string> access_key_id;      // AWS_ACCESS_KEY_ID
  std::optional<std::string> secret_access_key;  // AWS_SECRET_ACCESS_KEY
  std::optional<std::string> session_token;      // AWS_SESSION_TOKEN
  // AWS_PROFILE; without it the profile "default" is looked up, and its absence is no error.
  std::optional<std::string> profile;
  std::filesystem::path credentials_file;  // AWS_SHARED_CREDENTIALS_FILE, else ~/.aws/credentials
  std::filesystem::path config_file;       // AWS_CONFIG_FILE, else ~/.aws/config
  bool metadata_disabled = false;          // AWS_EC2_METADATA_DISABLED is "true" (any case)
  // AWS_EC2_METADATA_SERVICE_ENDPOINT, else http://169.254.169.254; nullopt when the variable
  // does not hold an endpoint (the reason is kept for the message).
  std::optional<Endpoint> metadata_endpoint;
  std::string metadata_endpoint_problem;

  // Read from the process environment now; nothing is read from files or the network.
  static AwsCredentialSources from_environment();
};

// The keys of an S3 client, looked up on first use and kept: from the environment's keys, else
// the profile's keys in the shared files, else the machine's instance metadata unless it is
// disabled. Keys from instance metadata are fetched again five minutes before they expire. When
// no source gives keys, get() fails with a message that names what was tried ("no AWS
// credentials found: ..."), never a key. Safe to call from several threads; no lock is held
// while the metadata service is asked, so two threads may both ask.
class AwsCredentialProvider {
 public:
  // `clock` decides when fetched keys are renewed; not owned, it must outlive the provider.
  AwsCredentialProvider(AwsCredentialSources sources, const platform::time::Clock& clock);
  AwsCredentialProvider(const AwsCredentialProvider&) = delete;
  AwsCredentialProvider& operator=(const AwsCredentialProvider&) = delete;

  std::expected<AwsCredentials, ClientError> get() const;

 private:
  std::expected<ExpiringCredentials, ClientError> resolve() const;

  AwsCredentialSources sources_;
  const platform::time::Clock* clock_;  // not owned
  platform::http::Client metadata_http_;
  mutable std::mutex mu_;
  mutable std::optional<ExpiringCredentials> cached_;  // guarded by mu_
};

}  // namespace vesk::runtime::storage::remote::s3
