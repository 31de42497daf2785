#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "runtime/kind/connection/connection.h"
#include "runtime/log_export/export_error.h"

namespace vesk::runtime::log_export {

// The live connection of the export: loads every resource below `resources_dir`, takes the
// Connection resource named `connection_name` (of several with that name, the last in load
// order) and opens it with `default_timeout` standing in for a time limit it sets none of. An
// identity that the connection names contributes nothing. Failure: Io with the compilation
// error's text when the resources do not load or no Connection resource has the name;
// Connection when the connection does not open.
std::expected<std::unique_ptr<kind::connection::Connection>, ExportError> resolve_export_connection(
    const std::filesystem::path& resources_dir, const std::string& connection_name,
    std::chrono::nanoseconds default_timeout);

}  // namespace vesk::runtime::log_export
