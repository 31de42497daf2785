/*
 * Turns the loosely typed fields of a dbt output into a BigQueryConfig, returning at the first
 * setting that is missing or not supported, so a half-filled config never reaches the caller.
 */
#include "runtime/warehouse/bigquery/bigquery_config.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "platform/yaml/scalar.h"
#include "runtime/warehouse/dbt_profile/output_fields.h"

namespace vesk::runtime::warehouse::bigquery {

std::expected<BigQueryConfig, ConnectionError> BigQueryConfig::from_output(
    const dbt_profile::AdapterConfig& output) {
  if (output.adapter_type != "bigquery") {
    return std::unexpected(
        ConnectionError{ConnectionError::UnsupportedAdapter{output.adapter_type}});
  }
  BigQueryConfig config;
  auto project = dbt_profile::require_str(output.fields, "project");
  if (!project) return std::unexpected(std::move(project.error()));
  config.project = std::move(*project);
  auto dataset = dbt_profile::require_str(output.fields, "dataset");
  if (!dataset) return std::unexpected(std::move(dataset.error()));
  config.dataset = std::move(*dataset);

  const auto* method =
      dbt_profile::scalar_of(output.fields, "method", platform::yaml::ScalarType::string);
  const std::string_view method_text = method != nullptr ? method->text() : "oauth";
  // The keyfile is looked up only in this branch. One written beside "oauth" is ignored and
  // `config.keyfile` stays empty, which later sends the token lookup to the application-default
  // credentials.
  if (method_text == "service-account") {
    auto keyfile = dbt_profile::require_str(output.fields, "keyfile");
    if (!keyfile) return std::unexpected(std::move(keyfile.error()));
    config.keyfile = std::move(*keyfile);
  } else if (method_text != "oauth" && method_text != "oauth-secrets") {
    return std::unexpected(ConnectionError{ConnectionError::UnsupportedAdapter{
        fmt::format("bigquery auth method '{}'", method_text)}});
  }

  // An absent timeout is left empty here; the connection settles the limit of an operation through
  // operation_time_limit.
  config.timeout = dbt_profile::optional_seconds(output.fields, "job_execution_timeout_seconds");
  // When this stays unset, requests go to `project`, as BigQueryConnection::request_project
  // decides.
  if (const auto* execution = dbt_profile::scalar_of(output.fields, "execution_project",
                                                     platform::yaml::ScalarType::string)) {
    config.execution_project = std::string(execution->text());
  }
  return config;
}

}  // namespace vesk::runtime::warehouse::bigquery
