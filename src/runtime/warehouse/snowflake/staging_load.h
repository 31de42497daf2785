#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::runtime::warehouse::snowflake {

// A JSON-lines load through statements alone: a table of one VARIANT column, data, filled by
// INSERT statements that carry the documents as string literals and parse them on the service.

// The most lines one INSERT statement carries.
inline constexpr std::size_t lines_per_insert = 10'000;
// The most bytes of one INSERT statement's text: the service refuses a statement much beyond a
// megabyte. A single line too long for it still travels, alone in its statement.
inline constexpr std::size_t max_insert_bytes = 1'000'000;

// The lines of `text`: the pieces between line feeds, a carriage return just before a line feed
// not included, the last piece needing no line feed; empty lines are dropped, any other line
// (blanks only, not JSON) is kept as it is. Views into `text`.
std::vector<std::string_view> jsonl_lines(std::string_view text);

// CREATE OR REPLACE TABLE "{schema}"."{table}" (data VARIANT), the names quoted whole.
std::string build_create_staging_sql(std::string_view schema, std::string_view table);

// One statement per batch of lines in order, a batch ending at lines_per_insert lines or before
// the line that would take its statement past max_insert_bytes: "INSERT OVERWRITE INTO" for the
// first batch, so that the table holds only this load's rows, "INSERT
// INTO" for the others, each "{verb} "{schema}"."{table}" (data) SELECT PARSE_JSON(column1)
// FROM VALUES ('{line}'), ..." with every line a string literal whose value is the line exactly.
// None for no lines.
std::vector<std::string> build_insert_statements(std::string_view schema, std::string_view table,
                                                 std::span<const std::string_view> lines);

}  // namespace vesk::runtime::warehouse::snowflake
