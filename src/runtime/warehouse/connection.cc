/*
 * Supplies the defaults of the optional operations. Both query defaults go through the virtual
 * query_scalar, so they run the implementation's own query.
 */
#include "runtime/warehouse/connection.h"

#include <utility>

namespace vesk::runtime::warehouse {

std::optional<std::size_t> Connection::max_concurrency() const { return std::nullopt; }

std::expected<std::vector<nlohmann::json>, ConnectionError> Connection::query_rows(
    const std::string& sql) const {
  // A query without rows is an error of query_scalar, so it fails here too; the empty list comes
  // only from a null value.
  auto scalar = query_scalar(sql);
  if (!scalar) return std::unexpected(std::move(scalar.error()));
  std::vector<nlohmann::json> rows;
  if (!scalar->is_null()) rows.push_back(std::move(*scalar));
  return rows;
}

std::expected<nlohmann::json, ConnectionError> Connection::query_scalar_stoppable(
    const std::string& sql, const CallerLimit&) const {
  return query_scalar(sql);
}

std::optional<std::string> Connection::concurrency_key() const { return std::nullopt; }

}  // namespace vesk::runtime::warehouse
