#include "interface/inspect/list_inspections.h"

#include <utility>

#include "interface/inspect/backfill_jobs.h"
#include "runtime/config/load_config.h"

namespace vesk::interface::inspect {

namespace fs = std::filesystem;

std::expected<InspectionListing, runtime::inspect::InspectError> list_inspections(
    const ListInspectionsRequest& request) {
  const fs::path state_dir =
      request.vesk_dir ? *request.vesk_dir : runtime::config::resolve_vesk_dir(".");
  runtime::inspect::InspectionStore store(state_dir / "inspections");
  auto records = request.changed_only ? store.list_changed(request.asset_name, request.limit)
                                      : store.list(request.asset_name, request.limit);
  if (!records) return std::unexpected(std::move(records.error()));
  return InspectionListing{std::move(store), std::move(*records)};
}

std::expected<void, platform::task::JoinError> backfill_listing(
    platform::task::Runtime& task_runtime, InspectionListing& listing, const fs::path& target_dir,
    std::string_view asset_name) {
  const auto default_timeout = runtime::config::resolve_default_timeout();
  return task_runtime.block_on([&] {
    backfill_jobs(listing.store, listing.records, target_dir, asset_name, default_timeout);
  });
}

std::expected<std::string, platform::json::Error> write_listing(const InspectionListing& listing) {
  return runtime::inspect::write_inspection_list(listing.records);
}

}  // namespace vesk::interface::inspect
