#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/connection_error.h"
#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::sync {

// How the sync side opens a compiled connection: `connect_resolved` (ResolvedConnection::connect)
// in production; tests hand in their own warehouse. Called from the thread that runs the sync.
using Connector =
    std::function<std::expected<std::unique_ptr<warehouse::Connection>, warehouse::ConnectionError>(
        const warehouse::ResolvedConnection& connection, std::chrono::nanoseconds default_timeout)>;

// `connection.connect(default_timeout)`.
inline std::expected<std::unique_ptr<warehouse::Connection>, warehouse::ConnectionError>
connect_resolved(const warehouse::ResolvedConnection& connection,
                 std::chrono::nanoseconds default_timeout) {
  return connection.connect(default_timeout);
}

}  // namespace vesk::runtime::sync
