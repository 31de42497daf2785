#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/inspect/inspection_store.h"
#include "runtime/inspect/sync_inspection.h"
#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/table_inspection.h"

namespace vesk::interface::inspect {

// The job backfill of the inspection listing: records that have no warehouse jobs get the jobs the
// warehouse labelled "vesk_execution_id" with their execution id, and their files are rewritten. It
// never fails its caller: a failure leaves records as they were and is logged as a warning at most.
// Every call blocks for as long as the warehouse takes (the connection's own time limit applies)
// and sends one query at a time. The host's interrupt (platform/process/host_interrupts.h) ends
// the query under way (a failed query, logged as such) and no other starts: the records not yet
// asked for keep no jobs.

// What the backfill needs of the asset's connection: the warehouse's query of an execution's jobs,
// and the connection it is sent through.
struct JobsConnInfo {
  std::unique_ptr<runtime::warehouse::TableInspection> queries;
  std::unique_ptr<runtime::warehouse::Connection> connection;  // owned; closed when dropped
};

// Fills every record of `records` (in place, in list order) whose job list is empty. When none is
// empty nothing is opened; when the asset has no connection whose jobs can be asked for
// (resolve_jobs_connection) nothing is sent and nothing is logged. `interrupted` is
// platform::process::next_host_interrupt() as the caller took it at its own start, so that an
// interrupt that comes before the backfill gets here is not missed: once it is stopped, no query
// starts.
void backfill_jobs(const runtime::inspect::InspectionStore& store,
                   std::vector<runtime::inspect::SyncInspection>& records,
                   const std::filesystem::path& target_dir, std::string_view asset_name,
                   std::chrono::nanoseconds default_timeout, const std::stop_token& interrupted);

// The asset's compiled connection with its queries (warehouse::table_inspection), opened with
// `default_timeout` standing in for an absent compiled time-out. None, without a word, when the
// compiled assets of `target_dir` cannot be loaded with the asset name as the only selector, the
// asset is not among them, its compiled file does not parse, its connection is absent or offers no
// inspection, or the client cannot be opened.
std::optional<JobsConnInfo> resolve_jobs_connection(const std::filesystem::path& target_dir,
                                                    std::string_view asset_name,
                                                    std::chrono::nanoseconds default_timeout);

// Asks for the jobs of `record` (the queries' jobs_sql) and, when there is at least one, puts them
// in `record` and then rewrites its file through `store`. A failed query is logged as the warning
// "backfill: failed to fetch destination jobs" (`execution_id`, `error`: "connection error: {}")
// and leaves the record as it was; no job leaves it and its file untouched; a failed write is
// logged as "backfill: failed to write inspection" (`error`), the record keeping its new jobs.
void fetch_and_save_jobs(const runtime::inspect::InspectionStore& store,
                         runtime::inspect::SyncInspection& record, const JobsConnInfo& info);

// One job per row that is a JSON object, in order: "job_id" when it is a string (else the empty
// text), "statement_type" when it is a string (else absent), and every other member as a detail.
std::vector<runtime::inspect::SyncJob> jobs_from_rows(std::span<const nlohmann::json> rows);

}  // namespace vesk::interface::inspect
