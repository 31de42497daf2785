/*
 * Builds an object store from a backend section and the process environment. The settings are
 * checked first, then the s3 or gcs branch resolves its endpoint and credential sources into a
 * client, and the store takes shared ownership of that client through the common interface. Each
 * failure returns before a store exists. The clock is handed on to the store and to the credential
 * code, and the stop token goes to both client and store.
 */
#include "runtime/storage/remote/create_remote_store.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "runtime/storage/remote/backend_settings.h"
#include "runtime/storage/remote/endpoint.h"
#include "runtime/storage/remote/environment_variable.h"
#include "runtime/storage/remote/gcs/gcs_client.h"
#include "runtime/storage/remote/gcs/gcs_tokens.h"
#include "runtime/storage/remote/s3/aws_credentials.h"
#include "runtime/storage/remote/s3/s3_client.h"

namespace vesk::runtime::storage::remote {
namespace {

StorageError io_error(std::string message) {
  return StorageError{StorageError::Io{std::move(message)}};
}

// The endpoint named by the first of `names` that is set; nullopt when none is.
std::expected<std::optional<Endpoint>, StorageError> endpoint_from(
    std::initializer_list<const char*> names, std::string_view default_scheme) {
  for (const char* name : names) {
    const auto value = environment_variable(name);
    if (!value) continue;
    auto endpoint = parse_endpoint(*value, default_scheme);
    // A variable that is set but unusable ends the search with an error naming it, rather than
    // falling through to the next name, so requests do not quietly go to another endpoint.
    if (!endpoint) {
      return std::unexpected(
          io_error(fmt::format("{} is not usable: {}", name, endpoint.error().to_string())));
    }
    return std::move(*endpoint);
  }
  return std::nullopt;
}

// A region goes into host names and into the signature's scope.
bool is_region_name(std::string_view region) {
  if (region.empty()) return false;
  for (const char c : region) {
    // Explicit ranges keep the test independent of the locale. "eu-west-1" passes, while a dot,
    // slash or colon, which would change the host name, is refused.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<RemoteObjectStore, StorageError> create_remote_store(
    const config::BackendConfig& backend, const platform::time::Clock& clock,
    std::stop_token stop) {
  // Must come first: the code below dereferences bucket, and region for s3, without testing them,
  // and the else branch relies on gcs being the one other type left.
  if (auto checked = check_backend_settings(backend); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  std::shared_ptr<const ObjectClient> client;
  if (backend.type == "s3") {
    if (!is_region_name(*backend.region)) {
      return std::unexpected(io_error(fmt::format(
          "backend.region is not a region name (letters, digits and '-'): {}", *backend.region)));
    }
    // Order matters, as the first variable set wins: the S3-specific one overrides the general
    // one.
    auto endpoint = endpoint_from({"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"}, "https");
    if (!endpoint) return std::unexpected(std::move(endpoint.error()));
    client = std::make_shared<s3::S3Client>(s3::S3ClientSettings{.bucket = *backend.bucket,
                                                                 .region = *backend.region,
                                                                 .endpoint = std::move(*endpoint),
                                                                 .stop = stop},
                                            s3::AwsCredentialSources::from_environment(), clock);
  } else {
    auto emulator = endpoint_from({"STORAGE_EMULATOR_HOST"}, "http");
    if (!emulator) return std::unexpected(std::move(emulator.error()));
    // An emulator takes no credentials, so none are looked for.
    std::unique_ptr<gcs::GcsTokens> tokens;
    // With an emulator the pointer stays null, which makes GcsClient::send leave out the
    // Authorization header.
    if (!*emulator) {
      tokens = std::make_unique<gcs::GcsTokens>(gcs::GoogleCredentialSources::from_environment(),
                                                std::string(gcs::storage_scope), clock);
    }
    // The first dereference opens the expected and the second the optional inside it.
    Endpoint endpoint =
        *emulator ? std::move(**emulator) : Endpoint{"https", "storage.googleapis.com", ""};
    client = std::make_shared<gcs::GcsClient>(
        gcs::GcsClientSettings{
            .bucket = *backend.bucket, .endpoint = std::move(endpoint), .stop = stop},
        std::move(tokens));
  }
  // The client settings above took copies of the token, all sharing one stop state, so this last
  // use can move it.
  return RemoteObjectStore(backend.prefix, std::move(client), clock, nullptr, std::move(stop));
}

}  // namespace vesk::runtime::storage::remote
