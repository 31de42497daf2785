#include "runtime/warehouse/resolve_connection.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <utility>

#include "runtime/kind/connection/connection_settings.h"

namespace vesk::runtime::warehouse {
namespace {

// Copies each shared setting of a spec into its compiled form.
struct CopySetting {
  template <class T>
  void operator()(std::string_view, kind::connection::WhenAbsent, const T& from, T& to) const {
    to = from;
  }
};

struct Compile {
  const std::string& name;
  std::optional<subprocess::EnvMap> identity_env;

  ResolvedConnection operator()(const kind::connection::ConnectionSpec::Dbt& dbt) const {
    ResolvedConnection::Dbt compiled{.name = name, .identity_env = identity_env};
    kind::connection::dbt_settings(CopySetting{}, dbt, compiled);
    if (dbt.dbt_cloud) {
      compiled.dbt_cloud_credentials_file =
          dbt.dbt_cloud->credentials_file.value_or(std::string(kDefaultDbtCloudCredentialsFile));
    }
    return {std::move(compiled)};
  }
  ResolvedConnection operator()(const kind::connection::ConnectionSpec::BigQuery& bq) const {
    ResolvedConnection::BigQuery compiled{.name = name, .identity_env = identity_env};
    kind::connection::bigquery_settings(CopySetting{}, bq, compiled);
    return {std::move(compiled)};
  }
  ResolvedConnection operator()(const kind::connection::ConnectionSpec::DuckDb& duckdb) const {
    ResolvedConnection::DuckDb compiled{.name = name, .identity_env = identity_env};
    kind::connection::duckdb_settings(CopySetting{}, duckdb, compiled);
    return {std::move(compiled)};
  }
  ResolvedConnection operator()(const kind::connection::ConnectionSpec::Snowflake& sf) const {
    ResolvedConnection::Snowflake compiled{.name = name, .identity_env = identity_env};
    kind::connection::snowflake_settings(CopySetting{}, sf, compiled);
    return {std::move(compiled)};
  }
};

}  // namespace

std::string UnresolvedConnection::to_string() const {
  return fmt::format("unresolved reference: Connection '{}' not found", name);
}

std::expected<ResolvedConnection, UnresolvedConnection> resolve_connection_by_name(
    const std::string& name, const ConnectionTable& connections, const IdentityTable& identities) {
  const auto found = connections.find(name);
  if (found == connections.end()) return std::unexpected(UnresolvedConnection{name});
  const kind::connection::ConnectionSpec& spec = found->second;
  std::optional<subprocess::EnvMap> identity_env;
  if (const auto& identity = spec.identity(); identity) {
    if (const auto entry = identities.find(*identity); entry != identities.end()) {
      identity_env = entry->second.env;
    }
  }
  return std::visit(Compile{name, std::move(identity_env)}, spec.variant);
}

}  // namespace vesk::runtime::warehouse
