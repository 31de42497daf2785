/*
 * Turns a connection name into an open warehouse connection. load_export_connection reads the
 * resource documents and hands them to resolve_export_connection, which gathers the Connection
 * resources by name, resolves the wanted one and connects. Failures to load or resolve are reduced
 * to Io text, while a failed connect keeps its typed error.
 */
#include "runtime/log_export/export_connection.h"

#include <utility>
#include <variant>

#include "runtime/compile/load.h"
#include "runtime/warehouse/resolve_connection.h"

namespace vesk::runtime::log_export {

std::expected<std::unique_ptr<warehouse::Connection>, ExportError> resolve_export_connection(
    std::span<const kind::VeskKind> resources, const std::string& connection_name,
    std::chrono::nanoseconds default_timeout) {
  warehouse::ConnectionTable connections;
  for (const kind::VeskKind& resource : resources) {
    if (const auto* connection = std::get_if<kind::VeskKind::Connection>(&resource.variant)) {
      // insert_or_assign lets a later duplicate win: of two connections named "wh", the second
      // one's spec stays in the table.
      connections.insert_or_assign(connection->metadata.name, connection->spec);
    }
  }
  // The export's connection stands apart from the assets: it gets no identity's environment.
  auto resolved = warehouse::resolve_connection_by_name(connection_name, connections, {});
  if (!resolved) {
    return std::unexpected(ExportError{ExportError::Io{resolved.error().to_string()}});
  }
  auto connection = resolved->connect(default_timeout);
  if (!connection) {
    return std::unexpected(ExportError{ExportError::Connection{std::move(connection.error())}});
  }
  return std::move(*connection);
}

std::expected<std::unique_ptr<warehouse::Connection>, ExportError> load_export_connection(
    const std::filesystem::path& resources_dir, const config::VeskConfig& config) {
  auto resources = compile::load_resources(resources_dir);
  if (!resources) {
    return std::unexpected(ExportError{ExportError::Io{resources.error().to_string()}});
  }
  // export_config is dereferenced without a test, so callers must pass a config that has an export
  // section.
  return resolve_export_connection(*resources, config.export_config->connection,
                                   config.default_timeout.as_nanoseconds());
}

}  // namespace vesk::runtime::log_export
