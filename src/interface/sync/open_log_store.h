#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "runtime/log/log_error.h"
#include "runtime/log/log_store.h"

namespace vesk::interface::sync {

// The log store of a sync command: none unless both the database path and the stage-output
// directory are given, else the store that LogStore::open gives for them, or its error.
std::expected<std::optional<runtime::log::LogStore>, runtime::log::LogError> open_log_store(
    const std::optional<std::filesystem::path>& db_path,
    const std::optional<std::filesystem::path>& logs_dir);

}  // namespace vesk::interface::sync
