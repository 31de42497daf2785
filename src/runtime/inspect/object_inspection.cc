/*
 * Turns two warehouse queries, one for an object's type and one for its row count, into typed
 * values. Both go through `query`, which folds a connection failure into ConnectionFailed, so the
 * functions above it deal only with the shape of the JSON answer. The type lookup doubles as an
 * existence test: fetch_row_count_value counts only after it has found a type. No state is shared
 * between the calls.
 */
#include "runtime/inspect/object_inspection.h"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "platform/json/json_writer.h"

namespace vesk::runtime::inspect {
namespace {

using warehouse::Connection;
using warehouse::TableInspection;

std::unexpected<InspectError> connection_failed(std::string message) {
  return std::unexpected(InspectError{InspectError::ConnectionFailed{std::move(message)}});
}

// The fallback's indent of -1 keeps the dump on one line, so both paths give compact text. The
// replace handler is needed because dump's default handler throws on text that is not UTF-8.
std::string compact_text(const nlohmann::json& value) {
  auto text = platform::json::write_compact(value);
  if (text) return std::move(*text);
  // Only text that is not UTF-8 cannot be written; show it with replacement characters.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, InspectError> query(const Connection& connection,
                                                  const std::string& sql) {
  auto answer = connection.query_scalar(sql);
  if (!answer) return connection_failed(answer.error().to_string());
  return std::move(*answer);
}

// An optional '+', then one or more ASCII digits, the value at most the largest 64-bit unsigned.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // Only one sign is dropped: "+7" gives 7, while "++7" fails at the second '+' and a lone "+" is
  // empty and refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, digit 5 gives a bound of 1844674407370955161 and passes, reaching the
    // maximum exactly; digit 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::expected<std::optional<std::string>, InspectError> resolve_object_type(
    const TableInspection& queries, const Connection& connection, std::string_view table) {
  auto answer = query(connection, queries.object_type_sql(table));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->is_null()) return std::optional<std::string>{};
  if (answer->is_string()) return answer->get<std::string>();
  return compact_text(*answer);
}

std::expected<std::uint64_t, InspectError> fetch_row_count(const TableInspection& queries,
                                                           const Connection& connection,
                                                           std::string_view table) {
  auto answer = query(connection, queries.row_count_sql(table));
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (answer->is_string()) {
    const auto& text = answer->get_ref<const std::string&>();
    if (auto count = parse_u64(text)) return *count;
    return connection_failed(fmt::format("COUNT(*) returned '{}'", text));
  }
  if (answer->is_number_unsigned()) return answer->get<std::uint64_t>();
  if (answer->is_number_integer()) {
    const auto count = answer->get<std::int64_t>();
    // A negative count is not returned here but falls through to the non-u64 error below, which it
    // shares with floating numbers.
    if (count >= 0) return static_cast<std::uint64_t>(count);
  }
  if (answer->is_number()) return connection_failed("COUNT(*) returned non-u64");
  return connection_failed(
      fmt::format("COUNT(*) returned unexpected type: {}", compact_text(*answer)));
}

std::expected<std::optional<nlohmann::json>, InspectError> fetch_row_count_value(
    const TableInspection& queries, const Connection& connection, std::string_view table) {
  auto type = resolve_object_type(queries, connection, table);
  if (!type) return std::unexpected(std::move(type.error()));
  // The outer result is known to hold a value here; this tests the inner optional. A type that is
  // an empty string still counts as a type, so the count runs.
  if (!*type) return std::optional<nlohmann::json>{};
  auto count = fetch_row_count(queries, connection, table);
  if (!count) return std::unexpected(std::move(count.error()));
  return nlohmann::json(*count);
}

}  // namespace vesk::runtime::inspect
