#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/kind/connection/connection_spec.h"
#include "runtime/kind/identity_spec.h"
#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::warehouse {

// The Connection resources of a project by `metadata.name`.
using ConnectionTable = std::unordered_map<std::string, kind::connection::ConnectionSpec>;
// The Identity resources of a project by `metadata.name`.
using IdentityTable = std::unordered_map<std::string, kind::IdentitySpec>;

// The one failure of resolve_connection_by_name: no Connection resource has the name.
// Compilation reports it as its own unresolved reference of kind "Connection".
struct UnresolvedConnection {
  std::string name;

  // "unresolved reference: Connection '{}' not found"
  std::string to_string() const;
};

// The credentials file of a dbt connection whose `dbtCloud` names none. A plain text: "~" is not
// expanded here.
inline constexpr std::string_view default_dbt_cloud_credentials_file = "~/.dbt/dbt_cloud.yml";

// The compiled form of the Connection resource `name` (exact, case-sensitive match): `name`, then
// every field copied from the spec of the same variant, absent staying absent and durations
// keeping their text. The one default filled in is a dbt connection's credentials file when its
// `dbtCloud` is given without `credentialsFile`. When the spec names an identity found in
// `identities`, `identity_env` is a copy of that Identity's `env` (values unexpanded); an identity
// that is not there contributes nothing, silently. A name not in `connections` is
// UnresolvedConnection. Reads no file; the tables are not changed.
std::expected<ResolvedConnection, UnresolvedConnection> resolve_connection_by_name(
    const std::string& name, const ConnectionTable& connections, const IdentityTable& identities);

}  // namespace vesk::runtime::warehouse
