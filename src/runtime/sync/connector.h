#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

#include "runtime/kind/connection/connection.h"
#include "runtime/kind/connection/connection_error.h"
#include "runtime/kind/connection/resolved_connection.h"

namespace vesk::runtime::sync {

// How the sync side opens a compiled connection: `connect_resolved` (ResolvedConnection::connect)
// in production; tests hand in their own warehouse. Called from the thread that runs the sync.
using Connector = std::function<
    std::expected<std::unique_ptr<kind::connection::Connection>, kind::connection::ConnectionError>(
        const kind::connection::ResolvedConnection& connection,
        std::chrono::nanoseconds default_timeout)>;

// `connection.connect(default_timeout)`.
std::expected<std::unique_ptr<kind::connection::Connection>, kind::connection::ConnectionError>
connect_resolved(const kind::connection::ResolvedConnection& connection,
                 std::chrono::nanoseconds default_timeout);

}  // namespace vesk::runtime::sync
