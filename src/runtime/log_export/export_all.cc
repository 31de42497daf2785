/*
 * Moves new log rows from the local store to the warehouse, one table after another. For each
 * table the rows above its watermark pass through a local file and a staging table before the
 * merge, and the watermark advances only after the merge succeeds. The outer loop turns each
 * failure into a result of -1, so one table's error does not keep the next from being tried.
 */
#include "runtime/log_export/export_all.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/log/logger.h"
#include "platform/os/directory_lock.h"
#include "runtime/log_export/jsonl_file.h"
#include "runtime/log_export/merge_sql.h"
#include "runtime/log_export/upload_log_files.h"
#include "runtime/log_export/watermark.h"

namespace vesk::runtime::log_export {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view log_target = "vesk_core::runtime::export";

std::unexpected<ExportError> connection_failed(warehouse::ConnectionError error) {
  return std::unexpected(ExportError{ExportError::Connection{std::move(error)}});
}

}  // namespace

std::expected<std::int64_t, ExportError> export_table(
    log::LogStore& store, const config::ExportConfig& export_config,
    const warehouse::Connection& connection, const fs::path& watermark_dir, ExportTable table,
    const storage::remote::RemoteObjectStore* remote, std::stop_token stop) {
  const auto stopped = [] { return std::unexpected(ExportError{ExportError::Stopped{}}); };
  std::error_code error;
  fs::create_directories(watermark_dir, error);
  if (error) return std::unexpected(ExportError::os(error));
  // The guard lives until the function returns, on every path, so the watermark read below is
  // still current when it is written back. The directory is created first because the lock is
  // taken on it.
  auto guard = platform::os::lock_directory(watermark_dir);
  if (!guard) return std::unexpected(ExportError::os(guard.error()));

  auto low = read_watermark(watermark_dir, table);
  if (!low) return std::unexpected(std::move(low.error()));

  // The map stays empty for other tables and without a remote store; the transform is then left
  // unset.
  UploadMap uploads;
  if (table.id() == ExportTable::Id::sync_logs && remote != nullptr) {
    auto uploaded = upload_sync_log_files(store, *remote, *low, stop);
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    uploads = std::move(*uploaded);
  }

  // The rows are written through the descriptor but loaded by path, so this object must stay alive
  // until the load is done.
  auto file = JsonlFile::create(table);
  if (!file) return std::unexpected(std::move(file.error()));
  log::RowTransform transform;
  if (!uploads.empty()) transform = build_path_rewrite_transform(std::move(uploads));
  auto extracted = store.extract_rows_jsonl(table.name(), *low, file->fd(), transform);
  if (!extracted)
    return std::unexpected(ExportError{ExportError::Log{std::move(extracted.error())}});
  // Returning here leaves the watermark alone, as there is no last row to move it to.
  if (extracted->count == 0) return 0;

  // Looked at right before each warehouse operation, which watches the host's interrupt only from
  // its own start.
  if (stop.stop_requested()) return stopped();
  if (auto loaded = connection.load_jsonl(export_config.dataset, staging_table_name(table),
                                          table.columns(), file->path());
      !loaded) {
    return connection_failed(std::move(loaded.error()));
  }
  const std::string merge = build_merge_sql(connection.sql_dialect(), export_config.dataset, table);
  if (stop.stop_requested()) return stopped();
  if (auto merged = connection.execute_sql(merge); !merged) {
    return connection_failed(std::move(merged.error()));
  }
  // No stop check stands between the merge and this write: a stop arriving now would otherwise
  // leave merged rows to be sent again. The value comes from the extraction, not from a fresh look
  // at the table. With a watermark of 40 and extracted rows 41, 42 and 45 it becomes 45 and the
  // answer is 3; a row 46 added meanwhile waits for the next export.
  if (auto written = write_watermark(watermark_dir, table, extracted->last_rowid); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return static_cast<std::int64_t>(extracted->count);
}

std::vector<ExportResult> export_all(log::LogStore& store,
                                     const config::ExportConfig& export_config,
                                     const warehouse::Connection& connection,
                                     const fs::path& watermark_dir,
                                     std::span<const ExportTable> tables,
                                     const storage::remote::RemoteObjectStore* remote,
                                     std::stop_token stop) {
  std::vector<ExportResult> results;
  std::vector<std::string_view> sent;  // the tables whose export finished, in order
  std::string_view cut_short;          // the table the stop ended under way; empty: none
  bool stopped = false;                // a table was left unsent because of the stop
  for (const ExportTable table : tables_or_all(tables)) {
    const std::string_view name = table.name();
    // The loop continues rather than breaks, so the tables not started still get their entry in
    // the results.
    if (stop.stop_requested()) {
      stopped = true;
      results.push_back({std::string(name), -1});
      continue;
    }
    auto rows = export_table(store, export_config, connection, watermark_dir, table, remote, stop);
    if (rows) {
      sent.push_back(name);
      results.push_back({std::string(name), *rows});
      continue;
    }
    results.push_back({std::string(name), -1});
    // A request that the stop ends fails with an error of its own ("query stopped before it
    // finished", "request stopped"), so a failure once the stop has come is taken for the stop's
    // doing rather than the table's; either way the table is sent again next time.
    if (stop.stop_requested()) {
      stopped = true;
      cut_short = name;
      continue;
    }
    platform::log::warn(log_target, "failed to export", {{"table", name}, {"e", rows.error()}});
  }
  // This tests the flag, not the token, so a stop that comes while the last table still succeeds
  // is not reported. If the stop cuts short the second of three tables, "sent" names the first,
  // "cut_short" the second, and the third appears only in the results, with -1.
  if (stopped) {
    const std::string sent_names = fmt::format("{}", fmt::join(sent, ","));
    platform::log::warn(log_target, "export stopped before it finished",
                        {{"sent", sent_names}, {"cut_short", cut_short}});
  }
  return results;
}

}  // namespace vesk::runtime::log_export
