/*
 * Turns JSON values into the text of table cells. For listing tables, extract_cell walks a dotted
 * path and hands the value it reaches to value_to_display, which flattens nested values
 * recursively. For inspection tables, value_to_cell picks out state objects, keeps other
 * containers as compact JSON and leaves the remaining scalars to value_to_display.
 */
#include "interface/format/cell.h"

#include <fmt/format.h>

namespace vesk::interface::format {
namespace {

// Compact JSON text. A parsed value holds only UTF-8 text; should a value built in code hold other
// bytes, they come out as U+FFFD rather than failing the table.
std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string value_to_display(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::array: {
      std::string text;
      bool first = true;
      // Nested containers lose their brackets: [[1,2],3] becomes "1, 2, 3".
      for (const nlohmann::json& item : value) {
        // A flag rather than a test for empty text, so that an empty first element still gets its
        // separator: ["","a"] gives ", a".
        if (!first) text += ", ";
        first = false;
        text += value_to_display(item);
      }
      return text;
    }
    case nlohmann::json::value_t::object: {
      std::string text;
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) text += ", ";
        first = false;
        // With this case {"env":"prod","pii":""} reads "env=prod, pii" rather than ending in
        // "pii=".
        if (member.is_string() && member.get_ref<const std::string&>().empty()) {
          text += key;
        } else {
          text += fmt::format("{}={}", key, value_to_display(member));
        }
      }
      return text;
    }
    default:  // booleans and numbers
      return compact(value);
  }
}

std::string extract_cell(const nlohmann::json& value, std::string_view path) {
  const nlohmann::json* current = &value;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    // For "evaluation.ready" the first piece is "evaluation" and start moves to 11; the second
    // finds no dot and takes the rest, "ready".
    const std::string key(
        path.substr(start, dot == std::string_view::npos ? path.npos : dot - start));
    if (!current->is_object()) return "null";
    const auto member = current->find(key);
    if (member == current->end()) return "null";
    current = &*member;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return value_to_display(*current);
}

std::string value_to_cell(const nlohmann::json& value) {
  if (value.is_null()) return "-";
  if (value.is_object()) {
    const auto state = value.find("state");
    if (state != value.end() && state->is_string()) {
      const std::string& state_text = state->get_ref<const std::string&>();
      const auto reason = value.find("reason");
      // A missing, non-string or empty reason falls through to the bare state, which avoids a
      // trailing " ()".
      if (reason != value.end() && reason->is_string() &&
          !reason->get_ref<const std::string&>().empty()) {
        return fmt::format("{} ({})", state_text, reason->get_ref<const std::string&>());
      }
      return state_text;
    }
    return compact(value);
  }
  if (value.is_array()) return compact(value);
  return value_to_display(value);
}

}  // namespace vesk::interface::format
