#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "platform/task/semaphore.h"

namespace vesk::runtime::warehouse::duckdb {

// The database file that a DuckDB path names, as one text for every way of naming it: the path
// made absolute against the current directory, symbolic links followed and "." and ".." resolved
// (from the first part that does not exist yet, the rest is taken as written). When the current
// directory cannot be read, the path as written.
std::string database_file_key(const std::string& path);

// Waits for the turn of the database file `key` (a database_file_key): this process runs at most
// one program at a time on one database file, whichever connection it serves, because a second
// program opening the file fails on the file's lock. The turn lasts as long as the permit lives.
// nullopt when `stop` is requested before the turn has come. Thread-safe.
std::optional<platform::task::Semaphore::Permit> enter_database_file(const std::string& key,
                                                                     std::stop_token stop);

}  // namespace vesk::runtime::warehouse::duckdb
