/*
 * Hands the opening of a resolved connection to the connection itself and returns its result or
 * error unchanged.
 */
#include "runtime/sync/connector.h"

namespace vesk::runtime::sync {

std::expected<std::unique_ptr<warehouse::Connection>, warehouse::ConnectionError> connect_resolved(
    const warehouse::ResolvedConnection& connection, std::chrono::nanoseconds default_timeout) {
  return connection.connect(default_timeout);
}

}  // namespace vesk::runtime::sync
