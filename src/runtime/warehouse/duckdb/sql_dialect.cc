/*
 * Describes DuckDB's SQL as plain data: flags for how its text is split into strings, names and
 * comments, which statement forms it accepts, and a pointer to the function that builds its insert
 * of missing rows. Callers reach both through the one reference returned here.
 */
#include "runtime/warehouse/duckdb/sql_dialect.h"

#include "runtime/warehouse/duckdb/missing_rows.h"

namespace vesk::runtime::warehouse::duckdb {

const SqlDialect& dialect() {
  // A compile-time constant with static storage, so the reference stays valid for the whole run
  // and threads can read it without a lock.
  static constexpr SqlDialect sql{
      .rules =
          {
              .identifier_quote = '"',
              .double_quoted_strings = false,
              .triple_quoted_strings = false,
              .string_prefixes = false,
              .doubled_quote_escape = true,
              .backslash_escapes = false,  // standard strings: a backslash is an ordinary character
              .backslash_in_quoted_identifiers = false,
              .escape_string_prefix = true,
              .single_line_strings = false,
              .hash_comments = false,
              .double_slash_comments = false,  // // is integer division
              .nested_block_comments = true,
              .dollar_quoting = platform::sql::DollarQuoting::tagged,
              .dollar_in_names = true,
              .at_parameters = false,
              .chain = "",
              .values_query = true,
              .table_query = true,
              .from_first_query = true,
              .materialized_ctes = true,
          },
      .insert_missing_rows = &insert_missing_rows_sql,
  };
  return sql;
}

}  // namespace vesk::runtime::warehouse::duckdb
