/*
 * Covers the two halves of pacing exports: mark_exported writes the clock's time to
 * `_last_export_time`, and should_export compares that time with the configured interval. Both
 * take the clock as an argument, so a frozen one makes the boundary cases exact. One test gives
 * the reader hand-written markers, the other runs writer and reader on the same directory.
 */
#include "runtime/log_export/export_marker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/dir_entries.h"
#include "support/frozen_clock.h"
#include "support/temp_dir.h"

namespace vesk::runtime::log_export {
namespace {

using namespace std::chrono_literals;
using test_support::FrozenClock;
using test_support::TempDir;

config::ExportConfig every(const char* interval) {
  return config::ExportConfig{.connection = "warehouse",
                              .dataset = "logs",
                              .format = config::ExportFormat::jsonl,
                              .interval = *duration::Duration::parse(interval),
                              .timeout = std::nullopt};
}

// 1700000000.25 seconds since the Unix epoch, the number that the marker texts below are measured
// against.
const platform::time::SysTime noon{1'700'000'000'250'000'000ns};

TEST(ShouldExport, DueWhenTheMarkerIsMissingUnreadableOrOldEnough) {
  struct Row {
    const char* name;
    const char* marker;  // nullptr: no marker
    const char* interval;
    bool due;
  };
  // Age is now minus the marker. 1700000000.25 - 1699999999.75 is 0.5 s, which meets 500ms, so
  // equality counts as due; 1699999999.76 gives 0.49 s and does not. Text that yields no finite
  // number is due, like a missing marker.
  const Row rows[] = {
      {"no_marker", nullptr, "30m", true},
      {"not_a_number", "yesterday", "30m", true},
      {"empty", "", "30m", true},
      {"not_finite", "nan", "30m", true},
      {"just_written", "1700000000.25", "30m", false},
      {"white_space_around", " 1700000000.25\n", "30m", false},
      {"interval_reached_exactly", "1699999999.75", "500ms", true},
      {"fraction_short_of_interval", "1699999999.76", "500ms", false},
      {"long_ago", "1699998000", "30m", true},
  };
  FrozenClock clock(noon);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    if (row.marker != nullptr) dir.write("_last_export_time", row.marker);
    EXPECT_EQ(should_export(dir.path(), every(row.interval), clock), row.due);
  }
}

TEST(MarkExported, WritesNowAsTheShortestDecimalAndHoldsTheNextExportBack) {
  TempDir dir;
  const auto watermarks = dir.path() / "state" / "watermarks";
  FrozenClock clock(noon);
  ASSERT_TRUE(mark_exported(watermarks, clock));
  EXPECT_EQ(test_support::read_file(watermarks / "_last_export_time"), "1700000000.25");
  EXPECT_FALSE(should_export(watermarks, every("1s"), clock));
  clock.advance(1s);
  EXPECT_TRUE(should_export(watermarks, every("1s"), clock));
  // The marker is the sole entry, so writing it leaves no temporary file behind.
  EXPECT_EQ(test_support::dir_entries(watermarks), std::vector<std::string>{"_last_export_time"});
}

}  // namespace
}  // namespace vesk::runtime::log_export
