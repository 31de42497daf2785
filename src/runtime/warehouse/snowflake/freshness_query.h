#pragma once

#include <string>
#include <string_view>

namespace vesk::runtime::warehouse::snowflake {

// The freshness queries: each yields one text, the table's last update time in UTC with
// milliseconds ("2024-05-01T10:00:00.000Z"), which the freshness condition reads.

// The maximum of `column` in `table`, each quoted whole as one identifier (no schema or database
// is written before the table). A column without a zone (TIMESTAMP_NTZ) is read in the session's
// time zone, so the query must run in a UTC session (is_freshness_query).
std::string column_freshness_sql(std::string_view table, std::string_view column);

// LAST_ALTERED of the table in "{database}".INFORMATION_SCHEMA.TABLES. `table` is split at its
// first '.' into schema and table name ("a.b.c": schema "a", table "b.c"); without a '.' the schema
// is `default_schema`. Names are compared as written, never case-folded.
std::string metadata_freshness_sql(std::string_view database, std::string_view default_schema,
                                   std::string_view table);

// True for exactly the texts that the two functions above build, whatever their names.
bool is_freshness_query(std::string_view sql);

}  // namespace vesk::runtime::warehouse::snowflake
