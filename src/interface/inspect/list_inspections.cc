/*
 * Splits the listing of an asset's inspections into a quick part and a slow one. Listing reads the
 * records from the state directory and packs them with the store and, if wanted, the backfill
 * settings; the caller may then run the backfill, which changes the records in place, before
 * writing them as JSON. Writing first would give the records without the jobs fetched later.
 */
#include "interface/inspect/list_inspections.h"

#include <optional>
#include <utility>

#include "interface/inspect/backfill_jobs.h"
#include "runtime/config/project_file_once.h"
#include "runtime/config/state_layout.h"

namespace vesk::interface::inspect {

namespace fs = std::filesystem;

std::expected<InspectionListing, runtime::inspect::InspectError> list_inspections(
    const ListInspectionsRequest& request) {
  // One object serves both the state directory and the default time-out, so both come from the
  // same reading of the file.
  runtime::config::ProjectFileOnce project_file;
  const fs::path state_dir = request.vesk_dir ? *request.vesk_dir : project_file.vesk_dir();
  runtime::inspect::InspectionStore store(state_dir / runtime::config::inspections_dir);
  auto records = request.changed_only ? store.list_changed(request.asset_name, request.limit)
                                      : store.list(request.asset_name, request.limit);
  if (!records) return std::unexpected(std::move(records.error()));
  // The store is moved only now, after its last use here; the backfill needs it later to rewrite
  // record files.
  InspectionListing listing{std::move(store), std::move(*records), std::nullopt};
  if (request.target_dir) {
    // Path and name are copied, so the listing can outlive the request.
    listing.backfill = Backfill{.target_dir = *request.target_dir,
                                .asset_name = request.asset_name,
                                .default_timeout = project_file.default_timeout()};
  }
  return listing;
}

void backfill_listing(InspectionListing& listing, const std::stop_token& interrupted) {
  if (!listing.backfill) return;
  const Backfill& backfill = *listing.backfill;
  backfill_jobs(listing.store, listing.records, backfill.target_dir, backfill.asset_name,
                backfill.default_timeout.as_nanoseconds(), interrupted);
}

std::expected<std::string, platform::json::Error> write_listing(const InspectionListing& listing) {
  return runtime::inspect::write_inspection_list(listing.records);
}

}  // namespace vesk::interface::inspect
