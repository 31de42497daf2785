#pragma once

#include <cstdint>

namespace vesk::runtime::kind::connection {

// How a compiled connection file shows a setting that is not given: as null, or not at all.
enum class WhenAbsent : std::uint8_t { null, omit };

// The settings of each warehouse that a Connection spec (ConnectionSpec) and its compiled form
// (ResolvedConnection) share: the one list of them, in the order both records are read and
// written. The spec's reader, the compiled form's reader and writer, and resolution's copy from
// one to the other all walk it: `visit(key, when_absent, member...)` is called once per setting,
// with that setting's member of each record given (one record to read or write it, two to copy
// it from the first to the second). A setting is a text (std::string: required), an optional
// text or an optional Duration. What belongs to one record alone (a spec's `identity` and
// `dbtCloud`, a compiled form's `name` and dbt Cloud credentials file) is not listed here.

template <class Visit, class... Records>
void dbt_settings(Visit&& visit, Records&... records) {
  visit("profile", WhenAbsent::null, records.profile...);
  visit("target", WhenAbsent::null, records.target...);
  visit("profilesDir", WhenAbsent::null, records.profiles_dir...);
}

template <class Visit, class... Records>
void bigquery_settings(Visit&& visit, Records&... records) {
  visit("project", WhenAbsent::null, records.project...);
  visit("dataset", WhenAbsent::null, records.dataset...);
  visit("executionProject", WhenAbsent::null, records.execution_project...);
  visit("method", WhenAbsent::null, records.method...);
  visit("keyfile", WhenAbsent::null, records.keyfile...);
  visit("timeout", WhenAbsent::null, records.timeout...);
  visit("location", WhenAbsent::null, records.location...);
}

template <class Visit, class... Records>
void duckdb_settings(Visit&& visit, Records&... records) {
  visit("path", WhenAbsent::null, records.path...);
}

template <class Visit, class... Records>
void snowflake_settings(Visit&& visit, Records&... records) {
  visit("account", WhenAbsent::null, records.account...);
  visit("user", WhenAbsent::null, records.user...);
  visit("database", WhenAbsent::null, records.database...);
  visit("schema", WhenAbsent::null, records.schema...);
  visit("warehouse", WhenAbsent::null, records.warehouse...);
  visit("role", WhenAbsent::null, records.role...);
  visit("privateKeyPath", WhenAbsent::null, records.private_key_path...);
  visit("timeout", WhenAbsent::omit, records.timeout...);
}

}  // namespace vesk::runtime::kind::connection
