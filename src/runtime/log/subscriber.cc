/*
 * Picks a log filter, from the caller's directives or from the environment, and hands it to the
 * platform logger together with the colour choice. The two init_from functions share one
 * once-flag, so whichever runs first settles the filter for both; init_with_filter goes to the
 * logger without touching that flag.
 */
#include "runtime/log/subscriber.h"

#include <cstdlib>
#include <string>

#include "platform/log/logger.h"
#include "platform/text/lossy_utf8.h"

namespace vesk::runtime::log::subscriber {
namespace {

namespace plog = platform::log;

bool colour_wanted() {
  const char* no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

plog::Filter filter_from_env() {
  const char* value = std::getenv("VESK_LOG_LEVEL");
  if (value == nullptr || !platform::text::is_valid_utf8(value)) return plog::Filter();
  auto filter = plog::parse_filter(value);
  if (!filter) return plog::Filter();
  return std::move(*filter);
}

}  // namespace

std::once_flag install_once;

void init_with_filter(plog::Filter filter) { plog::install(std::move(filter), colour_wanted()); }

void init_from_directives(std::string_view directives) {
  std::call_once(install_once, [directives] {
    auto parsed = plog::parse_filter_lenient(directives);
    // The new output is not installed yet, so the notices go directly to standard error.
    for (const plog::FilterError& skipped : parsed.skipped) {
      plog::write_stderr_line("ignoring " + skipped.to_string());
    }
    init_with_filter(std::move(parsed.filter));
  });
}

void init_from_env() {
  std::call_once(install_once, [] { init_with_filter(filter_from_env()); });
}

}  // namespace vesk::runtime::log::subscriber
