/*
 * Finds the AWS keys that requests are signed with and caches them until shortly before they
 * expire. from_environment gathers the settings once; get serves the cache or calls resolve, which
 * tries the environment keys, then the shared files, then instance metadata. A source that is set
 * up but incomplete ends the search with an error instead of falling through to the next.
 */
#include "runtime/storage/remote/s3/aws_credentials.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "platform/os/home_dir.h"
#include "platform/text/ascii_case.h"
#include "runtime/storage/remote/environment_variable.h"
#include "runtime/storage/remote/http_settings.h"
#include "runtime/storage/remote/s3/aws_profile.h"

namespace vesk::runtime::storage::remote::s3 {
namespace {

using namespace std::chrono_literals;

// Fetched keys are renewed this long before they expire, so that no request is signed with keys
// that run out while it is under way.
constexpr auto renew_before = 5min;

// The variable wins over the home directory; with neither, the path is empty.
std::filesystem::path shared_file(const char* variable_name, const char* file_name) {
  if (auto named = environment_variable(variable_name)) return *named;
  if (auto home = platform::os::home_dir()) return *home / ".aws" / file_name;
  return {};
}

// An unset variable counts as false, and so does "1"; "TRUE" counts as true.
bool is_true(const std::optional<std::string>& value) {
  return value && platform::text::equals_ignoring_ascii_case(*value, "true");
}

}  // namespace

AwsCredentialSources AwsCredentialSources::from_environment() {
  AwsCredentialSources sources;
  sources.access_key_id = environment_variable("AWS_ACCESS_KEY_ID");
  sources.secret_access_key = environment_variable("AWS_SECRET_ACCESS_KEY");
  sources.session_token = environment_variable("AWS_SESSION_TOKEN");
  sources.profile = environment_variable("AWS_PROFILE");
  sources.credentials_file = shared_file("AWS_SHARED_CREDENTIALS_FILE", "credentials");
  sources.config_file = shared_file("AWS_CONFIG_FILE", "config");
  sources.metadata_disabled = is_true(environment_variable("AWS_EC2_METADATA_DISABLED"));
  auto endpoint = parse_endpoint(
      environment_variable("AWS_EC2_METADATA_SERVICE_ENDPOINT").value_or("http://169.254.169.254"),
      "http");
  if (endpoint) {
    sources.metadata_endpoint = std::move(*endpoint);
  } else {
    // Kept as text rather than reported now, because it matters only if resolve gets as far as
    // instance metadata; keys from the environment or files work regardless.
    sources.metadata_endpoint_problem = fmt::format(
        "AWS_EC2_METADATA_SERVICE_ENDPOINT is not usable: {}", endpoint.error().to_string());
  }
  return sources;
}

AwsCredentialProvider::AwsCredentialProvider(AwsCredentialSources sources,
                                             const platform::time::Clock& clock)
    : sources_(std::move(sources)),
      clock_(&clock),
      metadata_http_(metadata_service_http_settings()) {}

std::expected<AwsCredentials, ClientError> AwsCredentialProvider::get() const {
  {
    const std::lock_guard lock(mu_);
    // Keys without an expiry are served for the provider's lifetime. Keys that expire at 12:00 are
    // served until just before 11:55 and then resolved again.
    if (cached_ && (!cached_->expires_at || clock_->now() < *cached_->expires_at - renew_before)) {
      return cached_->credentials;
    }
  }
  // Runs without the mutex, so file reads and metadata requests do not hold up other threads at
  // the lock. Threads that find the cache stale together each resolve, and the last one to finish
  // fills it. A failure is not cached, so the next call tries again.
  auto resolved = resolve();
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  const std::lock_guard lock(mu_);
  cached_ = *resolved;
  return std::move(resolved->credentials);
}

std::expected<ExpiringCredentials, ClientError> AwsCredentialProvider::resolve() const {
  const AwsCredentialSources& s = sources_;
  // One key alone is enough to choose this source, so a half-set pair is reported instead of being
  // hidden by keys from elsewhere.
  if (s.access_key_id || s.secret_access_key) {
    if (!s.access_key_id || !s.secret_access_key) {
      return std::unexpected(ClientError::failed(
          "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY must be set together; only one is set"));
    }
    return ExpiringCredentials{{*s.access_key_id, *s.secret_access_key, s.session_token},
                               std::nullopt};
  }
  const std::string profile = s.profile.value_or("default");
  auto from_files = read_profile_credentials(s.credentials_file, s.config_file, profile);
  if (!from_files) return std::unexpected(std::move(from_files.error()));
  // Two layers: the outer one held an error, handled above; the inner one is empty when the files
  // have no keys for the profile.
  if (*from_files) return ExpiringCredentials{std::move(**from_files), std::nullopt};
  // A profile named explicitly must supply the keys; only the implied "default" goes on to
  // instance metadata.
  if (s.profile) {
    return std::unexpected(ClientError::failed(fmt::format(
        "no AWS credentials found: the profile '{}' named by AWS_PROFILE holds no keys in the "
        "shared credentials or config file",
        profile)));
  }
  const std::string tried =
      "AWS_ACCESS_KEY_ID is not set and the shared files hold no keys for the profile 'default'";
  if (s.metadata_disabled) {
    return std::unexpected(ClientError::failed(
        fmt::format("no AWS credentials found: {}, and instance metadata is disabled by "
                    "AWS_EC2_METADATA_DISABLED",
                    tried)));
  }
  if (!s.metadata_endpoint) {
    return std::unexpected(ClientError::failed(
        fmt::format("no AWS credentials found: {}, and {}", tried, s.metadata_endpoint_problem)));
  }
  // Of the three sources, only this one passes on an expiry, which is what makes get renew its
  // keys.
  auto fetched = fetch_instance_credentials(metadata_http_, *s.metadata_endpoint);
  if (!fetched) {
    return std::unexpected(ClientError::failed(
        fmt::format("no AWS credentials found: {}, and instance metadata gave none ({})", tried,
                    fetched.error().to_string())));
  }
  return fetched;
}

}  // namespace vesk::runtime::storage::remote::s3
