/*
 * Quotes names and texts for SQL by doubling the characters that would end or alter them.
 */
#include "runtime/warehouse/snowflake/quote.h"

#include "platform/sql/quote.h"

namespace vesk::runtime::warehouse::snowflake {

std::string quote_identifier(std::string_view name) {
  return platform::sql::quote_doubling(name, '"');
}

std::string quote_literal(std::string_view text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  for (const char c : text) {
    // Such a character is added twice: it's becomes 'it''s'.
    if (c == '\'' || c == '\\') out += c;
    out += c;
  }
  out += '\'';
  return out;
}

}  // namespace vesk::runtime::warehouse::snowflake
