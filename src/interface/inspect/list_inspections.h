#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "runtime/duration/duration.h"
#include "runtime/inspect/inspect_error.h"
#include "runtime/inspect/inspection_store.h"
#include "runtime/inspect/sync_inspection.h"

namespace vesk::interface::inspect {

struct ListInspectionsRequest {
  std::string asset_name;
  std::uint64_t limit = 5;
  bool changed_only = false;  // only the records whose file is marked as changed
  // The state directory; absent: the one "vesk.yaml" of the current directory names.
  std::optional<std::filesystem::path> vesk_dir{};
  // The compiled assets that the backfill of the records' jobs looks the asset up in; absent: no
  // backfill.
  std::optional<std::filesystem::path> target_dir{};
};

// What the backfill of a listing's jobs needs, taken when the records were listed.
struct Backfill {
  std::filesystem::path target_dir;
  std::string asset_name;
  // The project file's `defaultTimeout`, standing in for a compiled connection's absent time-out.
  runtime::duration::Duration default_timeout;
};

// The records of one asset as listed, with the store they came from.
struct InspectionListing {
  runtime::inspect::InspectionStore store;
  std::vector<runtime::inspect::SyncInspection> records;
  std::optional<Backfill> backfill;  // none without a target directory
};

// The asset's most recent records, newest first, at most `limit` (only changed ones with
// `changed_only`), from "inspections" in the state directory. "vesk.yaml" of the current
// directory is read at most once, and only when it is needed: for the state directory when
// `vesk_dir` is absent (a file that does not load gives the default one, with a warning), and,
// with a `target_dir`, once the records are listed, for the backfill's default time-out (the
// default, with a warning, when it does not load). Failures are the store's (an invalid asset
// name, a file that cannot be read or parsed among those within the limit); an asset without
// records has none.
std::expected<InspectionListing, runtime::inspect::InspectError> list_inspections(
    const ListInspectionsRequest& request);

// Fills the jobs of the listed records from the warehouse (backfill_jobs) when the listing has a
// backfill, blocking the calling thread until it ends; nothing without one. Never fails.
// `interrupted` as for backfill_jobs.
void backfill_listing(InspectionListing& listing, const std::stop_token& interrupted);

// The listed records as one compact JSON array, each with its members in the record's order.
std::expected<std::string, platform::json::Error> write_listing(const InspectionListing& listing);

}  // namespace vesk::interface::inspect
