/*
 * Turns a named connection spec into its compiled table entry. The lookup by name comes first,
 * then a copy of the environment of the spec's identity, and last a visit of the spec's variant
 * with Compile. Compile picks the entry type at compile time, and that entry's settings walk hands
 * matching members to CopySetting.
 */
#include "runtime/warehouse/resolve_connection.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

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

// The compiled form of a spec: the table's entry for the spec's variant, with the spec's settings.
struct Compile {
  const std::string& name;
  std::optional<subprocess::EnvMap> identity_env;

  template <class Spec>
  ResolvedConnection operator()(const Spec& spec) const {
    using Entry = std::variant_alternative_t<entry_index<Spec, WarehouseTable>, WarehouseTable>;
    Entry compiled{};
    compiled.name = name;
    // Copied, not moved: this operator is const, so the member cannot be given away.
    compiled.identity_env = identity_env;
    Entry::settings(CopySetting{}, spec, compiled);
    // Decided at compile time, so the other specs need no dbt_cloud member for this template to
    // compile.
    if constexpr (std::is_same_v<Entry, ResolvedConnection::Dbt>) {
      if (spec.dbt_cloud) {
        compiled.dbt_cloud_credentials_file = spec.dbt_cloud->credentials_file.value_or(
            std::string(default_dbt_cloud_credentials_file));
      }
    }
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
  // Compile holds `name` by reference, which is sound here because the visit ends before the
  // caller's string can go away.
  return std::visit(Compile{name, std::move(identity_env)}, spec.variant);
}

}  // namespace vesk::runtime::warehouse
