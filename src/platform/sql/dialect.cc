#include "platform/sql/dialect.h"

namespace vesk::platform::sql {
namespace {

constexpr DialectRules bigquery_rules{
    .identifier_quote = '`',
    .double_quoted_strings = true,
    .triple_quoted_strings = true,
    .string_prefixes = true,
    // 'a''b' is two adjacent literals, not an escape; it ends at the same place either way,
    // but ''' must open a triple-quoted string.
    .doubled_quote_escape = false,
    .backslash_escapes = true,  // raw strings too: r'\'' is one literal
    .backslash_in_quoted_identifiers = true,
    .escape_string_prefix = false,
    .single_line_strings = true,
    .hash_comments = true,
    .double_slash_comments = false,
    .nested_block_comments = false,
    .dollar_quoting = DollarQuoting::none,
    .dollar_in_names = false,
    .at_parameters = true,
    .chain = "",
    .values_query = false,
    .table_query = false,
    .from_first_query = false,
    .materialized_ctes = false,
};

constexpr DialectRules snowflake_rules{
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
    .dollar_quoting = DollarQuoting::plain,
    .dollar_in_names = true,
    .at_parameters = false,
    .chain = "->>",  // the flow operator runs the statement after it as a statement of its own
    .values_query = false,  // VALUES appears only inside FROM
    .table_query = false,
    .from_first_query = false,
    .materialized_ctes = false,
};

constexpr DialectRules duckdb_rules{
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
    .dollar_quoting = DollarQuoting::tagged,
    .dollar_in_names = true,
    .at_parameters = false,
    .chain = "",
    .values_query = true,
    .table_query = true,
    .from_first_query = true,
    .materialized_ctes = true,
};

}  // namespace

const DialectRules& rules_of(Dialect dialect) {
  switch (dialect) {
    case Dialect::bigquery:
      return bigquery_rules;
    case Dialect::snowflake:
      return snowflake_rules;
    case Dialect::duckdb:
      break;
  }
  return duckdb_rules;
}

}  // namespace vesk::platform::sql
