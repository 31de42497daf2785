#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/time/clock.h"

namespace vesk::test_support {

// A clock that reads only what the test sets. Safe to read and set from several threads.
class FrozenClock final : public platform::time::Clock {
 public:
  explicit FrozenClock(platform::time::SysTime at) : nanos_(at.time_since_epoch().count()) {}

  platform::time::SysTime now() const override {
    return platform::time::SysTime(std::chrono::nanoseconds(nanos_.load()));
  }
  void set(platform::time::SysTime at) { nanos_.store(at.time_since_epoch().count()); }
  void advance(std::chrono::nanoseconds by) { nanos_.fetch_add(by.count()); }

 private:
  std::atomic<std::int64_t> nanos_;
};

}  // namespace vesk::test_support
