/*
 * Checks the traceparent text built for a sync command: the execution id without its dashes
 * becomes the trace part, followed by a new 16-digit span id for each call.
 */
#include "runtime/sync/command/traceparent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "platform/id/generate_uuid.h"
#include "support/frozen_clock.h"

namespace vesk::runtime::sync::command {
namespace {

using namespace std::chrono_literals;
using platform::time::SysTime;
using test_support::FrozenClock;

TEST(BuildTraceparent, CarriesTheExecutionIdAsTraceAndAFreshSpan) {
  const std::string id = platform::id::generate_uuid();
  std::string trace_id = id;
  std::erase(trace_id, '-');
  const std::string first = build_traceparent(id);
  const std::string second = build_traceparent(id);
  // The captured group isolates the span id, the one part that may differ between the two values.
  // The matches point into first and second, so both strings must outlive them.
  const std::regex layout("00-" + trace_id + "-([0-9a-f]{16})-01");
  std::smatch first_match;
  std::smatch second_match;
  ASSERT_TRUE(std::regex_match(first, first_match, layout)) << first;
  ASSERT_TRUE(std::regex_match(second, second_match, layout)) << second;
  EXPECT_NE(first_match[1], second_match[1]);
  // Trace Context treats an all-zero span id as invalid.
  EXPECT_NE(first_match[1], "0000000000000000");
}

TEST(BuildTraceparent, UsesTextWithoutDashesUnchanged) {
  // No padding or length check is applied, so abc stays three characters long.
  const std::string value = build_traceparent("abc");
  EXPECT_TRUE(std::regex_match(value, std::regex("00-abc-[0-9a-f]{16}-01"))) << value;
}

TEST(GenerateSpanId, DiffersUnderAClockThatDoesNotMove) {
  // With the time held still, an id derived from the clock alone would repeat, so the difference
  // has to come from another source.
  FrozenClock frozen(SysTime{} + 1'700'000'000s);
  const std::uint64_t first = generate_span_id(frozen);
  const std::uint64_t second = generate_span_id(frozen);
  EXPECT_NE(first, second);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
}

}  // namespace
}  // namespace vesk::runtime::sync::command
