#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/compile/compiled_asset.h"
#include "runtime/duration/duration.h"
#include "runtime/sync/connector.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/table_inspection.h"

// The row counts that a one-shot sync takes of its asset's table before and after the stages.
// Only assets whose compiled connection offers an inspection of its tables are counted
// (warehouse::table_inspection). The sync takes the counts and keeps no value of them: no caller
// keeps an inspection record, so none is written, and a count shows only as the queries sent to
// the warehouse and, when it fails, as its warning. Every failure here is logged as a warning or
// passed over, never returned, and never changes the sync's outcome.
namespace vesk::runtime::sync {

// The warehouse connection of the counts and the warehouse's queries for them, kept from before
// the stages until after them.
struct InspectConn {
  std::unique_ptr<warehouse::TableInspection> queries;
  std::unique_ptr<warehouse::Connection> connection;
};

// What the count before the stages found.
struct RowCountBefore {
  std::optional<nlohmann::json> count;  // absent without a connection or when counting failed
  // The object type's label ("table", "view", ...), looked up only when a count came back;
  // absent when the warehouse gave no type or the lookup failed.
  std::optional<std::string> object_type;
};

// The table that is counted and named in the comparison: the asset's modelName, else its name.
const std::string& inspected_table(const compile::CompiledAsset& asset);

// The label of a warehouse object type: "BASE TABLE" -> "table", "VIEW" -> "view",
// "MATERIALIZED VIEW" -> "materialized view", "EXTERNAL" -> "external table", "SNAPSHOT" ->
// "snapshot" (exact, case-sensitive); any other text unchanged.
std::string object_type_label(std::string_view raw_type);

// Opens the counting connection of an asset whose compiled connection offers an inspection: its
// queries, and the connection made through `connect` with `default_timeout`. None, without
// connecting, for any other asset; a failed connect logs the warning "inspection: failed to
// connect" and gives none.
std::optional<InspectConn> connect_for_inspection(const compile::CompiledAsset& asset,
                                                  const duration::Duration& default_timeout,
                                                  const Connector& connect = connect_resolved);

// The count before the stages: fetch_row_count_value of `table` over `inspect` (a failure logs
// the warning "inspection: failed to fetch row count" and leaves the count absent), then, only
// when a count came back, the object type, labelled (failures pass silently). Nothing without a
// connection. Blocks while the warehouse answers.
RowCountBefore fetch_row_count_before(const std::optional<InspectConn>& inspect,
                                      std::string_view table);

// The count after the stages, as before but without the object type.
std::optional<nlohmann::json> fetch_row_count_after(const std::optional<InspectConn>& inspect,
                                                    std::string_view table);

}  // namespace vesk::runtime::sync
