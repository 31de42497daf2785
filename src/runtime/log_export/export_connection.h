#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "runtime/config/vesk_config.h"
#include "runtime/kind/vesk_kind.h"
#include "runtime/log_export/export_error.h"
#include "runtime/warehouse/connection.h"

namespace vesk::runtime::log_export {

// The live connection of the export among `resources`, the resources of the project's resources
// directory as the loader reads them (the caller loads them, and reports a failure to load as Io
// with the loader's text): takes the Connection resource named `connection_name` (of several with
// that name, the last) and opens it with `default_timeout` standing in for a time limit it sets
// none of. An identity that the connection names contributes nothing. Failure: Io with the
// resolution's text when no Connection resource has the name; Connection when the connection
// does not open.
std::expected<std::unique_ptr<warehouse::Connection>, ExportError> resolve_export_connection(
    std::span<const kind::VeskKind> resources, const std::string& connection_name,
    std::chrono::nanoseconds default_timeout);

// The export's connection among the resources of `resources_dir`, as `config` names it and with
// its default time limit: resolve_export_connection over the resources as the loader reads them;
// resources that do not load are Io with the loader's text.
std::expected<std::unique_ptr<warehouse::Connection>, ExportError> load_export_connection(
    const std::filesystem::path& resources_dir, const config::VeskConfig& config);

}  // namespace vesk::runtime::log_export
