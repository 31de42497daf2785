#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "interface/log_export/export_command_error.h"
#include "runtime/config/vesk_config.h"
#include "runtime/log_export/export_error.h"
#include "runtime/log_export/export_records.h"

namespace vesk::interface::log_export {

// The export commands work on the state directory that the project file names (`veskDir`): its
// log database "logs.db" with the stage output files below "logs" (opened, and created when
// missing, through open_state_log_store) and the watermarks with the marker in "watermarks".
// `select` names one log table ("evaluate_logs", "sync_logs" or "sync_evaluations", exactly);
// none means every table in that order. Each call opens its own log store, connection and remote
// store and releases them before it returns. They block the calling thread.

// What an export of the selected tables would send now; needs no `export` section and contacts
// no warehouse. Failure: UnknownTable before anything is opened; Log when the log database
// cannot be opened (the state directory missing, for one) or queried; a watermark that does not
// read.
std::expected<std::vector<runtime::log_export::DryRunResult>, runtime::log_export::ExportError>
dry_run_for_config(const runtime::config::VeskConfig& config,
                   const std::optional<std::string>& select);

// Exports the selected tables now, whatever the interval; the marker of the opportunistic export
// is neither read nor written, and nothing is logged here. In this order: no `export` section is
// Io "export not configured in vesk.yaml"; an unknown table; then
// runtime::log_export::export_project_logs without a bucket: the log store (Log); the export's
// connection, looked up among the resources of `resources_dir` (relative to the current
// directory; resources that do not load are Io with the loader's text) and opened with the
// project's `defaultTimeout` (resolve_export_connection's error); the remote store of
// `backend`, without which the export uploads no stage output files (silently, whatever keeps
// it from being built); then export_all, whose per-table failures are results of -1, never an
// error of the call. `interrupted` is the host's interrupt as the caller took it at its start
// (export_project_logs).
std::expected<std::vector<runtime::log_export::ExportResult>, runtime::log_export::ExportError>
export_for_config(const runtime::config::VeskConfig& config,
                  const std::filesystem::path& resources_dir,
                  const std::optional<std::string>& select, std::stop_token interrupted);

// The opportunistic export of every table, for a host that calls it often: reads "vesk.yaml" of
// `project_dir` and exports only when it has an `export` section and its `interval` has passed
// since the marker of the last opportunistic export. Never fails. Silent when the project file
// does not load, there is no `export` section, the interval has not passed, or the remote store
// cannot be built. Logs the warning "export: failed to open log store" or "export: failed to
// resolve connection" (field `e`) and stops; otherwise exports as export_for_config does, logs
// "export complete" (info; `table`, `rows`) for each table that did not fail, and writes the
// marker whatever the tables' outcomes ("export: failed to update marker" when it cannot), unless
// the host's interrupt `interrupted` (as the caller took it at its start) came: that export ended
// early (export_project_logs), so the next call tries again rather than after a full interval.
void try_export(const std::filesystem::path& resources_dir,
                const std::filesystem::path& project_dir, std::stop_token interrupted);

// The host's export_dry_run: dry_run_for_config on "vesk.yaml" of the current directory, as a
// compact JSON array. Failure: the project file (ConfigError), the dry run, the JSON writer.
std::expected<std::string, ExportCommandError> export_dry_run(
    const std::optional<std::string>& select);

// The host's export_logs: export_for_config on "vesk.yaml" of the current directory, as a
// compact JSON array. Failure: the project file (ConfigError), the export, the JSON writer.
// `interrupted` as for export_for_config.
std::expected<std::string, ExportCommandError> export_logs(
    const std::filesystem::path& resources_dir, const std::optional<std::string>& select,
    std::stop_token interrupted);

}  // namespace vesk::interface::log_export
