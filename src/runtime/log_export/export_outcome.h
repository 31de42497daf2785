#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "runtime/log_export/export_error.h"
#include "runtime/log_export/export_records.h"

namespace vesk::runtime::log_export {

// What one caller of export_project_logs names the events of its outcome.
struct ExportEvents {
  std::string_view target;             // the log target of every event
  std::string_view log_store_failed;   // warning: the log store did not open
  std::string_view connection_failed;  // warning: any other failure before the first table
  bool failed_tables_too = false;      // whether a table that failed (rows -1) is reported too
};

// Logs the outcome of export_project_logs. A failure is the warning `log_store_failed` when the
// log store did not open (ExportError::Log), else `connection_failed`, with the field `e` (the
// log error's text, else the export error's). Results give the info event "export complete" with
// the fields `table` and `rows` for each table in order, a table that failed only with
// failed_tables_too.
void log_export_outcome(const std::expected<std::vector<ExportResult>, ExportError>& outcome,
                        const ExportEvents& events);

}  // namespace vesk::runtime::log_export
