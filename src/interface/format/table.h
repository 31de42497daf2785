#pragma once

#include <array>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace vesk::interface::format {

// One column of a table: the header at its top and the path of the value under it (see
// extract_cell).
struct Column {
  std::string_view header;
  std::string_view path;
};

// The results of evaluate_all.
inline constexpr std::array<Column, 2> evaluate_columns{{
    {"ASSET", "assetName"},
    {"READY", "ready"},
}};
inline constexpr std::string_view evaluate_rows = "results (evaluate_all's answer)";

// The "assets" array of the status answer (not the whole answer).
inline constexpr std::array<Column, 3> status_columns{{
    {"ASSET", "asset"},
    {"READY", "evaluation.ready"},
    {"SUSPENDED", "suspended"},
}};
// Named so in the error, since the whole answer, an object, is the likely mistake.
inline constexpr std::string_view status_rows = "assets (the \"assets\" of asset_status's answer)";

// A table of the elements of a JSON array, one line per element and a header line above them.
// Each column is as wide in bytes as its header or its widest cell, whichever is wider; cells and
// headers are padded to that width (see padding.h), the last column too, and joined by two spaces;
// every line ends with "\n". There is no rule under the headers; an empty array gives the header
// line alone. An element that is not an object gives "null" in every column.
// Error text: "expected JSON array of {rows}" for any other value, `rows` saying what the array
// holds and which answer gives it.
std::expected<std::string, std::string> format_table(const nlohmann::json& value,
                                                     std::span<const Column> columns,
                                                     std::string_view rows);

// format_table of JSON text. Error text: "invalid JSON: {}" with the reader's message, or that of
// format_table.
std::expected<std::string, std::string> json_to_text(std::string_view json_text,
                                                     std::span<const Column> columns,
                                                     std::string_view rows);

}  // namespace vesk::interface::format
