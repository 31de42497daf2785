#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <vector>

#include "runtime/warehouse/connection_error.h"

namespace vesk::runtime::warehouse::bigquery {

// What a "queries" answer, already parsed into a value (a key given twice keeps its last value),
// yields. The records read are "rows" (a list of rows, each "f": a list of cells, each "v": any
// value, kept as received), "schema" ("fields": a list of fields, each "name": a text) and
// "errors" (a list, each "message": a text); other members are ignored, null counts as absent,
// and a record may be an array of its members' values. An answer of another shape fails with
// Http carrying the reader's description ("missing field `f`").

// The first cell of the first row as received: a SQL NULL is null, a number arrives as text.
// QueryFailed "query returned no rows" when there is no first cell.
std::expected<nlohmann::json, ConnectionError> extract_scalar_from_query_response(
    const nlohmann::json& answer);

// One object per row, in order: the schema's column names paired with the row's cells up to the
// shorter of the two, a later column of the same name replacing an earlier one. No schema gives
// empty objects; no rows an empty list.
std::expected<std::vector<nlohmann::json>, ConnectionError> extract_rows_from_query_response(
    const nlohmann::json& answer);

// Success unless "errors" holds one: then QueryFailed "execute_sql error: {}" with the first
// error's message.
std::expected<void, ConnectionError> check_dml_response(const nlohmann::json& answer);

}  // namespace vesk::runtime::warehouse::bigquery
