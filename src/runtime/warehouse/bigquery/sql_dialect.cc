#include "runtime/warehouse/bigquery/sql_dialect.h"

#include "runtime/warehouse/bigquery/missing_rows.h"

namespace vesk::runtime::warehouse::bigquery {

const SqlDialect& dialect() {
  static constexpr SqlDialect sql{
      .rules =
          {
              .identifier_quote = '`',
              .double_quoted_strings = true,
              .triple_quoted_strings = true,
              .string_prefixes = true,
              // 'a''b' is two adjacent literals, not an escape; it ends at the same place either
              // way, but ''' must open a triple-quoted string.
              .doubled_quote_escape = false,
              .backslash_escapes = true,  // raw strings too: r'\'' is one literal
              .backslash_in_quoted_identifiers = true,
              .escape_string_prefix = false,
              .single_line_strings = true,
              .hash_comments = true,
              .double_slash_comments = false,
              .nested_block_comments = false,
              .dollar_quoting = platform::sql::DollarQuoting::none,
              .dollar_in_names = false,
              .at_parameters = true,
              .chain = "",
              .values_query = false,
              .table_query = false,
              .from_first_query = false,
              .materialized_ctes = false,
          },
      .insert_missing_rows = &insert_missing_rows_sql,
  };
  return sql;
}

}  // namespace vesk::runtime::warehouse::bigquery
