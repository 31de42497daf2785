#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::runtime::sync {

// Writes the inspection record of one finished sync into "inspections" under `state_dir`
// (inspect::InspectionStore): layout version 2, the execution id, the asset, `finished_at`
// (RFC 3339), no jobs, and one comparison only when both counts are present: type "{label} row
// count" (or "row count" without an object type label), named `table`, "before" and "after" the
// counts as they came. Without a state directory nothing happens. A failed write is only logged:
// warning "inspection: failed to write inspection file" with the error.
void write_inspection(const std::optional<std::filesystem::path>& state_dir,
                      std::string_view asset_name, std::string_view execution_id,
                      std::string_view finished_at, const std::optional<std::string>& object_type,
                      std::string_view table, const std::optional<nlohmann::json>& before,
                      const std::optional<nlohmann::json>& after);

}  // namespace vesk::runtime::sync
