/*
 * Turns compiled Snowflake settings, or the output of a dbt profile, into a connection, each by
 * its own path.
 */
#include "runtime/warehouse/snowflake/compiled_snowflake.h"

#include "runtime/warehouse/snowflake/snowflake_config.h"
#include "runtime/warehouse/snowflake/snowflake_connection.h"

namespace vesk::runtime::warehouse::snowflake {

std::expected<std::unique_ptr<Connection>, ConnectionError> CompiledSnowflake::connect(
    const duration::Duration& default_timeout) const {
  return std::make_unique<SnowflakeConnection>(
      SnowflakeConfig{.account = account,
                      .user = user,
                      .database = database,
                      .schema = schema,
                      .warehouse = warehouse,
                      .role = role,
                      .private_key_path = private_key_path,
                      .timeout = timeout ? *timeout : default_timeout});
}

// Null stands for having no inspection, so a caller must test the pointer before using it.
std::unique_ptr<TableInspection> CompiledSnowflake::table_inspection() const { return nullptr; }

// Static: the connection comes from `output` alone, and no compiled setting, time-out included,
// reaches it.
std::expected<std::unique_ptr<Connection>, ConnectionError> CompiledSnowflake::open_dbt_output(
    const dbt_profile::AdapterConfig& output) {
  return open_snowflake_output(output);
}

}  // namespace vesk::runtime::warehouse::snowflake
