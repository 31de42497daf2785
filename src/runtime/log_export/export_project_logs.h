#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <vector>

#include "runtime/config/vesk_config.h"
#include "runtime/log_export/export_error.h"
#include "runtime/log_export/export_records.h"
#include "runtime/log_export/export_table.h"
#include "runtime/storage/remote/remote_object_store.h"

namespace vesk::runtime::log_export {

// The export of a project's log tables, the one road of the export commands and of serve's last
// export, in this order:
//  1. the log store of the project's state directory (log::open_state_log_store), opened for the
//     call: a failure is Log with the log store's error;
//  2. the export's connection among the resources of `resources_dir` (load_export_connection),
//     opened for the call: a failure is that call's error, never Log;
//  3. export_all of `tables` (empty: every table) with the watermarks of the state directory;
//     stage output files are uploaded to `bucket` when given, else to the store that
//     storage::remote::create_remote_store builds of the project's `backend`, and stay where they
//     are when none can be built (silently: a local backend has none).
// Answers export_all's results. Requires an export section in `config`. Blocks the calling
// thread for the loads, merges and uploads.
// The host's interrupt (platform/process/host_interrupts.h) ends the export the one way it ends
// all running work. `interrupted` is platform::process::next_host_interrupt() as the caller took
// it at its own start, so that an interrupt that comes before the export gets here is not missed:
// once it is stopped, the warehouse operation under way ends (it heard the same interrupt), as do
// the requests under way of the store built here (a `bucket` given is the caller's, its requests
// are not ended); no request of the export starts after it, and the tables not yet exported are
// listed with -1 (export_all's stop, logged once as such rather than as failures).
std::expected<std::vector<ExportResult>, ExportError> export_project_logs(
    const std::filesystem::path& resources_dir, const config::VeskConfig& config,
    std::span<const ExportTable> tables, const storage::remote::RemoteObjectStore* bucket,
    std::stop_token interrupted);

}  // namespace vesk::runtime::log_export
