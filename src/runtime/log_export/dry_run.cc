/*
 * Counts the rows an export would pick up, reading each table's watermark and then querying the
 * store for rows above it. It does not take the directory lock that a real export holds, so the
 * numbers are a snapshot that a running export can outdate.
 */
#include "runtime/log_export/dry_run.h"

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/log_export/watermark.h"

namespace vesk::runtime::log_export {
namespace {

std::unexpected<ExportError> sqlite_failed(platform::sqlite::SqliteError error) {
  return std::unexpected(
      ExportError{ExportError::Log{log::LogError{log::LogError::Sqlite{std::move(error)}}}});
}

// The single value of a COUNT query over the rows above `after_rowid`.
std::expected<std::int64_t, ExportError> count_rows(log::LogStore& store, const std::string& sql,
                                                    std::int64_t after_rowid) {
  auto statement = store.database().prepare(sql);
  if (!statement) return sqlite_failed(std::move(statement.error()));
  if (auto bound = statement->bind_int64(1, after_rowid); !bound) {
    return sqlite_failed(std::move(bound.error()));
  }
  auto row = statement->step();
  if (!row) return sqlite_failed(std::move(row.error()));
  // A COUNT without GROUP BY yields one row even when nothing matches; the 0 only covers a step
  // that returns no row.
  return *row ? statement->column_int64(0) : 0;
}

}  // namespace

std::expected<std::vector<DryRunResult>, ExportError> dry_run_all(
    log::LogStore& store, const std::filesystem::path& watermark_dir,
    std::span<const ExportTable> tables) {
  std::vector<DryRunResult> results;
  for (const ExportTable table : tables_or_all(tables)) {
    auto low = read_watermark(watermark_dir, table);
    if (!low) return std::unexpected(std::move(low.error()));
    // SQL cannot bind a table name as a parameter, so it is joined into the text; the watermark is
    // bound.
    const std::string name(table.name());
    auto count = count_rows(store, "SELECT COUNT(*) FROM " + name + " WHERE rowid > ?1", *low);
    if (!count) return std::unexpected(std::move(count.error()));
    DryRunResult result{.table = name, .count = *count, .file_count = std::nullopt};
    // Other tables keep an absent file count, which differs from a count of 0 here.
    if (table.id() == ExportTable::Id::sync_logs) {
      // This counts rows, not files: a row with both paths adds 1.
      auto files = count_rows(store,
                              "SELECT COUNT(*) FROM sync_logs WHERE rowid > ?1 AND (stdout_path "
                              "IS NOT NULL OR stderr_path IS NOT NULL)",
                              *low);
      if (!files) return std::unexpected(std::move(files.error()));
      result.file_count = *files;
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace vesk::runtime::log_export
