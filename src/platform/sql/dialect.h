#pragma once

#include <string_view>

namespace vesk::platform::sql {

// How '$' opens a string: not at all, only as "$$...$$", or as "$tag$...$tag$" (tag may be empty).
enum class DollarQuoting { none, plain, tagged };

// The lexical and statement rules in which the SQL of warehouses differs: they decide how a text
// is split into tokens and statements. Each warehouse gives its own; nothing here knows one.
struct DialectRules {
  char identifier_quote;       // '`' or '"'
  bool double_quoted_strings;  // "..." is a string literal
  bool triple_quoted_strings;  // '''...''' and """...""" (checked before a one-quote string)
  bool string_prefixes;        // r, b, rb or br directly before a quote
  bool doubled_quote_escape;   // '' inside '...' stands for one quote
  bool backslash_escapes;      // a backslash escapes the next character in strings
  bool backslash_in_quoted_identifiers;  // else a doubled quote is the escape
  bool escape_string_prefix;             // E'...' turns backslash escapes on for one string
  bool single_line_strings;              // a line break inside a one-quote string is an error
  bool hash_comments;                    // # to the end of the line
  bool double_slash_comments;            // // to the end of the line
  bool nested_block_comments;            // /* /* */ */ is one comment
  DollarQuoting dollar_quoting;
  bool dollar_in_names;    // '$' may continue an unquoted name
  bool at_parameters;      // @name and @@name are parameters
  std::string_view chain;  // an operator that, like ';', ends one statement and starts the next
  bool values_query;       // VALUES (...) is a query on its own
  bool table_query;        // TABLE name is a query
  bool from_first_query;   // FROM name [SELECT ...] is a query
  bool materialized_ctes;  // AS [NOT] MATERIALIZED (...) in a WITH list
};

}  // namespace vesk::platform::sql
