#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/log/level.h"

namespace vesk::platform::log {

// One filter directive: events whose target starts with `target` are held to `level`. An empty
// target is a bare level and applies to every event.
struct Directive {
  std::string target;
  LevelFilter level;
};

// Decides which events are written. The level for an event is that of the directive with the
// longest target that is a prefix of the event's target (a plain text prefix, so "vesk_core::run"
// also covers "vesk_core::runtime"); of two directives with the same target the later one wins.
// Events that no directive covers are held to "warn", so "vesk_core::runtime::serve=debug" on its
// own still shows warnings and errors from everywhere else, and an empty directive list behaves
// like "warn".
class Filter {
 public:
  Filter();  // "warn"
  explicit Filter(std::vector<Directive> directives);

  bool enabled(Level level, std::string_view target) const;
  LevelFilter level_for(std::string_view target) const;

 private:
  std::vector<Directive> directives_;  // longest target first; the later of equal targets first
  // The most verbose level any target can get: events below it are refused without a lookup.
  LevelFilter most_verbose_;
};

// A directive that does not parse.
struct FilterError {
  struct UnknownLevel {
    std::string directive;
    std::string level;
  };
  struct MissingTarget {
    std::string directive;
  };
  struct InvalidTarget {
    std::string directive;
    std::string target;
  };
  std::variant<UnknownLevel, MissingTarget, InvalidTarget> variant;

  // "invalid log filter directive '{}': unknown level '{}'",
  // "invalid log filter directive '{}': missing target before '='",
  // "invalid log filter directive '{}': invalid target '{}'"
  std::string to_string() const;
};

// Directives are separated by ","; each is a level name ("trace", "debug", "info", "warn",
// "error", "off") or a target, "=" and a level name. A target is made of letters, digits, '_' and
// ':'. Blanks around a directive and empty directives are ignored.
//
// Strict: the whole text is refused at the first directive that does not parse.
std::expected<Filter, FilterError> parse_filter(std::string_view text);

// Lenient: directives that do not parse are skipped and reported; the others apply.
struct LenientFilter {
  Filter filter;
  std::vector<FilterError> skipped;  // in the order they were written
};
LenientFilter parse_filter_lenient(std::string_view text);

}  // namespace vesk::platform::log
