#pragma once

#include <string_view>

namespace vesk::interface::log {

// The process's log output (runtime::log::subscriber), installed by the first of the two calls;
// every later call of either does nothing. Neither can fail.

// Installs the output with the filter directives `level`; a directive that does not parse is
// skipped with a one-line notice on standard error.
void set_log_level(std::string_view level);

// Installs the output with the filter of VESK_LOG_LEVEL ("warn" when unset or unusable).
void init_log();

}  // namespace vesk::interface::log
