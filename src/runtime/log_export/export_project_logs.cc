/*
 * Gathers what export_all needs and runs it: the log store, the warehouse connection and, if the
 * caller gave no bucket, a remote store built from the backend settings. The first two end the
 * call when they fail; the remote store is optional.
 */
#include "runtime/log_export/export_project_logs.h"

#include <optional>
#include <stop_token>
#include <utility>

#include "platform/time/clock.h"
#include "runtime/log/state_log_store.h"
#include "runtime/log_export/export_all.h"
#include "runtime/log_export/export_connection.h"
#include "runtime/storage/remote/create_remote_store.h"

namespace vesk::runtime::log_export {

std::expected<std::vector<ExportResult>, ExportError> export_project_logs(
    const std::filesystem::path& resources_dir, const config::VeskConfig& config,
    std::span<const ExportTable> tables, const storage::remote::RemoteObjectStore* bucket,
    std::stop_token interrupted) {
  auto store = log::open_state_log_store(config.vesk_dir);
  if (!store) return std::unexpected(ExportError{ExportError::Log{std::move(store.error())}});
  auto connection = load_export_connection(resources_dir, config);
  if (!connection) return std::unexpected(std::move(connection.error()));
  // Declared outside the block because `bucket` may point into it until export_all returns.
  std::optional<storage::remote::RemoteObjectStore> built;
  if (bucket == nullptr) {
    if (auto remote = storage::remote::create_remote_store(
            config.backend, platform::time::system_clock(), interrupted)) {
      built.emplace(std::move(*remote));
      bucket = &*built;
    }
  }
  // `connection` is an expected holding a unique_ptr, hence the two dereferences.
  return export_all(*store, *config.export_config, **connection,
                    log::watermark_dir(config.vesk_dir), tables, bucket, std::move(interrupted));
}

}  // namespace vesk::runtime::log_export
