// Feeds arbitrary bytes to the SQL lexer, the statement splitter and the single-query check of
// every dialect. The check is what keeps an SQL condition read-only, so besides the crash check it
// must keep its promises on every text it accepts: a comment or white space added at either end
// changes nothing, and a second statement added after it (outside any string or comment, which
// the accepted text has all closed) is always refused.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/sql/dialect.h"
#include "platform/sql/lexer.h"
#include "platform/sql/parser.h"
#include "runtime/evaluate/require_select_only.h"
#include "runtime/warehouse/bigquery/sql_dialect.h"
#include "runtime/warehouse/duckdb/sql_dialect.h"
#include "runtime/warehouse/snowflake/sql_dialect.h"

namespace {

using namespace vesk::platform::sql;
using vesk::fuzz::require;
using vesk::runtime::evaluate::require_select_only;

const std::array<const DialectRules*, 3> dialects{
    &vesk::runtime::warehouse::bigquery::dialect().rules,
    &vesk::runtime::warehouse::snowflake::dialect().rules,
    &vesk::runtime::warehouse::duckdb::dialect().rules};

// What may stand before or after a query without changing it.
constexpr std::array<std::string_view, 7> suffixes{
    " ", "\n", "\t", " -- note", "-- note", " /* note */", "/* note */"};
constexpr std::array<std::string_view, 4> prefixes{" ", "\n", "-- note\n", "/* note */ "};

// Statements lie in order inside the text, and each parses alone to itself.
void check_statements(std::string_view text, const DialectRules& dialect) {
  auto statements = parse_statements(text, dialect);
  if (!statements) {
    const std::string message = statements.error().to_string();
    require(message.find(" at line ") != std::string::npos, "an SQL error names its place",
            message);
    return;
  }
  std::size_t end_of_previous = 0;
  for (const Statement& statement : *statements) {
    require(!statement.text.empty(), "a statement is never empty");
    const auto begin = static_cast<std::size_t>(statement.text.data() - text.data());
    require(begin >= end_of_previous && begin + statement.text.size() <= text.size(),
            "statements lie in order inside the text");
    end_of_previous = begin + statement.text.size();
    auto alone = parse_statements(statement.text, dialect);
    require(alone.has_value() && alone->size() == 1 && alone->front().text == statement.text &&
                alone->front().kind == statement.kind,
            "a statement parses alone to itself", statement.text);
  }
}

void check_single_query(const std::string& text, const DialectRules& dialect) {
  if (!require_select_only(text, dialect)) return;
  for (const std::string_view suffix : suffixes) {
    const std::string longer = text + std::string(suffix);
    require(require_select_only(longer, dialect).has_value(),
            "an accepted query stays accepted with a comment or white space after it", longer);
  }
  for (const std::string_view prefix : prefixes) {
    const std::string longer = std::string(prefix) + text;
    require(require_select_only(longer, dialect).has_value(),
            "an accepted query stays accepted with a comment or white space before it", longer);
  }
  std::string second = text + "\n; SELECT 1";
  require(!require_select_only(second, dialect).has_value(),
          "a second statement after an accepted query is refused", second);
  const std::string_view chain = dialect.chain;
  if (!chain.empty()) {
    second = text + "\n" + std::string(chain) + " SELECT 1";
    require(!require_select_only(second, dialect).has_value(),
            "a chained statement after an accepted query is refused", second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const DialectRules* rules : dialects) {
    const DialectRules& dialect = *rules;
    if (auto tokens = tokenize(text, dialect)) {
      for (const Token& token : *tokens) {
        require(!token.text.empty() && token.offset + token.text.size() <= text.size() &&
                    token.text.data() == text.data() + token.offset,
                "a token is a non-empty part of the text at its offset");
      }
    }
    check_statements(text, dialect);
    check_single_query(text, dialect);
  }
  return 0;
}
