/*
 * Checks how a comma-separated list of directives decides which events are shown. A directive is a
 * bare level or target=level, and the tests feed the text to a parser and then ask the resulting
 * filter about a level and a target. parse_filter gives up on the first bad directive, while
 * parse_filter_lenient drops bad ones, reports them in skipped and still returns a usable filter.
 * Where no directive applies, warn is the threshold.
 */
#include "platform/log/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::platform::log {
namespace {

// The longest target that is a prefix of the event's target decides, and the bare level serves the
// rest. With "vesk_core::runtime::serve=trace,vesk_core=error", a trace event of serve is shown
// although the shorter directive comes later; a warn event of sync matches only vesk_core=error
// and is hidden.
TEST(Filter, PicksTheLongestMatchingTarget) {
  struct Row {
    const char* name;
    const char* directives;
    const char* target;
    Level level;
    bool shown;
  };
  // Between equal targets, or two bare levels, the later one counts: "trace,error" hides info.
  // Matching is by characters and not by module parts, so "vesk_core::run" covers
  // "vesk_core::runtime", but "runtime" does not, since it isn't at the start.
  const Row rows[] = {
      {"default_hides_info", "", "vesk_core::runtime::serve", Level::info, false},
      {"default_shows_warn", "", "vesk_core::runtime::serve", Level::warn, true},
      {"bare_level", "info", "vesk_core::runtime::export", Level::info, true},
      {"bare_level_hides_debug", "info", "vesk_core::runtime::export", Level::debug, false},
      {"target_raises_its_module", "info,vesk_core::runtime::serve=debug",
       "vesk_core::runtime::serve::controller", Level::debug, true},
      {"target_leaves_others", "info,vesk_core::runtime::serve=debug", "vesk_core::runtime::export",
       Level::debug, false},
      {"target_lowers_its_module", "debug,vesk_core::runtime::serve=error",
       "vesk_core::runtime::serve", Level::warn, false},
      {"longest_wins_whatever_the_order", "vesk_core::runtime::serve=trace,vesk_core=error",
       "vesk_core::runtime::serve", Level::trace, true},
      {"shorter_applies_outside", "vesk_core::runtime::serve=trace,vesk_core=error",
       "vesk_core::runtime::sync", Level::warn, false},
      {"target_alone_keeps_warn_elsewhere", "vesk_core::runtime::serve=debug",
       "vesk_core::runtime::export", Level::warn, true},
      {"target_alone_hides_info_elsewhere", "vesk_core::runtime::serve=debug",
       "vesk_core::runtime::export", Level::info, false},
      {"later_of_equal_targets_wins", "vesk_core=trace,vesk_core=error", "vesk_core::x",
       Level::warn, false},
      {"later_bare_level_wins", "trace,error", "vesk_core", Level::info, false},
      {"off", "off", "vesk_core", Level::error, false},
      {"off_for_one_target", "trace,vesk_core::runtime::serve=off", "vesk_core::runtime::serve",
       Level::error, false},
      {"plain_text_prefix", "vesk_core::run=debug", "vesk_core::runtime", Level::debug, true},
      {"prefix_must_start_the_target", "runtime=debug", "vesk_core::runtime", Level::debug, false},
      {"level_names_ignore_case", "WARN,vesk_core=Debug", "vesk_core", Level::debug, true},
      {"blanks_and_empty_directives", " info , ,", "vesk_core", Level::info, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto filter = parse_filter(row.directives);
    ASSERT_TRUE(filter) << filter.error().to_string();
    EXPECT_EQ(filter->enabled(row.level, row.target), row.shown);
  }
}

TEST(Filter, StrictParsingRefusesTheWholeText) {
  struct Row {
    const char* name;
    const char* directives;
    const char* error;
  };
  // The message quotes the whole directive and then the part at fault. In "bogus,info,worse" both
  // ends are bad, and the first is the one reported.
  const Row rows[] = {
      {"unknown_level", "info,loud", "invalid log filter directive 'loud': unknown level 'loud'"},
      {"unknown_target_level", "vesk_core=verbose",
       "invalid log filter directive 'vesk_core=verbose': unknown level 'verbose'"},
      {"missing_level",
       "vesk_core=", "invalid log filter directive 'vesk_core=': unknown level ''"},
      {"missing_target", "=debug",
       "invalid log filter directive '=debug': missing target before '='"},
      {"span_filter", "vesk_core[serve]=debug",
       "invalid log filter directive 'vesk_core[serve]=debug': invalid target 'vesk_core[serve]'"},
      {"first_bad_one_reported", "bogus,info,worse",
       "invalid log filter directive 'bogus': unknown level 'bogus'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto filter = parse_filter(row.directives);
    ASSERT_FALSE(filter);
    EXPECT_EQ(filter.error().to_string(), row.error);
  }
}

TEST(Filter, LenientParsingSkipsBadDirectivesAndKeepsTheRest) {
  // This splits into four directives. "loud" and "=info" are skipped in the order they stand, and
  // the blanks around the second directive are trimmed.
  auto parsed = parse_filter_lenient("loud, vesk_core::runtime=debug ,=info,error");
  std::vector<std::string> skipped;
  for (const auto& error : parsed.skipped) skipped.push_back(error.to_string());
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "invalid log filter directive 'loud': unknown level 'loud'",
                         "invalid log filter directive '=info': missing target before '='"}));
  EXPECT_TRUE(parsed.filter.enabled(Level::debug, "vesk_core::runtime::export"));
  // The default would show this warn, so hiding it proves that the bare "error" after the bad
  // directives took effect.
  EXPECT_FALSE(parsed.filter.enabled(Level::warn, "vesk_core::interface"));
  EXPECT_TRUE(parsed.filter.enabled(Level::error, "vesk_core::interface"));
}

TEST(Filter, NothingValidMeansWarn) {
  // With its one directive skipped, the filter acts like that of an empty text: info is hidden and
  // warn is shown.
  auto parsed = parse_filter_lenient("loud");
  EXPECT_FALSE(parsed.filter.enabled(Level::info, "vesk_core"));
  EXPECT_TRUE(parsed.filter.enabled(Level::warn, "vesk_core"));
}

}  // namespace
}  // namespace vesk::platform::log
