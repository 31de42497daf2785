/*
 * Turns a Connection, found by name, into its compiled form. The spec is looked up first, then the
 * environment of the identity it names, and a visitor copies the settings of the variant held
 * together with the name and that environment. Nothing is validated here, and both tables are left
 * unchanged.
 */
#include "runtime/kind/connection/resolve_connection.h"

#include <fmt/format.h>

#include <optional>

namespace vesk::runtime::kind::connection {
namespace {

// Carries the two values that a spec's variant does not hold. `name` is a reference, so a Compile
// must not outlive the caller's string; the one made below lasts for a single visit.
struct Compile {
  const std::string& name;
  std::optional<subprocess::EnvMap> identity_env;

  ResolvedConnection operator()(const ConnectionSpec::Dbt& dbt) const {
    std::optional<std::string> credentials_file;
    // Without dbtCloud the file stays absent; with dbtCloud but no file in it the default path is
    // put in; a path that is given is kept as written.
    if (dbt.dbt_cloud) {
      credentials_file =
          dbt.dbt_cloud->credentials_file.value_or(std::string(kDefaultDbtCloudCredentialsFile));
    }
    return {ResolvedConnection::Dbt{.name = name,
                                    .profile = dbt.profile,
                                    .target = dbt.target,
                                    .profiles_dir = dbt.profiles_dir,
                                    .dbt_cloud_credentials_file = std::move(credentials_file),
                                    .identity_env = identity_env}};
  }
  // Optional settings are copied as they are: an absent method, timeout or location stays absent,
  // with no default put in.
  ResolvedConnection operator()(const ConnectionSpec::BigQuery& bq) const {
    return {ResolvedConnection::BigQuery{.name = name,
                                         .project = bq.project,
                                         .dataset = bq.dataset,
                                         .execution_project = bq.execution_project,
                                         .method = bq.method,
                                         .keyfile = bq.keyfile,
                                         .timeout = bq.timeout,
                                         .location = bq.location,
                                         .identity_env = identity_env}};
  }
  ResolvedConnection operator()(const ConnectionSpec::DuckDb& duckdb) const {
    return {ResolvedConnection::DuckDb{
        .name = name, .path = duckdb.path, .identity_env = identity_env}};
  }
  // Designated initializers must follow the order in which the members of
  // ResolvedConnection::Snowflake are declared, so a new setting has to be added at the matching
  // place.
  ResolvedConnection operator()(const ConnectionSpec::Snowflake& sf) const {
    return {ResolvedConnection::Snowflake{.name = name,
                                          .account = sf.account,
                                          .user = sf.user,
                                          .database = sf.database,
                                          .schema = sf.schema,
                                          .warehouse = sf.warehouse,
                                          .role = sf.role,
                                          .private_key_path = sf.private_key_path,
                                          .timeout = sf.timeout,
                                          .identity_env = identity_env}};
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
  const ConnectionSpec& spec = found->second;
  std::optional<subprocess::EnvMap> identity_env;
  if (const auto& identity = spec.identity(); identity) {
    // An identity that is not in the table is no error here: identity_env stays absent, just as
    // when the spec names none. An entry that is found sets it, even if its environment has no
    // variables.
    if (const auto entry = identities.find(*identity); entry != identities.end()) {
      identity_env = entry->second.env;
    }
  }
  return std::visit(Compile{name, std::move(identity_env)}, spec.variant);
}

}  // namespace vesk::runtime::kind::connection
