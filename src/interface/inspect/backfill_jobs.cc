/*
 * Fills in missing warehouse jobs for inspection records that were already listed. The connection
 * is resolved once for the whole list and then shared by one query per record without jobs; the
 * rows that come back are turned into jobs, set on the record and saved through the store. An
 * empty job list is the only sign that a record needs work, so a record whose query failed or
 * found nothing is asked for again by a later backfill.
 */
#include "interface/inspect/backfill_jobs.h"

#include <algorithm>
#include <stop_token>
#include <string>
#include <utility>

#include "platform/log/logger.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/inspect/inspect_error.h"

namespace vesk::interface::inspect {
namespace {

namespace fs = std::filesystem;
namespace logging = platform::log;
using runtime::inspect::InspectError;
using runtime::inspect::InspectionStore;
using runtime::inspect::SyncInspection;
using runtime::inspect::SyncJob;

constexpr std::string_view log_target = "vesk_core::interface::inspect";

}  // namespace

std::vector<SyncJob> jobs_from_rows(std::span<const nlohmann::json> rows) {
  std::vector<SyncJob> jobs;
  for (const nlohmann::json& row : rows) {
    // Rows of another shape are dropped, so there may be fewer jobs than rows.
    if (!row.is_object()) continue;
    SyncJob job;
    // A known name with a value of the wrong type is dropped and does not become a detail. The row
    // {"job_id": 7, "statement_type": "MERGE", "rows": 3} gives an empty job_id, the statement
    // type "MERGE" and the single detail "rows".
    for (const auto& [name, value] : row.items()) {
      if (name == "job_id") {
        if (value.is_string()) job.job_id = value.get<std::string>();
      } else if (name == "statement_type") {
        if (value.is_string()) job.statement_type = value.get<std::string>();
      } else {
        job.details.insert_or_assign(name, value);
      }
    }
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::optional<JobsConnInfo> resolve_jobs_connection(const fs::path& target_dir,
                                                    std::string_view asset_name,
                                                    std::chrono::nanoseconds default_timeout) {
  const std::string selectors[] = {std::string(asset_name)};
  auto files = runtime::compile::load_compiled_assets(target_dir, selectors, {});
  // The empty check must stay ahead of front(), which is undefined on an empty list.
  if (!files || files->empty()) return std::nullopt;
  auto asset = runtime::compile::parse_compiled_asset(files->front().text);
  if (!asset || !asset->connection) return std::nullopt;
  // Asked before connecting, so that no connection is opened to a warehouse whose jobs cannot be
  // queried.
  auto queries = runtime::warehouse::table_inspection(*asset->connection);
  if (!queries) return std::nullopt;
  auto connection = asset->connection->connect(default_timeout);
  if (!connection) return std::nullopt;
  return JobsConnInfo{std::move(queries), std::move(*connection)};
}

void fetch_and_save_jobs(const InspectionStore& store, SyncInspection& record,
                         const JobsConnInfo& info) {
  auto rows = info.connection->query_rows(info.queries->jobs_sql(record.execution_id));
  if (!rows) {
    const InspectError error{InspectError::ConnectionFailed{rows.error().to_string()}};
    logging::warn(log_target, "backfill: failed to fetch destination jobs",
                  {{"execution_id", record.execution_id}, {"error", error}});
    // Gives up on this record only: backfill_jobs goes on to the next one over the same
    // connection.
    return;
  }
  std::vector<SyncJob> jobs = jobs_from_rows(*rows);
  if (jobs.empty()) return;
  // In the answer whatever becomes of the file.
  record.jobs = std::move(jobs);
  // The record itself is what gets written, so its jobs have to be set before this call.
  if (auto written = store.write(record); !written) {
    logging::warn(log_target, "backfill: failed to write inspection", {{"error", written.error()}});
  }
}

void backfill_jobs(const InspectionStore& store, std::vector<SyncInspection>& records,
                   const fs::path& target_dir, std::string_view asset_name,
                   std::chrono::nanoseconds default_timeout, const std::stop_token& interrupted) {
  auto needs_jobs = [](const SyncInspection& record) { return record.jobs.empty(); };
  // Also true for an empty list. Returning here spares loading the compiled asset and opening a
  // connection when there is nothing to fill.
  if (std::none_of(records.begin(), records.end(), needs_jobs)) return;
  std::optional<JobsConnInfo> info =
      resolve_jobs_connection(target_dir, asset_name, default_timeout);
  if (!info) return;
  for (SyncInspection& record : records) {
    // Looked at right before each query, which watches the host's interrupt only from its own
    // start.
    if (interrupted.stop_requested()) return;
    if (needs_jobs(record)) fetch_and_save_jobs(store, record, *info);
  }
}

}  // namespace vesk::interface::inspect
