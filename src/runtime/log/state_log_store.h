#pragma once

#include <expected>
#include <filesystem>

#include "runtime/config/state_layout.h"
#include "runtime/log/log_error.h"
#include "runtime/log/log_store.h"

namespace vesk::runtime::log {

// The paths of a state directory (config/state_layout.h) that the log store and the export use.
inline std::filesystem::path log_database_path(const std::filesystem::path& state_dir) {
  return state_dir / config::log_database_file;
}
inline std::filesystem::path stage_output_dir(const std::filesystem::path& state_dir) {
  return state_dir / config::stage_logs_dir;
}
inline std::filesystem::path watermark_dir(const std::filesystem::path& state_dir) {
  return state_dir / config::watermarks_dir;
}

// Opens the log store of the state directory `state_dir` ("logs.db", with "logs" for the stage
// output files), creating the database when it is missing. Every opener that may create a state
// directory's log database goes through here: serve, the lock-wait rows, the export commands and
// the workspace's set-up. The status command alone opens LogStore::open itself, and only on a
// database that is already there (it takes any path it is given and never creates one).
//
// A new database numbers its rows from 1 again, while the export's watermarks still hold the row
// ids of the old one: rows up to the old watermark would never be sent. So when this call is the
// one that creates "logs.db" (an exclusive create decides; of several openers at once exactly one
// creates it), it first removes every watermark of "watermarks": each entry directly in it whose
// name ends in ".json" after a non-empty stem (lower case exactly), removed as a file. Other
// entries, the marker of the last opportunistic export among them, stay.
//
// Failure: Io when the watermarks cannot be listed or one cannot be removed (a directory named
// like one, for instance): the database this call created is removed again (while it is still
// the empty file it made), so that the next opener creates it and retries the reset; the
// watermarks removed before stay removed. Otherwise as LogStore::open (Sqlite when the state
// directory does not exist).
std::expected<LogStore, LogError> open_state_log_store(const std::filesystem::path& state_dir);

}  // namespace vesk::runtime::log
