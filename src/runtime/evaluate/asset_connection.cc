/*
 * Opens an asset's connection through the given connector and hands it on as a SharedConnection; a
 * null result is a success and distinct from a ConnectionError.
 */
#include "runtime/evaluate/asset_connection.h"

#include <utility>

namespace vesk::runtime::evaluate {

std::expected<SharedConnection, warehouse::ConnectionError> open_asset_connection(
    const compile::CompiledAsset& asset, std::chrono::nanoseconds default_timeout,
    const Connector& connect) {
  if (!asset.connection) return nullptr;
  auto opened = connect(*asset.connection, default_timeout);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return SharedConnection(std::move(*opened));
}

}  // namespace vesk::runtime::evaluate
