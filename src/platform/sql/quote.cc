/*
 * Writes text between quotes by doubling the quote inside it, reads such text back, and joins
 * quoted names into a table name.
 */
#include "platform/sql/quote.h"

#include <fmt/format.h>

#include <cstddef>

namespace vesk::platform::sql {

std::string quote_doubling(std::string_view text, char quote) {
  std::string out(1, quote);
  out.reserve(text.size() + 2);
  for (const char c : text) {
    if (c == quote) out += quote;
    out += c;
  }
  out += quote;
  return out;
}

bool take_quoted(std::string_view& text, char quote) {
  if (!text.starts_with(quote)) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] != quote) continue;
    // A doubled quote is skipped as a pair: in 'a''b' the quotes at 2 and 3 are content, and the
    // one at 5 closes.
    if (i + 1 < text.size() && text[i + 1] == quote) {
      ++i;
      continue;
    }
    text.remove_prefix(i + 1);
    return true;
  }
  return false;
}

std::string double_quoted_table(std::string_view schema, std::string_view table) {
  if (schema.empty()) return quote_doubling(table, '"');
  return fmt::format("{}.{}", quote_doubling(schema, '"'), quote_doubling(table, '"'));
}

}  // namespace vesk::platform::sql
