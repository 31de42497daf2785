/*
 * Checks generate_uuid through the text it returns, mostly under a frozen clock so that the
 * time-derived digits are predictable. The first two groups come from the clock and the remaining
 * digits from a mix that must change from call to call. Tests slice ids by fixed character
 * positions, so they depend on the 8-4-4-4-12 layout.
 */
#include "platform/id/generate_uuid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/frozen_clock.h"

namespace vesk::platform::id {
namespace {

using namespace std::chrono_literals;
using platform::time::SysTime;
using test_support::FrozenClock;

// The third group must start with the version digit 4, and the fourth with 8, 9, a or b, whose top
// two bits are 10.
const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

std::uint64_t hex(const std::string& text) { return std::stoull(text, nullptr, 16); }

TEST(GenerateUuid, HasTheVersionFourShape) {
  FrozenClock frozen(SysTime{} + 0x7edcba9876543210ns);
  for (int i = 0; i < 200; ++i) {
    const std::string system_id = generate_uuid();
    const std::string frozen_id = generate_uuid(frozen);
    SCOPED_TRACE(system_id + " " + frozen_id);
    EXPECT_TRUE(std::regex_match(system_id, shape));
    EXPECT_TRUE(std::regex_match(frozen_id, shape));
  }
}

TEST(GenerateUuid, LeadsWithTheClockAndKeepsOneMixInTheLastGroups) {
  const std::uint64_t nanos = 0x0123456789abcdefULL;
  FrozenClock frozen(SysTime{} + std::chrono::nanoseconds(nanos));
  const std::string id = generate_uuid(frozen);
  // The low 32 bits of the clock come first, then the next 16, so the top digits 0123 do not
  // appear here.
  EXPECT_EQ(id.substr(0, 13), "89abcdef-4567");
  // The last group is the low 48 bits of the mix; the third and fourth groups repeat its low
  // 12 bits and bits 12 to 25.
  const std::uint64_t mix = hex(id.substr(24, 12));
  // Position 14 holds the version digit, so the mix bits start at 15.
  EXPECT_EQ(hex(id.substr(15, 3)), mix & 0xfff);
  EXPECT_EQ(hex(id.substr(19, 4)), 0x8000 | ((mix >> 12) & 0x3fff));
}

TEST(GenerateUuid, IdsDifferUnderAClockThatDoesNotMove) {
  FrozenClock frozen(SysTime{} + 1'700'000'000s);
  const std::string first = generate_uuid(frozen);
  const std::string second = generate_uuid(frozen);
  EXPECT_EQ(first.substr(0, 13), second.substr(0, 13));
  EXPECT_NE(first.substr(14), second.substr(14));
}

TEST(GenerateUuid, BeforeTheEpochTheClockGroupsAreZero) {
  FrozenClock frozen(SysTime{} - 1s);
  const std::string id = generate_uuid(frozen);
  // A time before the epoch has a negative count, which must give zeros rather than wrapped
  // digits.
  EXPECT_EQ(id.substr(0, 14), "00000000-0000-");
  EXPECT_TRUE(std::regex_match(id, shape));
}

TEST(GenerateUuid, ThreadsAtTheSameInstantNeverShareAnId) {
  FrozenClock frozen(SysTime{} + 1'700'000'000s);
  std::mutex mu;
  std::set<std::string> ids;  // guarded by mu
  std::vector<std::thread> threads;
  constexpr int thread_count = 8;
  constexpr int per_thread = 2'000;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      // Ids are collected without the lock, so the threads can really call the generator at the
      // same time.
      for (int i = 0; i < per_thread; ++i) mine.push_back(generate_uuid(frozen));
      std::lock_guard lock(mu);
      ids.insert(mine.begin(), mine.end());
    });
  }
  for (std::thread& thread : threads) thread.join();
  // The set drops duplicates, so one repeated id would leave fewer than 16,000.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(thread_count * per_thread));
}

}  // namespace
}  // namespace vesk::platform::id
