#pragma once

#include <chrono>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/task/semaphore.h"
#include "runtime/serve/state/asset_entry.h"

namespace vesk::runtime::serve::controller {

// Asset name to the semaphore of its connection. Copies of a Semaphore share its permits, so all
// assets of one connection name hold copies of one semaphore and their tasks together never
// exceed its limit.
using ConnectionSemaphores = std::unordered_map<std::string, platform::task::Semaphore>;

// The semaphores of one controller: one per connection name that has a limit, with that many
// permits, mapped from every asset of `assets` whose compiled connection has that name. Assets
// without a connection, with a connection without a limit, or without a compiled asset, get no
// entry (silently).
//
// The limit by the connection's type: "duckdb" 1, without opening anything; "dbt" what the
// opened connection reports (opened with `default_timeout` and closed again; a failure to open
// gives no limit, silently); "bigquery" and "snowflake" none, without opening anything. Where
// several assets name one connection, the limit of the first of them in `assets` stands. Every call
// makes semaphores of its own: controllers never share them.
ConnectionSemaphores build_connection_semaphores(std::span<const state::AssetEntry> assets,
                                                 std::chrono::nanoseconds default_timeout);

}  // namespace vesk::runtime::serve::controller
