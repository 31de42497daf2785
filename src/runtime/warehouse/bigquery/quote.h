#pragma once

#include <string>
#include <string_view>

namespace vesk::runtime::warehouse::bigquery {

// Names put into BigQuery SQL. BigQuery reads backslash escapes inside quoted identifiers and
// string literals and has no doubled-quote escape, so a name is escaped, never doubled: a doubled
// quote would end the quoting early, and a backslash left alone would escape the closing quote.
// Every text is accepted; nothing is refused or trimmed.

// The inside of a quoted identifier or string literal: '\', '`', '\'' and '"' get a backslash
// before them; line feed, carriage return and tab become "\n", "\r" and "\t", every other control
// character (below U+0020, and U+007F) "\u00XX" with upper-case hex digits. Other bytes, UTF-8
// sequences included, stay as they are.
std::string escape(std::string_view text);

// `name` escaped inside backticks: a quoted identifier, or a dotted path quoted whole.
std::string quote_identifier(std::string_view name);

// `text` escaped inside single quotes: a string literal.
std::string quote_string(std::string_view text);

}  // namespace vesk::runtime::warehouse::bigquery
