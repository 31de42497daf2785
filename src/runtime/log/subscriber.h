#pragma once

#include <mutex>
#include <string_view>

#include "platform/log/filter.h"

// The process-wide log output of the module: installed at most once per process, by the first of
// the host's set_log_level and init_log, and never changed afterwards.
namespace vesk::runtime::log::subscriber {

// The once-guard shared by every installation request. The first request installs; concurrent
// first requests wait until it has finished; every later request does nothing.
extern std::once_flag install_once;

// Builds the output with `filter` (colours unless NO_COLOR is set to a non-empty value now) and
// makes it the process's log output. When an output is already installed this does nothing and
// reports nothing.
void init_with_filter(platform::log::Filter filter);

// set_log_level: the first request installs the output with `directives`, parsed leniently; each
// directive that does not parse is skipped with a one-line notice on standard error. Later
// requests do nothing, the notices included.
void init_from_directives(std::string_view directives);

// init_log: the first request installs the output with the directives of VESK_LOG_LEVEL, parsed
// strictly; when the variable is unset, not valid UTF-8 or does not parse as a whole, the filter
// is "warn". Later requests do nothing.
void init_from_env();

}  // namespace vesk::runtime::log::subscriber
