/*
 * Builds a BigQueryConfig from one dbt output. The adapter type is tested first, then project,
 * dataset and the authentication method are settled, and each of these can end the work with an
 * error. The timeout and the execution project come last and cannot fail: a value of the wrong
 * type counts as absent.
 */
#include "runtime/kind/connection/bigquery/bigquery_config.h"

#include <fmt/format.h>

#include <cstdint>
#include <utility>

#include "platform/yaml/document.h"
#include "platform/yaml/scalar.h"
#include "runtime/kind/connection/require_str.h"

namespace vesk::runtime::kind::connection::bigquery {
namespace {

using platform::yaml::ScalarType;

// The scalar under `key` when it has type `type` (the reader has already resolved any tag).
const platform::yaml::Value* scalar_of(const dbt::OutputFields& fields, const std::string& key,
                                       ScalarType type) {
  // The pointer returned points into `fields`, so it must not be used after that map or its entry
  // is gone.
  const auto found = fields.find(key);
  if (found == fields.end() || !found->second.is_scalar() || found->second.type() != type) {
    return nullptr;
  }
  return &found->second;
}

}  // namespace

std::expected<BigQueryConfig, ConnectionError> BigQueryConfig::from_output(
    const dbt::AdapterConfig& output) {
  if (output.adapter_type != "bigquery") {
    return std::unexpected(
        ConnectionError{ConnectionError::UnsupportedAdapter{output.adapter_type}});
  }
  BigQueryConfig config;
  auto project = require_str(output.fields, "project");
  if (!project) return std::unexpected(std::move(project.error()));
  config.project = std::move(*project);
  auto dataset = require_str(output.fields, "dataset");
  if (!dataset) return std::unexpected(std::move(dataset.error()));
  config.dataset = std::move(*dataset);

  const auto* method = scalar_of(output.fields, "method", ScalarType::string);
  // A method that is missing or not a string counts as oauth. An empty text does not: it matches
  // no known method and is refused below.
  const std::string_view method_text = method != nullptr ? method->text() : "oauth";
  if (method_text == "service-account") {
    // The key file is required and copied for this method alone; with oauth, a keyfile in the
    // output is left out of the config.
    auto keyfile = require_str(output.fields, "keyfile");
    if (!keyfile) return std::unexpected(std::move(keyfile.error()));
    config.keyfile = std::move(*keyfile);
  } else if (method_text != "oauth" && method_text != "oauth-secrets") {
    return std::unexpected(ConnectionError{ConnectionError::UnsupportedAdapter{
        fmt::format("bigquery auth method '{}'", method_text)}});
  }

  if (const auto* seconds =
          scalar_of(output.fields, "job_execution_timeout_seconds", ScalarType::integer)) {
    // An integer with no unsigned 64-bit value, such as -5, leaves the timeout as the config's
    // default, while 300 gives 300 seconds.
    if (auto count = platform::yaml::integer_value(seconds->text()).as_u64()) {
      config.timeout = duration::Duration::from_secs(*count);
    }
  }
  if (const auto* execution = scalar_of(output.fields, "execution_project", ScalarType::string)) {
    config.execution_project = std::string(execution->text());
  }
  return config;
}

}  // namespace vesk::runtime::kind::connection::bigquery
