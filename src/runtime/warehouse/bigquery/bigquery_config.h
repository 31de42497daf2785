#pragma once

#include <expected>
#include <optional>
#include <string>

#include "runtime/duration/duration.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"

namespace vesk::runtime::warehouse::bigquery {

// The settings of a BigQuery connection. A plain value.
struct BigQueryConfig {
  std::string project;  // the project of the dataset, and of the requests without an execution one
  std::string dataset;  // the default dataset of queries
  // A service-account key file; set only for the service-account method. Without it the
  // application-default credentials are used.
  std::optional<std::string> keyfile;
  std::optional<std::string> execution_project;  // where jobs run: the project of request paths
  // The time limit of each operation, counted from its start: every wait asked of BigQuery is the
  // time left, and a job still running when it has passed is cancelled.
  std::optional<duration::Duration> timeout;

  // The settings of a dbt output. The adapter type must be exactly "bigquery" (else
  // UnsupportedAdapter with the type); "project" and "dataset" are required texts (MissingField).
  // "method", absent or not text, means "oauth"; "oauth" and "oauth-secrets" take no keyfile,
  // "service-account" requires the text "keyfile", any other method (compared exactly) fails with
  // UnsupportedAdapter "bigquery auth method '{}'". "job_execution_timeout_seconds" gives the
  // timeout only as a non-negative integer (anything else: none, without an error);
  // "execution_project" counts only as text. Checked in that order; the first failure is
  // returned. No other key is read.
  static std::expected<BigQueryConfig, ConnectionError> from_output(
      const dbt_profile::AdapterConfig& output);

  bool operator==(const BigQueryConfig&) const = default;
};

}  // namespace vesk::runtime::warehouse::bigquery
