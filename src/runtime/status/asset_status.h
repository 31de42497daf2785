#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "runtime/log/log_store.h"
#include "runtime/status/status_error.h"
#include "runtime/status/status_result.h"
#include "runtime/storage/local/local_cache.h"
#include "runtime/storage/local/local_suspended_store.h"

// The status command: what the local state knows of each selected compiled asset. It only reads:
// no warehouse, no child process, no runtime; all on the calling thread.
namespace vesk::runtime::status {

// One record per asset that `selectors` less `excludes` choose in `target_dir` (none of either:
// every compiled asset file, "graph.json" still required), in name order.
// - evaluation: the file "{asset}.json" in `cache_dir`.
// - lastSync: from the log database at `db_path` (stage output below `logs_dir`), opened once for
//   the call, and only when something stands at `db_path`: the database is never created here,
//   though an existing one gets the log tables it lacks.
// - suspended: the file "{asset}.json" in `suspended_dir`; without one, never read.
// A missing directory or file only leaves its field out.
// Failures, the first in name order ending the call with no partial answer: the names cannot be
// resolved (Compile; nothing else read), a file at `db_path` that does not open as a log database
// or a query that fails (Log), a cache or suspension file that cannot be read or parsed
// (Storage).
std::expected<StatusResult, StatusError> asset_status(
    const std::filesystem::path& target_dir, std::span<const std::string> selectors,
    std::span<const std::string> excludes, const std::filesystem::path& cache_dir,
    const std::filesystem::path& db_path, const std::filesystem::path& logs_dir,
    const std::optional<std::filesystem::path>& suspended_dir);

// The record of one asset from the three stores; a store left out (no log store, no suspended
// store) leaves its field out. An empty sync history is no lastSync. Failures as above.
std::expected<AssetStatus, StatusError> collect_asset_status(
    std::string asset, const storage::local::LocalCache& cache, log::LogStore* log_store,
    const storage::local::LocalSuspendedStore* suspended_store);

}  // namespace vesk::runtime::status
