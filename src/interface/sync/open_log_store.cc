/*
 * Opens a log store on request, keeping two outcomes apart: no store wanted is a success that
 * holds an empty optional, while a store that does not open is an error.
 */
#include "interface/sync/open_log_store.h"

#include <utility>

namespace vesk::interface::sync {

std::expected<std::optional<runtime::log::LogStore>, runtime::log::LogError> open_log_store(
    const std::optional<std::filesystem::path>& db_path,
    const std::optional<std::filesystem::path>& logs_dir) {
  if (!db_path || !logs_dir) return std::nullopt;
  auto store = runtime::log::LogStore::open(*db_path, *logs_dir);
  if (!store) return std::unexpected(std::move(store.error()));
  return std::optional<runtime::log::LogStore>(std::move(*store));
}

}  // namespace vesk::interface::sync
