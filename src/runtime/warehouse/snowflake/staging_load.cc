/*
 * Turns JSON-lines text into the SQL that loads it. The lines are views, so the text must stay
 * alive until the insert statements have copied them. The inserts must run in the order returned,
 * after the create: the first overwrites the table, the later ones append.
 */
#include "runtime/warehouse/snowflake/staging_load.h"

#include <fmt/format.h>

#include <utility>

#include "runtime/warehouse/snowflake/quote.h"

namespace vesk::runtime::warehouse::snowflake {

std::vector<std::string_view> jsonl_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string build_create_staging_sql(std::string_view schema, std::string_view table) {
  return fmt::format("CREATE OR REPLACE TABLE {}.{} (data VARIANT)", quote_identifier(schema),
                     quote_identifier(table));
}

std::vector<std::string> build_insert_statements(std::string_view schema, std::string_view table,
                                                 std::span<const std::string_view> lines) {
  const std::string target = quote_identifier(schema) + "." + quote_identifier(table);
  std::vector<std::string> statements;
  std::string statement;
  std::size_t in_batch = 0;
  for (const std::string_view line : lines) {
    const std::string value = "(" + quote_literal(line) + ")";
    // The size is measured after quoting, and the 2 is the ", " separator. Requiring in_batch > 0
    // keeps an oversized first line from pushing an empty statement. With short lines, 25,000 give
    // batches of 10,000, 10,000 and 5,000.
    const bool full = in_batch == lines_per_insert ||
                      (in_batch > 0 && statement.size() + 2 + value.size() > max_insert_bytes);
    if (full) {
      statements.push_back(std::move(statement));
      in_batch = 0;
    }
    if (in_batch == 0) {
      statement = fmt::format("{} {} (data) SELECT PARSE_JSON(column1) FROM VALUES ",
                              statements.empty() ? "INSERT OVERWRITE INTO" : "INSERT INTO", target);
    } else {
      statement += ", ";
    }
    statement += value;
    ++in_batch;
  }
  if (in_batch > 0) statements.push_back(std::move(statement));
  return statements;
}

}  // namespace vesk::runtime::warehouse::snowflake
