#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/warehouse/connection.h"
#include "runtime/warehouse/resolved_connection.h"

namespace vesk::runtime::warehouse {

// How many operations may use a connection at once, and what they are counted against: the one
// rule of every caller that schedules work on connections (evaluation, and serve's evaluations
// and syncs).
struct ConcurrencyLimit {
  // Connections with one key share one count. The connection's concurrency_key when it answers
  // one (a file-backed database: its file, whatever names the connection and however its path is
  // written), else its name; the two kinds never meet, so a name cannot share a count with a file.
  std::string key;
  // How many may run at once: what the connection reports in max_concurrency, a reported 0 taken
  // as 1 (it would never let anything run); nullopt: no limit.
  std::optional<std::size_t> limit;

  bool operator==(const ConcurrencyLimit&) const = default;
};

// The limit of `connection`, opened from the compiled connection named `name`.
ConcurrencyLimit concurrency_limit(const Connection& connection, std::string_view name);

// The limit of the compiled `connection`, which is opened with `default_timeout` to ask it and
// closed again (a dbt connection reads its profiles file; the others open nothing). A connection
// that cannot be opened has no limit, counted by its name.
ConcurrencyLimit concurrency_limit(const ResolvedConnection& connection,
                                   std::chrono::nanoseconds default_timeout);

}  // namespace vesk::runtime::warehouse
