#include "interface/inspect/list_inspections.h"

#include <optional>
#include <utility>

#include "interface/inspect/backfill_jobs.h"
#include "runtime/config/load_config.h"

namespace vesk::interface::inspect {

namespace fs = std::filesystem;

std::expected<InspectionListing, runtime::inspect::InspectError> list_inspections(
    const ListInspectionsRequest& request) {
  std::optional<runtime::config::LoadedConfig> project;  // read on first need only
  const auto loaded = [&project]() -> const runtime::config::LoadedConfig& {
    if (!project) project = runtime::config::load_config(".");
    return *project;
  };
  const fs::path state_dir =
      request.vesk_dir ? *request.vesk_dir
                       : runtime::config::vesk_dir_of(
                             loaded(), fs::path(".") / runtime::config::project_file_name);
  runtime::inspect::InspectionStore store(state_dir / "inspections");
  auto records = request.changed_only ? store.list_changed(request.asset_name, request.limit)
                                      : store.list(request.asset_name, request.limit);
  if (!records) return std::unexpected(std::move(records.error()));
  InspectionListing listing{std::move(store), std::move(*records), std::nullopt};
  if (request.target_dir) {
    listing.backfill = Backfill{.target_dir = *request.target_dir,
                                .asset_name = request.asset_name,
                                .default_timeout = runtime::config::default_timeout_of(
                                    loaded(), runtime::config::project_file_name)};
  }
  return listing;
}

std::expected<void, platform::task::JoinError> backfill_listing(
    platform::task::Runtime& task_runtime, InspectionListing& listing) {
  if (!listing.backfill) return {};
  const Backfill& backfill = *listing.backfill;
  return task_runtime.block_on([&] {
    backfill_jobs(listing.store, listing.records, backfill.target_dir, backfill.asset_name,
                  backfill.default_timeout.as_nanoseconds());
  });
}

std::expected<std::string, platform::json::Error> write_listing(const InspectionListing& listing) {
  return runtime::inspect::write_inspection_list(listing.records);
}

}  // namespace vesk::interface::inspect
