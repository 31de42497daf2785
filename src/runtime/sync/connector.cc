#include "runtime/sync/connector.h"

namespace vesk::runtime::sync {

std::expected<std::unique_ptr<kind::connection::Connection>, kind::connection::ConnectionError>
connect_resolved(const kind::connection::ResolvedConnection& connection,
                 std::chrono::nanoseconds default_timeout) {
  return connection.connect(default_timeout);
}

}  // namespace vesk::runtime::sync
