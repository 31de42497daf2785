#pragma once

#include <expected>
#include <optional>
#include <string>

#include "runtime/duration/duration.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/dbt_profile/dbt_profiles_file.h"

namespace vesk::runtime::warehouse::snowflake {

// The settings of a Snowflake connection. A plain value.
struct SnowflakeConfig {
  std::string account;    // as the user wrote it: the host name, and the token's account part
  std::string user;       // the login name
  std::string database;   // sent with every statement; the metadata freshness query's database
  std::string schema;     // sent with every statement; the default schema of freshness and loads
  std::string warehouse;  // sent with every statement
  std::optional<std::string> role;  // sent with every statement when set
  std::string private_key_path;     // the PKCS#8 PEM key, read anew for every statement
  // The time limit of each operation, counted from its start: the time left goes to the service
  // with each statement, and a statement still running when it has passed is cancelled.
  std::optional<duration::Duration> timeout;

  // The settings of a dbt output's fields (the keys beside "type"), read in this order, the first
  // failure returned: the texts "account", "user", "database", "schema" and "warehouse" are
  // required (MissingField when absent or not text); "role" counts only as text; the text
  // "private_key_path" is required; "query_timeout" gives the timeout only as a non-negative
  // integer of seconds. Anything else of an optional key is ignored without an error, and no
  // other key is read. Then a "database", "schema", "warehouse" or "role" that is empty or only
  // white space (platform::text::is_blank), or that holds a control character
  // (platform::text::has_control_character), is refused, as a Connection resource refuses one:
  // AuthFailed "{key} must not be empty" or "{key} must not contain control characters" for the
  // first, each key tested whole before the next.
  static std::expected<SnowflakeConfig, ConnectionError> from_output(
      const dbt_profile::OutputFields& output);

  bool operator==(const SnowflakeConfig&) const = default;
};

}  // namespace vesk::runtime::warehouse::snowflake
