#pragma once

#include <string>
#include <string_view>

namespace vesk::runtime::warehouse::snowflake {

// Names and texts put into Snowflake SQL. Every text is accepted; nothing is refused or trimmed.

// `name` inside double quotes, every '"' doubled: one identifier, dots and all. Snowflake reads
// no escapes in a quoted identifier but the doubled quote.
std::string quote_identifier(std::string_view name);

// `text` inside single quotes, every '\'' and every '\\' doubled: a string literal whose value is
// exactly `text`. Snowflake reads a backslash in a string literal as the start of an escape
// ("\b" is a backspace), so a backslash left single would change the text, or escape the closing
// quote of a text that ends in one.
std::string quote_literal(std::string_view text);

}  // namespace vesk::runtime::warehouse::snowflake
