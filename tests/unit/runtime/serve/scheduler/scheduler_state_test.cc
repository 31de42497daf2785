/*
 * Drives SchedulerState with a fake clock, so that due times can be checked exactly. Registering
 * sets an asset's due time to now plus its interval, reschedule sets it anew from the current
 * time, and earliest() gives the smallest pair of due time and name. Time moves only through
 * clock.advance, so the steps of a test depend on their order.
 */
#include "runtime/serve/scheduler/scheduler_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "platform/time/fake_monotonic_clock.h"
#include "runtime/duration/duration.h"

namespace vesk::runtime::serve::scheduler {
namespace {

using namespace std::chrono_literals;
using platform::time::FakeMonotonicClock;
using platform::time::MonoTime;

// The text must be a valid duration, as the parse result is dereferenced directly.
duration::Duration span(const char* text) { return *duration::Duration::parse(text); }

TEST(SchedulerState, EarliestFollowsRegistrationsAndReschedules) {
  FakeMonotonicClock clock;
  SchedulerState scheduler(clock);
  const MonoTime start = clock.now();
  EXPECT_FALSE(scheduler.earliest());

  scheduler.register_asset("hourly", span("1h"));
  scheduler.register_asset("minutely", span("1m"));
  EXPECT_EQ(scheduler.earliest(), std::pair(start + 1min, std::string("minutely")));

  clock.advance(1min);
  scheduler.reschedule("minutely");
  scheduler.reschedule("unknown");  // no timer, no change
  EXPECT_EQ(scheduler.next_due("minutely"), start + 2min);
  EXPECT_EQ(scheduler.size(), 2u);

  // Registering again replaces both the interval and the due time.
  scheduler.register_asset("hourly", span("30s"));
  // Now is start + 1min, so the new 30s interval gives start + 1min 30s in place of start + 1h.
  EXPECT_EQ(scheduler.earliest(), std::pair(start + 1min + 30s, std::string("hourly")));
  clock.advance(30s);
  scheduler.reschedule("hourly");
  EXPECT_EQ(scheduler.next_due("hourly"), start + 2min);
  // Equal due times: the smaller name first.
  EXPECT_EQ(scheduler.earliest(), std::pair(start + 2min, std::string("hourly")));

  // A moved scheduler keeps its timers and moves them on.
  SchedulerState moved(std::move(scheduler));
  clock.advance(30s);
  moved.reschedule("hourly");
  // Now is start + 2min: minutely is due, but stays earliest until it is rescheduled itself.
  EXPECT_EQ(moved.earliest(), std::pair(start + 2min, std::string("minutely")));
  EXPECT_EQ(moved.next_due("hourly"), start + 2min + 30s);
  EXPECT_EQ(moved.size(), 2u);
}

TEST(SchedulerState, AnAbsurdIntervalLiesFarAheadNeverInThePast) {
  FakeMonotonicClock clock;
  SchedulerState scheduler(clock);
  scheduler.register_asset("someday", span("500000y"));
  scheduler.register_asset("soon", span("1s"));
  // The due time is held at the clock's maximum instead of wrapping into the past, where it would
  // come before "soon".
  EXPECT_EQ(scheduler.next_due("someday"), MonoTime::max());
  EXPECT_EQ(scheduler.earliest()->second, "soon");
  clock.advance(1000h);
  scheduler.reschedule("someday");
  EXPECT_EQ(scheduler.next_due("someday"), MonoTime::max());
}

}  // namespace
}  // namespace vesk::runtime::serve::scheduler
