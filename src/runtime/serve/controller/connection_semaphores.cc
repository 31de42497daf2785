/*
 * Gives assets the semaphore that caps the tasks on their connection. A first pass maps connection
 * names to limit keys and assets to those keys; then one semaphore is made per limited key and
 * copied to its assets.
 */
#include "runtime/serve/controller/connection_semaphores.h"

#include <cstddef>
#include <string_view>
#include <utility>

#include "runtime/compile/compiled_asset.h"
#include "runtime/warehouse/concurrency_limit.h"
#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::serve::controller {

ConnectionSemaphores build_connection_semaphores(std::span<const state::AssetEntry> assets,
                                                 std::chrono::nanoseconds default_timeout) {
  // Connection name to the key of its limit, asked once per name.
  std::unordered_map<std::string, std::string> keys;
  std::unordered_map<std::string, std::size_t> limits;            // key to its limit
  // The views point at the names in the caller's entries, which outlive this local map.
  std::unordered_map<std::string_view, std::string> connections;  // asset to key
  for (const state::AssetEntry& entry : assets) {
    if (!entry.compiled || !entry.compiled->connection) continue;
    const warehouse::ResolvedConnection& connection = *entry.compiled->connection;
    auto known = keys.find(connection.name());
    if (known == keys.end()) {
      warehouse::ConcurrencyLimit limit = warehouse::concurrency_limit(connection, default_timeout);
      // try_emplace leaves an existing entry alone: if two names share a key with limits 4 and 8,
      // in that order, the key keeps 4. A key without a limit is not stored, so its assets find no
      // semaphore below.
      if (limit.limit) limits.try_emplace(limit.key, *limit.limit);
      known = keys.emplace(connection.name(), std::move(limit.key)).first;
    }
    connections.emplace(entry.name, known->second);
  }

  std::unordered_map<std::string, platform::task::Semaphore> by_key;
  for (const auto& [key, limit] : limits) by_key.emplace(key, platform::task::Semaphore(limit));
  ConnectionSemaphores semaphores;
  for (const auto& [asset, key] : connections) {
    const auto found = by_key.find(key);
    if (found != by_key.end()) semaphores.emplace(std::string(asset), found->second);
  }
  return semaphores;
}

}  // namespace vesk::runtime::serve::controller
