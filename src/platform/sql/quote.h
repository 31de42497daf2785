#pragma once

#include <string>
#include <string_view>

namespace vesk::platform::sql {

// Quoting for dialects whose only escape inside quotes is the doubled quote, as standard SQL
// writes a quoted identifier ('"') and a string literal ('\''). A dialect that reads backslash
// escapes inside quotes quotes its own way.

// `text` between two `quote`s, every `quote` in it doubled. Every text is accepted; nothing is
// refused or trimmed.
std::string quote_doubling(std::string_view text, char quote);

// Takes one text written by quote_doubling(.., `quote`) off the front of `text`. False, with
// `text` unchanged, when `text` does not start with a whole one (no opening quote, or no closing
// quote that is not doubled).
bool take_quoted(std::string_view& text, char quote);

// "schema"."table", or "table" alone for an empty schema (a dataset, in some warehouses), each
// name written by quote_doubling(.., '"'): a table as the dialects that quote by doubling name it.
std::string double_quoted_table(std::string_view schema, std::string_view table);

}  // namespace vesk::platform::sql
