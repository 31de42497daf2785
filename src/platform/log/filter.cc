/*
 * Parses filter text into directives and decides from them whether an event is written. Both
 * public parsers cut the text with for_each_directive and pass each piece to parse_directive; they
 * differ in whether an error discards the result or is collected beside it. The Filter constructor
 * does the sorting once, which lets level_for stop at its first prefix match. It also works out
 * the most verbose level in effect, which enabled tests before it searches the list.
 */
#include "platform/log/filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <utility>

namespace vesk::platform::log {
namespace {

constexpr LevelFilter default_level = LevelFilter::warn;

// Text made only of blanks gives an empty view, which callers treat as "nothing written".
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

bool is_target_char(char c) {
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold for bytes above 127.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == ':';
}

std::expected<Directive, FilterError> parse_directive(std::string_view directive) {
  // The first '=' splits the directive, so "a=b=debug" has the target "a" and fails on the unknown
  // level "b=debug".
  const std::size_t equals = directive.find('=');
  if (equals == std::string_view::npos) {
    auto level = parse_level_filter(directive);
    if (!level) {
      // Without '=' the whole directive is read as a level, so a lone target such as "vesk_core"
      // is reported as an unknown level.
      return std::unexpected(
          FilterError{FilterError::UnknownLevel{std::string(directive), std::string(directive)}});
    }
    return Directive{"", *level};
  }
  const std::string_view target = trim(directive.substr(0, equals));
  const std::string_view level_text = trim(directive.substr(equals + 1));
  // This has to be tested before the characters are: all_of is true for an empty range, and
  // "=info" would otherwise pass as a bare level.
  if (target.empty()) {
    return std::unexpected(FilterError{FilterError::MissingTarget{std::string(directive)}});
  }
  if (!std::all_of(target.begin(), target.end(), is_target_char)) {
    return std::unexpected(
        FilterError{FilterError::InvalidTarget{std::string(directive), std::string(target)}});
  }
  auto level = parse_level_filter(level_text);
  if (!level) {
    return std::unexpected(
        FilterError{FilterError::UnknownLevel{std::string(directive), std::string(level_text)}});
  }
  return Directive{std::string(target), *level};
}

// Calls `on_directive` with each non-empty, trimmed directive of `text`, in order.
template <typename F>
void for_each_directive(std::string_view text, F&& on_directive) {
  while (true) {
    const std::size_t comma = text.find(',');
    // On the last piece comma is npos, and substr then takes all that is left. For "info,,a=debug"
    // the callback sees "info" and "a=debug".
    const std::string_view directive = trim(text.substr(0, comma));
    if (!directive.empty()) on_directive(directive);
    if (comma == std::string_view::npos) return;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

Filter::Filter() : Filter(std::vector<Directive>{}) {}

Filter::Filter(std::vector<Directive> directives) {
  directives_.reserve(directives.size() + 1);
  // The default goes in first so that it ends up last once the list is reversed and sorted. A bare
  // "info" then stands before it and wins, and with no bare level the default catches every
  // target.
  directives_.push_back(Directive{"", default_level});
  for (Directive& directive : directives) directives_.push_back(std::move(directive));
  // Later directives first, then a stable sort by target length: the first prefix match is the
  // longest, and of equal targets the one written last.
  std::reverse(directives_.begin(), directives_.end());
  std::stable_sort(directives_.begin(), directives_.end(),
                   [](const auto& a, const auto& b) { return a.target.size() > b.target.size(); });
  // Starts from the strictest value; a lower enum value is more verbose, so min moves towards
  // trace.
  most_verbose_ = LevelFilter::off;
  for (const Directive& directive : directives_) {
    // A directive hidden behind an equal target written later never applies.
    if (level_for(directive.target) == directive.level) {
      most_verbose_ = std::min(most_verbose_, directive.level);
    }
  }
}

LevelFilter Filter::level_for(std::string_view target) const {
  for (const Directive& directive : directives_) {
    if (target.starts_with(directive.target)) return directive.level;
  }
  return default_level;  // not reached: the empty target matches everything
}

bool Filter::enabled(Level level, std::string_view target) const {
  // With "info,net=debug" a trace event is refused here at once. A debug event from "db" gets past
  // this line, but is then refused by the info level found for it.
  if (!passes(level, most_verbose_)) return false;
  return passes(level, level_for(target));
}

std::string FilterError::to_string() const {
  struct Visitor {
    std::string operator()(const UnknownLevel& e) const {
      return fmt::format("invalid log filter directive '{}': unknown level '{}'", e.directive,
                         e.level);
    }
    std::string operator()(const MissingTarget& e) const {
      return fmt::format("invalid log filter directive '{}': missing target before '='",
                         e.directive);
    }
    std::string operator()(const InvalidTarget& e) const {
      return fmt::format("invalid log filter directive '{}': invalid target '{}'", e.directive,
                         e.target);
    }
  };
  return std::visit(Visitor{}, variant);
}

std::expected<Filter, FilterError> parse_filter(std::string_view text) {
  std::vector<Directive> directives;
  std::optional<FilterError> error;
  for_each_directive(text, [&](std::string_view directive) {
    // for_each_directive cannot be stopped early, so the directives after the first error are
    // passed over here and that error is the one returned.
    if (error) return;
    auto parsed = parse_directive(directive);
    if (parsed) {
      directives.push_back(std::move(*parsed));
    } else {
      error = std::move(parsed.error());
    }
  });
  if (error) return std::unexpected(std::move(*error));
  return Filter(std::move(directives));
}

LenientFilter parse_filter_lenient(std::string_view text) {
  std::vector<Directive> directives;
  std::vector<FilterError> skipped;
  for_each_directive(text, [&](std::string_view directive) {
    auto parsed = parse_directive(directive);
    if (parsed) {
      directives.push_back(std::move(*parsed));
    } else {
      skipped.push_back(std::move(parsed.error()));
    }
  });
  // If every directive was skipped, the list is empty and the filter holds events to the default
  // level.
  return LenientFilter{Filter(std::move(directives)), std::move(skipped)};
}

}  // namespace vesk::platform::log
