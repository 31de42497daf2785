#include "platform/process/host_interrupts.h"

#include <gtest/gtest.h>

#include <stop_token>

namespace vesk::platform::process {
namespace {

// Work that took its token before an interrupt sees it, whether or not it waits with a callback;
// work that takes one afterwards waits for the next interrupt.
TEST(HostInterrupts, NextInterruptStopsTheTokensTakenBeforeIt) {
  const std::stop_token first = next_host_interrupt();
  bool called = false;
  const std::stop_callback callback(first, [&] { called = true; });
  EXPECT_FALSE(first.stop_requested());

  announce_host_interrupt();
  EXPECT_TRUE(first.stop_requested());
  EXPECT_TRUE(called);

  const std::stop_token second = next_host_interrupt();
  EXPECT_FALSE(second.stop_requested());
  announce_host_interrupt();
  EXPECT_TRUE(second.stop_requested());
}

}  // namespace
}  // namespace vesk::platform::process
