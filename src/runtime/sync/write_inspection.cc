/*
 * Builds the inspection record of one sync in memory and hands it to the store in one write; since
 * the function returns nothing, a caller cannot tell a skipped or failed write from a good one.
 */
#include "runtime/sync/write_inspection.h"

#include <fmt/format.h>

#include "platform/log/logger.h"
#include "runtime/inspect/inspection_store.h"
#include "runtime/inspect/sync_inspection.h"

namespace vesk::runtime::sync {
namespace {

namespace logging = platform::log;

constexpr std::string_view kLogTarget = "vesk_core::runtime::sync";

}  // namespace

void write_inspection(const std::optional<std::filesystem::path>& state_dir,
                      std::string_view asset_name, std::string_view execution_id,
                      std::string_view finished_at, const std::optional<std::string>& object_type,
                      std::string_view table, const std::optional<nlohmann::json>& before,
                      const std::optional<nlohmann::json>& after) {
  if (!state_dir) return;
  inspect::SyncInspection record{.schema_version = inspect::current_schema_version,
                                 .execution_id = std::string(execution_id),
                                 .asset_name = std::string(asset_name),
                                 .finished_at = std::string(finished_at)};
  // A count on one side only still gives a record, with an empty comparison list, so a missing
  // count is not shown as some number. With the object type "table" the comparison's type reads
  // "table row count".
  if (before && after) {
    record.comparisons.push_back(inspect::ComparisonItem{
        .type = object_type ? fmt::format("{} row count", *object_type) : "row count",
        .name = std::string(table),
        .before = *before,
        .after = *after});
  }
  auto written = inspect::InspectionStore(*state_dir / "inspections").write(record);
  // The error stops here, so a sync does not fail because its record could not be stored.
  if (!written) {
    logging::warn(kLogTarget, "inspection: failed to write inspection file",
                  {{"error", written.error()}});
  }
}

}  // namespace vesk::runtime::sync
