#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::snowflake {

// The freshness queries: each yields one text, the table's last update time in UTC with
// milliseconds ("2024-05-01T10:00:00.000Z"), which the freshness condition reads. The table text
// names `table`, `schema.table` or `database.schema.table` and every name is resolved as
// Snowflake resolves it (resolve_table_name, resolve_name); a text that is not such a name fails
// with their QueryFailed, and nothing is built.

// The maximum of `column` in the table, every name written as a quoted identifier:
// MAX("UPDATED_AT") ... FROM "AN"."ORDERS". A column without a zone (TIMESTAMP_NTZ) is read in
// the session's time zone, so the query must run in a UTC session (is_freshness_query).
std::expected<std::string, ConnectionError> column_freshness_sql(std::string_view table,
                                                                 std::string_view column);

// LAST_ALTERED of the table in "{database}".INFORMATION_SCHEMA.TABLES, TABLE_SCHEMA and
// TABLE_NAME compared with the resolved names as string literals. The database is the table
// text's own when it has three parts, else `database`; the schema the text's own when it has two
// or three, else `default_schema`; both resolved.
std::expected<std::string, ConnectionError> metadata_freshness_sql(std::string_view database,
                                                                   std::string_view default_schema,
                                                                   std::string_view table);

// True for exactly the texts that the two functions above build, whatever their names.
bool is_freshness_query(std::string_view sql);

}  // namespace vesk::runtime::warehouse::snowflake
