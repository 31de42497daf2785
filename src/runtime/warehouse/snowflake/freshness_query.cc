#include "runtime/warehouse/snowflake/freshness_query.h"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>

#include "platform/sql/quote.h"
#include "runtime/warehouse/snowflake/quote.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

// The fixed parts of the two queries, around the names put between them.
constexpr std::string_view column_head = "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', MAX(";
constexpr std::string_view column_middle = ")), 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') FROM ";
constexpr std::string_view metadata_head =
    "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', LAST_ALTERED), 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') "
    "FROM ";
constexpr std::string_view metadata_tables = ".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ";
constexpr std::string_view metadata_name = " AND TABLE_NAME = ";

bool take(std::string_view& text, std::string_view part) {
  if (!text.starts_with(part)) return false;
  text.remove_prefix(part.size());
  return true;
}

// Takes one text written by quote_identifier off the front of `text`.
bool take_identifier(std::string_view& text) { return platform::sql::take_quoted(text, '"'); }

// Takes one text written by quote_literal off the front of `text`: its quotes and backslashes
// come in pairs.
bool take_literal(std::string_view& text) {
  if (!text.starts_with('\'')) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      if (i + 1 == text.size() || text[i + 1] != '\\') return false;
      ++i;
    } else if (text[i] == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
        continue;
      }
      text.remove_prefix(i + 1);
      return true;
    }
  }
  return false;
}

}  // namespace

std::string column_freshness_sql(std::string_view table, std::string_view column) {
  return fmt::format("{}{}{}{}", column_head, quote_identifier(column), column_middle,
                     quote_identifier(table));
}

std::string metadata_freshness_sql(std::string_view database, std::string_view default_schema,
                                   std::string_view table) {
  std::string_view schema = default_schema;
  std::string_view name = table;
  if (const std::size_t dot = table.find('.'); dot != std::string_view::npos) {
    schema = table.substr(0, dot);
    name = table.substr(dot + 1);
  }
  return fmt::format("{}{}{}{}{}{}", metadata_head, quote_identifier(database), metadata_tables,
                     quote_literal(schema), metadata_name, quote_literal(name));
}

bool is_freshness_query(std::string_view sql) {
  std::string_view rest = sql;
  if (take(rest, column_head)) {
    return take_identifier(rest) && take(rest, column_middle) && take_identifier(rest) &&
           rest.empty();
  }
  return take(rest, metadata_head) && take_identifier(rest) && take(rest, metadata_tables) &&
         take_literal(rest) && take(rest, metadata_name) && take_literal(rest) && rest.empty();
}

}  // namespace vesk::runtime::warehouse::snowflake
