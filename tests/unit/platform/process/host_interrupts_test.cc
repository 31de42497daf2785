#include "platform/process/host_interrupts.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// Work that ends only at a later interrupt counts from a mark taken at its start: the first
// interrupt after the mark leaves it running, the second stops it, and a token asked for once
// that one has come is stopped already.
TEST(HostInterrupts, ANumberedInterruptStopsOnlyItsOwnTokens) {
  const std::uint64_t mark = host_interrupts_announced();
  const std::stop_token second = host_interrupt_number(mark + 2);
  const std::stop_token first = host_interrupt_number(mark + 1);
  EXPECT_TRUE(host_interrupt_number(mark).stop_requested());  // announced already

  announce_host_interrupt();
  EXPECT_EQ(host_interrupts_announced(), mark + 1);
  EXPECT_TRUE(first.stop_requested());
  EXPECT_FALSE(second.stop_requested());
  EXPECT_FALSE(next_host_interrupt().stop_requested());

  announce_host_interrupt();
  EXPECT_TRUE(second.stop_requested());
  EXPECT_TRUE(host_interrupt_number(mark + 2).stop_requested());
  EXPECT_FALSE(host_interrupt_number(mark + 3).stop_requested());
}

}  // namespace
}  // namespace vesk::platform::process
