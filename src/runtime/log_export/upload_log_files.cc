/*
 * Uploads the output files named by sync log rows, then rewrites those rows to point at the
 * copies. The upload first collects every readable path from the query, then sends the files one
 * by one and records each object path under its local path. The transform looks rows up in that
 * same map, so the upload must run first.
 */
#include "runtime/log_export/upload_log_files.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/storage/local/local_files.h"

namespace vesk::runtime::log_export {
namespace {

// Strictly above the bound row id: with 5, rows 6 and later are read. Rows with both paths NULL
// are left out here, but a row may still have one NULL.
constexpr std::string_view select_paths_sql =
    "SELECT stdout_path, stderr_path FROM sync_logs WHERE rowid > ?1 AND (stdout_path IS NOT "
    "NULL OR stderr_path IS NOT NULL) ORDER BY rowid";

std::unexpected<ExportError> sqlite_failed(platform::sqlite::SqliteError error) {
  return std::unexpected(
      ExportError{ExportError::Log{log::LogError{log::LogError::Sqlite{std::move(error)}}}});
}

struct PendingUpload {
  std::string path;
  std::string key;
};

}  // namespace

std::expected<UploadMap, ExportError> upload_sync_log_files(
    log::LogStore& store, const storage::remote::RemoteObjectStore& remote,
    std::int64_t after_rowid, std::stop_token stop) {
  auto statement = store.database().prepare(select_paths_sql);
  if (!statement) return sqlite_failed(std::move(statement.error()));
  if (auto bound = statement->bind_int64(1, after_rowid); !bound) {
    return sqlite_failed(std::move(bound.error()));
  }
  std::vector<PendingUpload> pending;
  for (;;) {
    auto row = statement->step();
    if (!row) return sqlite_failed(std::move(row.error()));
    if (!*row) break;
    for (const int column : {0, 1}) {
      if (statement->column_type(column) == platform::sqlite::ValueType::null) continue;
      // Copied out, because SQLite's column text does not outlast the next step.
      std::string path(statement->column_text(column));
      // A path holding a NUL names no file of ours: it reads as missing.
      if (!storage::local::status_readable(path)) continue;
      std::string_view relative = path;
      if (relative.starts_with('/')) relative.remove_prefix(1);
      // Built while `path` is still intact, since `relative` views it. "/out/a.txt" gives
      // "logs/out/a.txt"; a second leading slash would stay.
      std::string key = "logs/" + std::string(relative);
      pending.push_back({std::move(path), std::move(key)});
    }
  }
  // Ends the query before the slow transfers begin.
  statement->reset();

  UploadMap uploads;
  for (const PendingUpload& upload : pending) {
    if (stop.stop_requested()) return std::unexpected(ExportError{ExportError::Stopped{}});
    auto object = remote.upload_file(upload.path, upload.key);
    if (!object) return std::unexpected(ExportError{ExportError::Io{object.error().to_string()}});
    // Keyed by the path exactly as the row holds it, leading slash included, because the transform
    // matches on that text. A path named by several rows is uploaded each time and keeps the last
    // result.
    uploads.insert_or_assign(upload.path, std::move(*object));
  }
  return uploads;
}

log::RowTransform build_path_rewrite_transform(UploadMap uploads) {
  // Shared by the copies that std::function makes of the transform; read only.
  auto map = std::make_shared<const UploadMap>(std::move(uploads));
  return [map](nlohmann::json& row) {
    for (const char* member : {"stdout_path", "stderr_path"}) {
      auto value = row.find(member);
      if (value == row.end() || !value->is_string()) continue;
      auto uploaded = map->find(value->get_ref<const std::string&>());
      if (uploaded != map->end()) *value = uploaded->second;
    }
  };
}

}  // namespace vesk::runtime::log_export
