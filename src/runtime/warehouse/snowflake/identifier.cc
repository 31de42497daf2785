#include "runtime/warehouse/snowflake/identifier.h"

#include <fmt/format.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "platform/text/control_character.h"
#include "platform/text/upper_case.h"

namespace vesk::runtime::warehouse::snowflake {
namespace {

// What makes a text other than one name; the texts are the messages' reasons.
constexpr std::string_view unbalanced = "unbalanced double quote";
constexpr std::string_view stray_quote = "double quote inside an unquoted name";
constexpr std::string_view empty_quoted = "empty quoted name";
constexpr std::string_view empty_part = "empty part";
constexpr std::string_view too_many_parts = "more than three parts";

std::unexpected<ConnectionError> invalid(std::string_view what, std::string_view written,
                                         std::string_view reason) {
  return std::unexpected(ConnectionError{ConnectionError::QueryFailed{
      fmt::format("invalid Snowflake {} name '{}': {}", what, written, reason)}});
}

// A control character is no part of a name the user meant, quoted or not; a name compiled before
// the resources were checked for them, or the export's schema, would otherwise reach Snowflake as
// written. The message leaves the text out, so that no NUL or line break lands in it.
std::optional<std::unexpected<ConnectionError>> reject_control_character(std::string_view what,
                                                                         std::string_view written) {
  if (!platform::text::has_control_character(written)) return std::nullopt;
  return std::unexpected(ConnectionError{ConnectionError::QueryFailed{
      fmt::format("invalid Snowflake {} name: it holds a control character", what)}});
}

// The name of one part, or why it is none.
std::expected<std::string, std::string_view> read_name(std::string_view written) {
  if (!written.starts_with('"')) {
    if (written.find('"') != std::string_view::npos) return std::unexpected(stray_quote);
    return platform::text::to_upper(written);
  }
  std::string name;
  for (std::size_t i = 1; i < written.size(); ++i) {
    if (written[i] != '"') {
      name += written[i];
      continue;
    }
    if (i + 1 < written.size() && written[i + 1] == '"') {
      name += '"';
      ++i;
      continue;
    }
    // The closing quote ends the name and the text.
    if (i + 1 != written.size()) return std::unexpected(unbalanced);
    if (name.empty()) return std::unexpected(empty_quoted);
    return name;
  }
  return std::unexpected(unbalanced);
}

// The parts of `written` between the '.'s outside double quotes. A '""' inside quotes closes and
// reopens them at once, so counting quotes is enough.
std::vector<std::string_view> split_parts(std::string_view written) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '"') {
      quoted = !quoted;
    } else if (written[i] == '.' && !quoted) {
      parts.push_back(written.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.push_back(written.substr(start));
  return parts;
}

}  // namespace

std::expected<std::string, ConnectionError> resolve_name(std::string_view written,
                                                         std::string_view what) {
  if (auto refused = reject_control_character(what, written)) return *refused;
  auto name = read_name(written);
  if (!name) return invalid(what, written, name.error());
  return std::move(*name);
}

std::expected<TableName, ConnectionError> resolve_table_name(std::string_view written) {
  if (auto refused = reject_control_character("table", written)) return *refused;
  const std::vector<std::string_view> parts = split_parts(written);
  if (parts.size() > 3) return invalid("table", written, too_many_parts);
  std::vector<std::string> names;
  for (const std::string_view part : parts) {
    if (part.empty()) return invalid("table", written, empty_part);
    auto name = read_name(part);
    if (!name) return invalid("table", written, name.error());
    names.push_back(std::move(*name));
  }
  TableName table{.table = std::move(names.back())};
  if (names.size() >= 2) table.schema = std::move(names[names.size() - 2]);
  if (names.size() == 3) table.database = std::move(names[0]);
  return table;
}

}  // namespace vesk::runtime::warehouse::snowflake
