/*
 * Passes the selection to the export's dry run and returns its text, or its error converted by
 * to_py_err.
 */
#include <expected>
#include <string>
#include <utility>

#include "interface/log_export/export_commands.h"
#include "interface/py/host_functions.h"

namespace vesk::interface::py {

HostResult<std::string> export_dry_run(const ExportDryRunArgs& args) {
  auto text = log_export::export_dry_run(args.select);
  if (!text) return std::unexpected(to_py_err(text.error()));
  return std::move(*text);
}

}  // namespace vesk::interface::py
