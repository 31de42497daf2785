#pragma once

#include <chrono>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/task/semaphore.h"
#include "runtime/serve/state/asset_entry.h"

namespace vesk::runtime::serve::controller {

// Asset name to the semaphore of its connection. Copies of a Semaphore share its permits, so all
// assets whose connections share a limit hold copies of one semaphore and their tasks together
// never exceed it.
using ConnectionSemaphores = std::unordered_map<std::string, platform::task::Semaphore>;

// The semaphores of one controller: one per key of warehouse::concurrency_limit that has a limit,
// with that many permits, mapped from every asset of `assets` whose compiled connection counts
// against that key (so connections naming one database file share one semaphore, whatever their
// names). Assets without a connection, with a connection without a limit (or one that cannot be
// opened with `default_timeout`), or without a compiled asset, get no entry (silently).
//
// Each connection name is asked once, by the first asset in `assets` that names it; where several
// names share a key, the limit of the first of them stands. Every call makes semaphores of its
// own: controllers never share them.
ConnectionSemaphores build_connection_semaphores(std::span<const state::AssetEntry> assets,
                                                 std::chrono::nanoseconds default_timeout);

}  // namespace vesk::runtime::serve::controller
