/*
 * Builds two queries that ask for a table's freshness as UTC text, and recognises such queries
 * again. Both builders resolve the names they are given before quoting them, and pass on the first
 * failure. is_freshness_query takes a text apart from the front with the same fixed parts, so a
 * change to a query's shape must be made in the builder and in the recogniser alike.
 */
#include "runtime/warehouse/snowflake/freshness_query.h"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/sql/quote.h"
#include "runtime/warehouse/snowflake/identifier.h"
#include "runtime/warehouse/snowflake/quote.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

// The fixed parts of the two queries, around the names put between them.
constexpr std::string_view column_head = "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', MAX(";
// The two leading parentheses close MAX and CONVERT_TIMEZONE; the one after the format closes
// TO_CHAR.
constexpr std::string_view column_middle = ")), 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') FROM ";
constexpr std::string_view metadata_head =
    "SELECT TO_CHAR(CONVERT_TIMEZONE('UTC', LAST_ALTERED), 'YYYY-MM-DD\"T\"HH24:MI:SS.FF3\"Z\"') "
    "FROM ";
constexpr std::string_view metadata_tables = ".INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ";
constexpr std::string_view metadata_name = " AND TABLE_NAME = ";

// On a mismatch `text` stays as it was, which lets is_freshness_query try the second head after
// the first has failed.
bool take(std::string_view& text, std::string_view part) {
  if (!text.starts_with(part)) return false;
  text.remove_prefix(part.size());
  return true;
}

// Takes one text written by quote_identifier off the front of `text`.
bool take_identifier(std::string_view& text) { return platform::sql::take_quoted(text, '"'); }

// Takes a table as column_freshness_sql writes it: one to three identifiers joined by '.'.
bool take_table(std::string_view& text) {
  if (!take_identifier(text)) return false;
  // At most two more parts are taken. Of four joined identifiers the last stays in `text` with its
  // dot, and the caller's check for an empty rest then refuses the query.
  for (int more = 0; more < 2 && text.starts_with('.'); ++more) {
    text.remove_prefix(1);
    if (!take_identifier(text)) return false;
  }
  return true;
}

// Takes one text written by quote_literal off the front of `text`: its quotes and backslashes
// come in pairs.
bool take_literal(std::string_view& text) {
  if (!text.starts_with('\'')) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      // A single backslash could escape the quote after it and move the end of the literal, so
      // only a pair is accepted.
      if (i + 1 == text.size() || text[i + 1] != '\\') return false;
      ++i;
    } else if (text[i] == '\'') {
      // A doubled quote is content and a single one ends the literal. In 'a''b' the quotes at 2
      // and 3 are skipped as a pair, and the one at 5 ends it, so six characters are removed.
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

std::expected<std::string, ConnectionError> column_freshness_sql(std::string_view table,
                                                                 std::string_view column) {
  auto name = resolve_table_name(table);
  if (!name) return std::unexpected(std::move(name.error()));
  auto max_of = resolve_name(column, "column");
  if (!max_of) return std::unexpected(std::move(max_of.error()));
  std::string from;
  if (name->database) from += quote_identifier(*name->database) + ".";
  if (name->schema) from += quote_identifier(*name->schema) + ".";
  from += quote_identifier(name->table);
  return fmt::format("{}{}{}{}", column_head, quote_identifier(*max_of), column_middle, from);
}

std::expected<std::string, ConnectionError> metadata_freshness_sql(std::string_view database,
                                                                   std::string_view default_schema,
                                                                   std::string_view table) {
  auto name = resolve_table_name(table);
  if (!name) return std::unexpected(std::move(name.error()));
  // The configured database is resolved only when the table name brings none, so an unusable one
  // does no harm to a fully qualified name.
  if (!name->database) {
    auto configured = resolve_name(database, "database");
    if (!configured) return std::unexpected(std::move(configured.error()));
    name->database = std::move(*configured);
  }
  if (!name->schema) {
    auto configured = resolve_name(default_schema, "schema");
    if (!configured) return std::unexpected(std::move(configured.error()));
    name->schema = std::move(*configured);
  }
  // The database is part of the path after FROM and is quoted as an identifier; schema and table
  // are compared with column values, so they are written as string literals.
  return fmt::format("{}{}{}{}{}{}", metadata_head, quote_identifier(*name->database),
                     metadata_tables, quote_literal(*name->schema), metadata_name,
                     quote_literal(name->table));
}

bool is_freshness_query(std::string_view sql) {
  std::string_view rest = sql;
  if (take(rest, column_head)) {
    // The empty rest matters: without it a text that merely begins like a freshness query, with
    // more SQL behind it, would pass.
    return take_identifier(rest) && take(rest, column_middle) && take_table(rest) && rest.empty();
  }
  return take(rest, metadata_head) && take_identifier(rest) && take(rest, metadata_tables) &&
         take_literal(rest) && take(rest, metadata_name) && take_literal(rest) && rest.empty();
}

}  // namespace vesk::runtime::warehouse::snowflake
