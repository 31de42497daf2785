#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <vector>

#include "runtime/log/log_store.h"
#include "runtime/log_export/export_error.h"
#include "runtime/log_export/export_records.h"
#include "runtime/log_export/export_table.h"

namespace vesk::runtime::log_export {

// What an export would send now, per table of `tables` (empty: every table) in order: the rows
// of `store` above the table's watermark in `watermark_dir`, and for "sync_logs" how many of
// them name a stdout or stderr file (whether the file still exists is not looked at). Sends,
// uploads and writes nothing. Failure, ending the call: the first watermark that does not read
// (Io, Json), a query (Log).
std::expected<std::vector<DryRunResult>, ExportError> dry_run_all(
    log::LogStore& store, const std::filesystem::path& watermark_dir,
    std::span<const ExportTable> tables);

}  // namespace vesk::runtime::log_export
