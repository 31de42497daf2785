#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::snowflake {

// Names as Snowflake resolves them. Snowflake reads a name written without double quotes as its
// upper-case form and a name in double quotes exactly as written between them, so a setting of
// `transforming` names the warehouse TRANSFORMING and `"Mixed"` names Mixed. Every name the
// system hands Snowflake (the session's settings, a freshness table and column, the export's
// schema) is resolved here, so that Snowflake's own connector, dbt and this system find the same
// objects for the same settings.

// The name `written` stands for: in double quotes (the whole text), the text between them with
// each '""' read as one '"'; otherwise the text upper-cased with the full Unicode mapping
// (platform::text::to_upper, as for the key-pair token's account). An empty text stays empty.
// Fails with QueryFailed "invalid Snowflake {what} name '{written}': {reason}" for a text that is
// not one name: "unbalanced double quote" (no closing quote at its end, or text after the closing
// quote), "double quote inside an unquoted name" (a '"' in a text that does not start with one),
// or "empty quoted name" ('""'). A text holding a control character (platform::text::
// has_control_character) fails first, with QueryFailed "invalid Snowflake {what} name: it holds a
// control character", the text left out.
std::expected<std::string, ConnectionError> resolve_name(std::string_view written,
                                                         std::string_view what);

// A table as the user names it, each part resolved.
struct TableName {
  std::optional<std::string> database{};  // only in database.schema.table
  std::optional<std::string> schema{};    // in schema.table and database.schema.table
  std::string table;

  bool operator==(const TableName&) const = default;
};

// Splits `written` at each '.' outside double quotes into `table`, `schema.table` or
// `database.schema.table` and resolves each part as resolve_name does. Fails with QueryFailed
// "invalid Snowflake table name '{written}': {reason}": the reasons of resolve_name for a part,
// "empty part" (an empty text, or a '.' at either end or beside another), "more than three parts";
// a control character anywhere as resolve_name, with "table".
std::expected<TableName, ConnectionError> resolve_table_name(std::string_view written);

}  // namespace vesk::runtime::warehouse::snowflake
