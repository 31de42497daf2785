#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>

#include "platform/json/json_error.h"

namespace vesk::runtime::log_export {

// The outcome of exporting one table: the rows sent, 0 when there was nothing new, -1 when the
// table's export failed.
struct ExportResult {
  std::string table;
  std::int64_t rows_exported = 0;

  friend bool operator==(const ExportResult&, const ExportResult&) = default;
};

// What an export of one table would send now.
struct DryRunResult {
  std::string table;
  std::int64_t count = 0;                  // rows above the watermark
  std::optional<std::int64_t> file_count;  // "sync_logs" only: of those, rows naming an output file

  friend bool operator==(const DryRunResult&, const DryRunResult&) = default;
};

// {"table", "rows_exported"} in this order.
nlohmann::ordered_json to_json(const ExportResult& result);
// {"table", "count"}, then "file_count" only when present.
nlohmann::ordered_json to_json(const DryRunResult& result);

// The records as one compact JSON array, members in the orders above.
std::expected<std::string, platform::json::Error> write_compact(
    std::span<const ExportResult> results);
std::expected<std::string, platform::json::Error> write_compact(
    std::span<const DryRunResult> results);

}  // namespace vesk::runtime::log_export
