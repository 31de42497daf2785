#include "runtime/log_export/export_connection.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/compile/load.h"
#include "runtime/kind/connection/resolve_connection.h"
#include "runtime/kind/vesk_kind.h"

namespace vesk::runtime::log_export {

std::expected<std::unique_ptr<kind::connection::Connection>, ExportError> resolve_export_connection(
    const std::filesystem::path& resources_dir, const std::string& connection_name,
    std::chrono::nanoseconds default_timeout) {
  auto resources = compile::load_resources(resources_dir);
  if (!resources)
    return std::unexpected(ExportError{ExportError::Io{resources.error().to_string()}});
  kind::connection::ConnectionTable connections;
  for (kind::VeskKind& resource : *resources) {
    if (auto* connection = std::get_if<kind::VeskKind::Connection>(&resource.variant)) {
      connections.insert_or_assign(connection->metadata.name, std::move(connection->spec));
    }
  }
  // The export's connection stands apart from the assets: it gets no identity's environment.
  auto resolved = kind::connection::resolve_connection_by_name(connection_name, connections, {});
  if (!resolved) return std::unexpected(ExportError{ExportError::Io{resolved.error().to_string()}});
  auto connection = resolved->connect(default_timeout);
  if (!connection) {
    return std::unexpected(ExportError{ExportError::Connection{std::move(connection.error())}});
  }
  return std::move(*connection);
}

}  // namespace vesk::runtime::log_export
