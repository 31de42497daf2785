/*
 * Runs log exports for a host in two ways: on request, with results or an error handed back as
 * JSON text, and opportunistically, with nothing handed back. The JSON entry points load the
 * project file, pass its config to the matching `_for_config` function and wrap the error of
 * whichever step fails. Those functions turn the optional table name into a table list before any
 * log store is opened. try_export goes its own way: it checks the marker before the export and
 * writes it afterwards, so both steps must use the same directory and keep their order.
 */
#include "interface/log_export/export_commands.h"

#include <span>
#include <stop_token>
#include <utility>

#include "platform/log/logger.h"
#include "runtime/config/load_config.h"
#include "runtime/log/state_log_store.h"
#include "runtime/log_export/dry_run.h"
#include "runtime/log_export/export_marker.h"
#include "runtime/log_export/export_outcome.h"
#include "runtime/log_export/export_project_logs.h"
#include "runtime/log_export/export_table.h"

namespace vesk::interface::log_export {
namespace {

namespace fs = std::filesystem;
namespace logging = platform::log;
using runtime::log_export::ExportError;
using runtime::log_export::ExportTable;

constexpr std::string_view log_target = "vesk_core::interface::export";

// An empty list tells the export functions to take every table, as the `{}` in try_export does. So
// "sync_logs" becomes a list of one and no name a list of none. A name that from_name refuses has
// to end as an error: an empty list in its place would widen the request to all tables.
std::expected<std::vector<ExportTable>, ExportError> selection(
    const std::optional<std::string>& select) {
  if (!select) return std::vector<ExportTable>{};
  auto table = ExportTable::from_name(*select);
  if (!table) return std::unexpected(std::move(table.error()));
  return std::vector<ExportTable>{*table};
}

template <class Records>
std::expected<std::string, ExportCommandError> json_array(const Records& records) {
  auto text = runtime::log_export::write_compact(std::span(records));
  if (!text) return std::unexpected(ExportCommandError{std::move(text.error())});
  // `*text` is not a local variable, so without the explicit move the whole JSON text would be
  // copied into the result.
  return std::move(*text);
}

}  // namespace

std::expected<std::vector<runtime::log_export::DryRunResult>, ExportError> dry_run_for_config(
    const runtime::config::VeskConfig& config, const std::optional<std::string>& select) {
  auto tables = selection(select);
  if (!tables) return std::unexpected(std::move(tables.error()));
  // Opened after the name is checked, because opening creates a missing database: a mistyped table
  // leaves no new file behind.
  auto store = runtime::log::open_state_log_store(config.vesk_dir);
  if (!store) return std::unexpected(ExportError{ExportError::Log{std::move(store.error())}});
  return runtime::log_export::dry_run_all(*store, runtime::log::watermark_dir(config.vesk_dir),
                                          *tables);
}

std::expected<std::vector<runtime::log_export::ExportResult>, ExportError> export_for_config(
    const runtime::config::VeskConfig& config, const fs::path& resources_dir,
    const std::optional<std::string>& select, std::stop_token interrupted) {
  if (!config.export_config) {
    return std::unexpected(ExportError{ExportError::Io{"export not configured in vesk.yaml"}});
  }
  auto tables = selection(select);
  if (!tables) return std::unexpected(std::move(tables.error()));
  return runtime::log_export::export_project_logs(resources_dir, config, *tables, nullptr,
                                                  std::move(interrupted));
}

void try_export(const fs::path& resources_dir, const fs::path& project_dir,
                std::stop_token interrupted) {
  auto config = runtime::config::load_config(project_dir);
  if (!config || !config->export_config) return;
  const fs::path watermarks = runtime::log::watermark_dir(config->vesk_dir);
  if (!runtime::log_export::should_export(watermarks, *config->export_config)) return;

  // `interrupted` is copied here, not moved, because it is asked again below. A moved-from
  // stop_token has no stop state and answers false, so an export cut short would still write the
  // marker.
  auto results =
      runtime::log_export::export_project_logs(resources_dir, *config, {}, nullptr, interrupted);
  // Comes before the early return so that a failed export is logged too.
  runtime::log_export::log_export_outcome(
      results, {.target = log_target,
                .log_store_failed = "export: failed to open log store",
                .connection_failed = "export: failed to resolve connection",
                .failed_tables_too = false});
  // An export that the host's interrupt cut short is tried again at the next call.
  if (!results || interrupted.stop_requested()) return;
  // Written also when every table failed, so that a warehouse that refuses the rows is asked
  // again only after the full interval.
  if (auto marked = runtime::log_export::mark_exported(watermarks); !marked) {
    logging::warn(log_target, "export: failed to update marker", {{"e", marked.error()}});
  }
}

std::expected<std::string, ExportCommandError> export_dry_run(
    const std::optional<std::string>& select) {
  auto config = runtime::config::load_config(".");
  if (!config) return std::unexpected(ExportCommandError{std::move(config.error())});
  auto results = dry_run_for_config(*config, select);
  if (!results) return std::unexpected(ExportCommandError{std::move(results.error())});
  return json_array(*results);
}

std::expected<std::string, ExportCommandError> export_logs(const fs::path& resources_dir,
                                                           const std::optional<std::string>& select,
                                                           std::stop_token interrupted) {
  auto config = runtime::config::load_config(".");
  if (!config) return std::unexpected(ExportCommandError{std::move(config.error())});
  auto results = export_for_config(*config, resources_dir, select, std::move(interrupted));
  if (!results) return std::unexpected(ExportCommandError{std::move(results.error())});
  return json_array(*results);
}

}  // namespace vesk::interface::log_export
