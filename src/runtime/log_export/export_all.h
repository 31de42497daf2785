#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <vector>

#include "runtime/config/vesk_config.h"
#include "runtime/log/log_store.h"
#include "runtime/log_export/export_error.h"
#include "runtime/log_export/export_records.h"
#include "runtime/log_export/export_table.h"
#include "runtime/storage/remote/remote_object_store.h"
#include "runtime/warehouse/connection.h"

namespace vesk::runtime::log_export {

// Exports one table: the rows of `store` above the table's watermark in `watermark_dir` go, as a
// private file of JSON lines (see JsonlFile), through the connection's load into the staging
// table "_staging_{table}" of the export's `dataset` (given the table's columns and their types,
// ExportTable::columns), and from there into the table of the same name by build_merge_sql in
// the connection's dialect; then the watermark moves to the last row sent. For "sync_logs" with a
// remote store, the stage output files of those rows are uploaded first and the rows carry the
// object paths (upload_sync_log_files). Answers the rows sent; 0, with nothing loaded and the
// watermark unchanged, when there are none.
//
// Exports of one watermark directory exclude each other table by table: the table's export
// holds the flock of `watermark_dir` (created when missing) from reading the watermark to writing
// it, so two exports never share the staging table or move the watermark past rows the other
// loaded. A failure leaves the watermark as it was, so the next export sends the same rows again
// and the merge skips what arrived; the private file is removed whatever the outcome.
// `stop` is looked at before each upload, the load and the merge: once it is requested, none of
// them starts (Stopped).
// Failure: Io (the lock, the watermark, the file, an upload), Json (the watermark), Log (reading
// the database), Connection (the load or the merge), Stopped.
std::expected<std::int64_t, ExportError> export_table(
    log::LogStore& store, const config::ExportConfig& export_config,
    const warehouse::Connection& connection, const std::filesystem::path& watermark_dir,
    ExportTable table, const storage::remote::RemoteObjectStore* remote, std::stop_token stop = {});

// Exports each table of `tables` (empty: every table) in order with export_table and answers one
// result per table in that order. Never fails as a whole: a table that fails is logged as the
// warning "failed to export" (fields `table`, `e`: the error's text) and listed with -1, and the
// next table goes on. Once `stop` is requested the table under way ends before its next request
// (export_table) and the tables after it are listed with -1 without being started. A stop is no
// failure of a table: a table whose export fails once the stop has come is cut short (-1, no
// "failed to export"), and when the stop leaves any table unsent, one warning "export stopped
// before it finished" names, with `sent`, the tables whose export finished (comma-separated,
// empty when none) and, with `cut_short`, the table under way at the stop (empty when the stop
// came between two tables or before the first). A stop after the last table logs nothing.
// Blocks the calling thread for the loads, merges and uploads.
std::vector<ExportResult> export_all(log::LogStore& store,
                                     const config::ExportConfig& export_config,
                                     const warehouse::Connection& connection,
                                     const std::filesystem::path& watermark_dir,
                                     std::span<const ExportTable> tables,
                                     const storage::remote::RemoteObjectStore* remote,
                                     std::stop_token stop = {});

}  // namespace vesk::runtime::log_export
