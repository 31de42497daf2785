#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include "runtime/compile/compiled_asset.h"
#include "runtime/evaluate/evaluate_condition.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/resolved_connection.h"

// The connection an evaluation of an asset queries. Every evaluation opens it the same way, but
// what comes between the opening and the evaluation is each caller's own: an evaluation of a
// selection opens every connection before it schedules any (a connection's limit of queries at
// once decides when its assets may run), serve reads the reusable condition results between the
// two (the evaluation then takes them, with its stop and clock), and the sync side reports a
// connection that does not open apart from an evaluation that fails. So the opening is shared
// here, and each caller evaluates with the connection itself.
namespace vesk::runtime::evaluate {

// How a compiled connection is opened: `connect_resolved` in production; tests hand in their own
// warehouse. Called from the thread that opens it.
using Connector =
    std::function<std::expected<std::unique_ptr<warehouse::Connection>, warehouse::ConnectionError>(
        const warehouse::ResolvedConnection& connection, std::chrono::nanoseconds default_timeout)>;

// `connection.connect(default_timeout)`.
inline std::expected<std::unique_ptr<warehouse::Connection>, warehouse::ConnectionError>
connect_resolved(const warehouse::ResolvedConnection& connection,
                 std::chrono::nanoseconds default_timeout) {
  return connection.connect(default_timeout);
}

// The asset's connection opened through `connect`, with `default_timeout` standing in for a
// timeout it does not set; null for an asset without a connection (a condition that needs one
// then fails in the evaluator). A connection that does not open is its ConnectionError.
std::expected<SharedConnection, warehouse::ConnectionError> open_asset_connection(
    const compile::CompiledAsset& asset, std::chrono::nanoseconds default_timeout,
    const Connector& connect = connect_resolved);

}  // namespace vesk::runtime::evaluate
