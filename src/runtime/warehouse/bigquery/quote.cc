/*
 * Escapes text for BigQuery's quoted identifiers and string literals. Both quoting functions go
 * through escape, which treats each kind of quote alike, so its result fits inside either.
 */
#include "runtime/warehouse/bigquery/quote.h"

#include <fmt/format.h>

namespace vesk::runtime::warehouse::bigquery {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\\':
      case '`':
      case '\'':
      case '"':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

std::string quote_identifier(std::string_view name) { return "`" + escape(name) + "`"; }

std::string quote_string(std::string_view text) { return "'" + escape(text) + "'"; }

}  // namespace vesk::runtime::warehouse::bigquery
