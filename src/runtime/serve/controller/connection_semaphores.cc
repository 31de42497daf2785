#include "runtime/serve/controller/connection_semaphores.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "runtime/compile/compiled_asset.h"
#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::serve::controller {
namespace {

using warehouse::ResolvedConnection;

// How many tasks may use the connection at once; nullopt for no limit.
std::optional<std::size_t> connection_limit(const ResolvedConnection& connection,
                                            std::chrono::nanoseconds default_timeout) {
  if (std::holds_alternative<ResolvedConnection::DuckDb>(connection.variant)) return 1;
  // Only a dbt profile can say what it opens; asking it costs one read of the profiles file.
  if (std::holds_alternative<ResolvedConnection::Dbt>(connection.variant)) {
    auto opened = connection.connect(default_timeout);
    if (!opened) return std::nullopt;
    return (*opened)->max_concurrency();
  }
  return std::nullopt;
}

}  // namespace

ConnectionSemaphores build_connection_semaphores(std::span<const state::AssetEntry> assets,
                                                 std::chrono::nanoseconds default_timeout) {
  std::unordered_map<std::string, std::size_t> limits;            // connection name to its limit
  std::unordered_map<std::string_view, std::string> connections;  // asset to connection name
  for (const state::AssetEntry& entry : assets) {
    if (!entry.compiled || !entry.compiled->connection) continue;
    const ResolvedConnection& connection = *entry.compiled->connection;
    if (const auto limit = connection_limit(connection, default_timeout)) {
      limits.try_emplace(connection.name(), *limit);
    }
    connections.emplace(entry.name, connection.name());
  }

  std::unordered_map<std::string, platform::task::Semaphore> by_connection;
  for (const auto& [name, limit] : limits)
    by_connection.emplace(name, platform::task::Semaphore(limit));
  ConnectionSemaphores semaphores;
  for (const auto& [asset, connection] : connections) {
    const auto found = by_connection.find(connection);
    if (found != by_connection.end()) semaphores.emplace(std::string(asset), found->second);
  }
  return semaphores;
}

}  // namespace vesk::runtime::serve::controller
