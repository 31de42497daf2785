/*
 * Counts the rows of an asset's table before and after a sync. connect_for_inspection bundles the
 * queries with an open connection in one optional, which both fetch functions take; when it is
 * empty they return empty values without running a query. A failed connection or count is logged
 * and becomes an absent value, not an error.
 */
#include "runtime/sync/row_counts.h"

#include <utility>

#include "platform/log/logger.h"
#include "runtime/inspect/object_inspection.h"

namespace vesk::runtime::sync {
namespace {

namespace logging = platform::log;

constexpr std::string_view log_target = "vesk_core::runtime::sync";

// Dereferences both pointers of `inspect` unchecked, so they must be set.
std::optional<nlohmann::json> count_rows(const InspectConn& inspect, std::string_view table) {
  auto count = inspect::fetch_row_count_value(*inspect.queries, *inspect.connection, table);
  if (!count) {
    logging::warn(log_target, "inspection: failed to fetch row count", {{"error", count.error()}});
    return std::nullopt;
  }
  return std::move(*count);
}

}  // namespace

const std::string& inspected_table(const compile::CompiledAsset& asset) {
  return asset.spec.model_name ? *asset.spec.model_name : asset.name();
}

// The match is exact and case-sensitive: "VIEW" becomes "view", while an unknown type is passed
// through as it came.
std::string object_type_label(std::string_view raw_type) {
  if (raw_type == "BASE TABLE") return "table";
  if (raw_type == "VIEW") return "view";
  if (raw_type == "MATERIALIZED VIEW") return "materialized view";
  if (raw_type == "EXTERNAL") return "external table";
  if (raw_type == "SNAPSHOT") return "snapshot";
  return std::string(raw_type);
}

std::optional<InspectConn> connect_for_inspection(const compile::CompiledAsset& asset,
                                                  const duration::Duration& default_timeout,
                                                  const Connector& connect) {
  if (!asset.connection) return std::nullopt;
  std::unique_ptr<warehouse::TableInspection> queries =
      warehouse::table_inspection(*asset.connection);
  // Settled before connecting, so a connection without inspection queries costs no connection
  // attempt.
  if (!queries) return std::nullopt;
  auto connection = connect(*asset.connection, default_timeout.as_nanoseconds());
  if (!connection) {
    logging::warn(log_target, "inspection: failed to connect", {{"error", connection.error()}});
    return std::nullopt;
  }
  return InspectConn{.queries = std::move(queries), .connection = std::move(*connection)};
}

RowCountBefore fetch_row_count_before(const std::optional<InspectConn>& inspect,
                                      std::string_view table) {
  RowCountBefore before;
  if (!inspect) return before;
  before.count = count_rows(*inspect, table);
  // Without a count the type is not looked up, so object_type is filled in only together with a
  // count.
  if (!before.count) return before;
  auto type = inspect::resolve_object_type(*inspect->queries, *inspect->connection, table);
  // The first test is for a lookup that succeeded, the second for a type that was found. If either
  // fails, the count is still returned and the type is left unset, with no warning logged here.
  if (type && *type) before.object_type = object_type_label(**type);
  return before;
}

std::optional<nlohmann::json> fetch_row_count_after(const std::optional<InspectConn>& inspect,
                                                    std::string_view table) {
  if (!inspect) return std::nullopt;
  return count_rows(*inspect, table);
}

}  // namespace vesk::runtime::sync
