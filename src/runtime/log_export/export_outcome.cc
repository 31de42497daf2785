/*
 * Logs a failed export as a single warning, or a finished one as an info event per table result,
 * under the target and texts that the caller's ExportEvents supplies.
 */
#include "runtime/log_export/export_outcome.h"

#include <variant>

#include "platform/log/logger.h"

namespace vesk::runtime::log_export {

namespace logging = platform::log;

void log_export_outcome(const std::expected<std::vector<ExportResult>, ExportError>& outcome,
                        const ExportEvents& events) {
  if (!outcome) {
    if (const auto* log = std::get_if<ExportError::Log>(&outcome.error().variant)) {
      // Hands over the inner error, without the "log error: " that ExportError::to_string puts
      // before it.
      logging::warn(events.target, events.log_store_failed, {{"e", log->error}});
    } else {
      logging::warn(events.target, events.connection_failed, {{"e", outcome.error()}});
    }
    return;
  }
  for (const ExportResult& result : *outcome) {
    // Only negative counts are skipped; a table with 0 rows is still reported.
    if (result.rows_exported < 0 && !events.failed_tables_too) continue;
    logging::info(events.target, "export complete",
                  {{"table", result.table}, {"rows", result.rows_exported}});
  }
}

}  // namespace vesk::runtime::log_export
