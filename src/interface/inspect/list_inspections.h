#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json_error.h"
#include "platform/task/runtime.h"
#include "platform/task/task_error.h"
#include "runtime/inspect/inspect_error.h"
#include "runtime/inspect/inspection_store.h"
#include "runtime/inspect/sync_inspection.h"

namespace vesk::interface::inspect {

struct ListInspectionsRequest {
  std::string asset_name;
  std::uint64_t limit = 5;
  bool changed_only = false;  // only the records whose file is marked as changed
  // The state directory; absent: the one "vesk.yaml" of the current directory names.
  std::optional<std::filesystem::path> vesk_dir;
};

// The records of one asset as listed, with the store they came from.
struct InspectionListing {
  runtime::inspect::InspectionStore store;
  std::vector<runtime::inspect::SyncInspection> records;
};

// The asset's most recent records, newest first, at most `limit` (only changed ones with
// `changed_only`), from "inspections" in the state directory. The project file is read only
// when `vesk_dir` is absent. Failures are the store's (an invalid asset name, a file that cannot
// be read or parsed among those within the limit); an asset without records has none.
std::expected<InspectionListing, runtime::inspect::InspectError> list_inspections(
    const ListInspectionsRequest& request);

// Fills the jobs of the listed records from the warehouse (backfill_jobs), blocking the calling
// thread on `runtime` until it ends. The default time-out comes from "vesk.yaml" of the current
// directory, read here. Never fails but for a panic of the work.
std::expected<void, platform::task::JoinError> backfill_listing(
    platform::task::Runtime& task_runtime, InspectionListing& listing,
    const std::filesystem::path& target_dir, std::string_view asset_name);

// The listed records as one compact JSON array, each with its members in the record's order.
std::expected<std::string, platform::json::Error> write_listing(const InspectionListing& listing);

}  // namespace vesk::interface::inspect
