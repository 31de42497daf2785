/*
 * Derives the counting key and the limit from what a connection reports; the overload for a
 * compiled connection opens it first and delegates to the other.
 */
#include "runtime/warehouse/concurrency_limit.h"

#include <algorithm>
#include <string>

namespace vesk::runtime::warehouse {

ConcurrencyLimit concurrency_limit(const Connection& connection, std::string_view name) {
  const std::optional<std::string> shared = connection.concurrency_key();
  std::optional<std::size_t> limit = connection.max_concurrency();
  if (limit) limit = std::max<std::size_t>(*limit, 1);
  // The prefixes keep a connection named "a" ("name:a") apart from a shared key "a" ("key:a").
  return {.key = shared ? "key:" + *shared : "name:" + std::string(name), .limit = limit};
}

ConcurrencyLimit concurrency_limit(const ResolvedConnection& connection,
                                   std::chrono::nanoseconds default_timeout) {
  auto opened = connection.connect(default_timeout);
  if (!opened) return {.key = "name:" + connection.name(), .limit = std::nullopt};
  // The opened connection is destroyed on return, after the result has been built with strings of
  // its own.
  return concurrency_limit(**opened, connection.name());
}

}  // namespace vesk::runtime::warehouse
