#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/inspect/inspect_error.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/table_inspection.h"

namespace vesk::runtime::inspect {

// What the sync workflow asks the warehouse about an asset's table before and after a sync: the
// kind of object and its row count, through the warehouse's own queries (`queries`) sent with
// the connection's `query_scalar`, one after the other, keeping nothing between calls. They
// block for as long as the connection does (its own time limit applies; none is added here), so
// callers run them where blocking is allowed. Every failure is InspectError::ConnectionFailed,
// carrying the connection error's text or a text about the answer.

// The object's type from the warehouse's catalogue (queries.object_type_sql), as the warehouse
// wrote it ("BASE TABLE", "VIEW", ...): nullopt for a null answer, the text of a string answer,
// and the compact JSON text of any other answer ("true", "42").
std::expected<std::optional<std::string>, InspectError> resolve_object_type(
    const warehouse::TableInspection& queries, const warehouse::Connection& connection,
    std::string_view table);

// Counts the object's rows with one query (queries.row_count_sql). A string answer must be an
// unsigned decimal ('+' allowed, then ASCII digits only, at most 18446744073709551615), else
// "COUNT(*) returned '{}'"; a number must be a non-negative integer, else "COUNT(*) returned
// non-u64"; any other answer gives "COUNT(*) returned unexpected type: {}" with its compact JSON
// text.
std::expected<std::uint64_t, InspectError> fetch_row_count(
    const warehouse::TableInspection& queries, const warehouse::Connection& connection,
    std::string_view table);

// The row count as a JSON number (unsigned) for a comparison: first `resolve_object_type`, whose
// error is returned unchanged; no type gives nullopt without a second query; otherwise the type
// is dropped (views and external tables are counted too) and `fetch_row_count` runs.
std::expected<std::optional<nlohmann::json>, InspectError> fetch_row_count_value(
    const warehouse::TableInspection& queries, const warehouse::Connection& connection,
    std::string_view table);

}  // namespace vesk::runtime::inspect
