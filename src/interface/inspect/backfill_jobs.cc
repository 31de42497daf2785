#include "interface/inspect/backfill_jobs.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "platform/log/logger.h"
#include "runtime/compile/compiled_asset.h"
#include "runtime/compile/load_compiled.h"
#include "runtime/inspect/inspect_error.h"
#include "runtime/warehouse/bigquery/quote.h"
#include "runtime/warehouse/resolved_connection.h"

namespace vesk::interface::inspect {
namespace {

namespace fs = std::filesystem;
namespace logging = platform::log;
using runtime::inspect::InspectError;
using runtime::inspect::InspectionStore;
using runtime::inspect::SyncInspection;
using runtime::inspect::SyncJob;

constexpr std::string_view kLogTarget = "vesk_core::interface::inspect";

}  // namespace

std::string job_query(std::string_view project, const std::optional<std::string>& location,
                      std::string_view execution_id) {
  namespace bq = runtime::warehouse::bigquery;
  const std::string region = fmt::format("region-{}", location ? *location : "us");
  return fmt::format(
      "SELECT job_id, statement_type FROM {}.{}.INFORMATION_SCHEMA.JOBS_BY_PROJECT, "
      "UNNEST(labels) AS l WHERE l.key = 'vesk_execution_id' AND l.value = {}",
      bq::quote_identifier(project), bq::quote_identifier(region), bq::quote_string(execution_id));
}

std::vector<SyncJob> jobs_from_rows(std::span<const nlohmann::json> rows) {
  std::vector<SyncJob> jobs;
  for (const nlohmann::json& row : rows) {
    if (!row.is_object()) continue;
    SyncJob job;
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

std::optional<BqConnInfo> resolve_bq_connection(const fs::path& target_dir,
                                                std::string_view asset_name,
                                                std::chrono::nanoseconds default_timeout) {
  const std::string selectors[] = {std::string(asset_name)};
  auto files = runtime::compile::load_compiled_assets(target_dir, selectors, {});
  if (!files || files->empty()) return std::nullopt;
  auto asset = runtime::compile::parse_compiled_asset(files->front().text);
  if (!asset || !asset->connection) return std::nullopt;
  const auto* bigquery =
      std::get_if<runtime::warehouse::ResolvedConnection::BigQuery>(&asset->connection->variant);
  if (bigquery == nullptr) return std::nullopt;
  auto connection = asset->connection->connect(default_timeout);
  if (!connection) return std::nullopt;
  return BqConnInfo{bigquery->project, bigquery->location, std::move(*connection)};
}

void fetch_and_save_jobs(const InspectionStore& store, SyncInspection& record,
                         const BqConnInfo& info) {
  auto rows =
      info.connection->query_rows(job_query(info.project, info.location, record.execution_id));
  if (!rows) {
    const InspectError error{InspectError::ConnectionFailed{rows.error().to_string()}};
    logging::warn(kLogTarget, "backfill: failed to fetch destination jobs",
                  {{"execution_id", record.execution_id}, {"error", error}});
    return;
  }
  std::vector<SyncJob> jobs = jobs_from_rows(*rows);
  if (jobs.empty()) return;
  // In the answer whatever becomes of the file.
  record.jobs = std::move(jobs);
  if (auto written = store.write(record); !written) {
    logging::warn(kLogTarget, "backfill: failed to write inspection", {{"error", written.error()}});
  }
}

void backfill_jobs(const InspectionStore& store, std::vector<SyncInspection>& records,
                   const fs::path& target_dir, std::string_view asset_name,
                   std::chrono::nanoseconds default_timeout) {
  auto needs_jobs = [](const SyncInspection& record) { return record.jobs.empty(); };
  if (std::none_of(records.begin(), records.end(), needs_jobs)) return;
  std::optional<BqConnInfo> info = resolve_bq_connection(target_dir, asset_name, default_timeout);
  if (!info) return;
  for (SyncInspection& record : records) {
    if (needs_jobs(record)) fetch_and_save_jobs(store, record, *info);
  }
}

}  // namespace vesk::interface::inspect
