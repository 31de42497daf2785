#pragma once

#include <string_view>

// The places of a state directory (VeskDir), each relative to it, which every reader and writer
// of that directory goes by. Files and directories of earlier runs are found there again, so a
// name never changes. A bucket backend names its own objects (remote::RemoteObjectStore).
namespace vesk::runtime::config {

// The evaluation cache (unless a call names another directory) and serve's condition cache.
inline constexpr std::string_view evaluation_cache_dir = "cache/evaluate";
// The sync locks of the "local" backend, one file per lock.
inline constexpr std::string_view sync_locks_dir = "locks";
// The suspensions of the "local" backend, one file per asset; halt and resume work here whatever
// the backend.
inline constexpr std::string_view suspensions_dir = "suspended";
// The readiness of the "local" backend, one file per asset.
inline constexpr std::string_view readiness_dir = "readiness";
// The log database.
inline constexpr std::string_view log_database_file = "logs.db";
// The output files of sync stages that the log database's rows name.
inline constexpr std::string_view stage_logs_dir = "logs";
// The export's watermarks, one per table, and the marker of the last opportunistic export.
inline constexpr std::string_view watermarks_dir = "watermarks";
// The sync inspection records, one subdirectory per asset.
inline constexpr std::string_view inspections_dir = "inspections";
// The backend settings a new workspace is given.
inline constexpr std::string_view backend_config_file = "config.yaml";

}  // namespace vesk::runtime::config
