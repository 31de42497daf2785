/*
 * Turns a dbt output's fields into connection settings in two passes: first the fields are read
 * into a local config, then the names that select session objects are checked. A missing required
 * field is therefore reported before a blank name, and a failure in either pass returns the error
 * without a partly filled config.
 */
#include "runtime/warehouse/snowflake/snowflake_config.h"

#include <string>
#include <utility>

#include "platform/yaml/scalar.h"
#include "runtime/kind/connection/snowflake_session_name.h"
#include "runtime/warehouse/dbt_profile/output_fields.h"

namespace vesk::runtime::warehouse::snowflake {

std::expected<SnowflakeConfig, ConnectionError> SnowflakeConfig::from_output(
    const dbt_profile::OutputFields& output) {
  SnowflakeConfig config;
  // Each key is paired with the address of its member, so the order here decides which missing
  // field is reported first.
  for (auto [key, target] :
       {std::pair{"account", &config.account}, std::pair{"user", &config.user},
        std::pair{"database", &config.database}, std::pair{"schema", &config.schema},
        std::pair{"warehouse", &config.warehouse}}) {
    auto text = dbt_profile::require_str(output, key);
    if (!text) return std::unexpected(std::move(text.error()));
    *target = std::move(*text);
  }
  if (const auto* role =
          dbt_profile::scalar_of(output, "role", platform::yaml::ScalarType::string)) {
    config.role = std::string(role->text());
  }
  auto key_path = dbt_profile::require_str(output, "private_key_path");
  if (!key_path) return std::unexpected(std::move(key_path.error()));
  config.private_key_path = std::move(*key_path);
  config.timeout = dbt_profile::optional_seconds(output, "query_timeout");
  // Each names an object of the session, by the rule a Connection resource is held to.
  for (auto [key, name] :
       {std::pair{"database", &config.database}, std::pair{"schema", &config.schema},
        std::pair{"warehouse", &config.warehouse},
        std::pair{"role", config.role ? &*config.role : nullptr}}) {
    // Only an unset role gives null here; a role written as empty text is still checked and
    // refused.
    if (name == nullptr) continue;
    if (auto problem = kind::connection::snowflake_session_name_problem(key, *name)) {
      return std::unexpected(ConnectionError{ConnectionError::AuthFailed{std::move(*problem)}});
    }
  }
  return config;
}

}  // namespace vesk::runtime::warehouse::snowflake
