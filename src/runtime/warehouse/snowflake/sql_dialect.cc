/*
 * Supplies one shared, immutable table of Snowflake's lexical and statement rules, plus a pointer
 * to the function that builds its insert of missing rows, for code that handles SQL through the
 * general SqlDialect.
 */
#include "runtime/warehouse/snowflake/sql_dialect.h"

#include "runtime/warehouse/snowflake/missing_rows.h"

namespace vesk::runtime::warehouse::snowflake {

const SqlDialect& dialect() {
  // Built at compile time and kept for the whole program, so the returned reference never dangles
  // and threads can read it without a lock. The backslash flags differ on purpose: a backslash
  // escapes inside a string literal but is an ordinary character inside a quoted identifier.
  static constexpr SqlDialect sql{
      .rules =
          {
              .identifier_quote = '"',
              .double_quoted_strings = false,
              .triple_quoted_strings = false,
              .string_prefixes = false,
              .doubled_quote_escape = true,
              .backslash_escapes = true,
              .backslash_in_quoted_identifiers = false,
              .escape_string_prefix = false,
              .single_line_strings = false,
              .hash_comments = false,
              .double_slash_comments = true,
              .nested_block_comments = false,
              .dollar_quoting = platform::sql::DollarQuoting::plain,
              .dollar_in_names = true,
              .at_parameters = false,
              .chain =
                  "->>",  // the flow operator runs the statement after it as a statement of its own
              .values_query = false,  // VALUES appears only inside FROM
              .table_query = false,
              .from_first_query = false,
              .materialized_ctes = false,
          },
      .insert_missing_rows = &insert_missing_rows_sql,
  };
  return sql;
}

}  // namespace vesk::runtime::warehouse::snowflake
