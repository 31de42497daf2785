#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vesk::test_support {

// One contender's hold on the lock under stress: made in the contender's own thread, used by it
// alone. Every call names the one lock the run contends for.
class StressedLock {
 public:
  virtual ~StressedLock() = default;
  // Takes the lock for `id` with a time to live of an hour; false when another holds it.
  virtual std::expected<bool, std::string> acquire(const std::string& id) = 0;
  virtual std::expected<void, std::string> release(const std::string& id) = 0;
  // Whether the lock as stored now names `id` as its holder.
  virtual bool names_holder(const std::string& id) = 0;
  // Replaces the stored lock with `content` in one step, bypassing the lock: what a holder that
  // died leaves behind once its time has run out, or a lock broken by hand.
  virtual std::expected<void, std::string> replace(const std::string& content) = 0;
};

struct LockStressSettings {
  std::string label;  // starts the summary line
  int processes = 0;
  int threads_per_process = 0;
  int rounds = 0;  // holds per contender
  // Only stops a contender that would wait forever (a lock never given back): it is generous and
  // never checks speed.
  std::chrono::seconds time_limit{0};
  // The lock of contender `contender` (numbered from 0).
  std::function<std::unique_ptr<StressedLock>(int contender)> open;
  // A stored lock of `id` that expired long ago, as the store writes it.
  std::function<std::string(const std::string& id)> expired_record;
  std::function<void()> between_attempts;  // after an attempt that did not take the lock
  std::function<void()> while_holding;     // between the two looks at a held lock
};

// Runs `processes` forked processes of `threads_per_process` contenders each. A contender takes
// the lock `rounds` times; after a hold it releases the lock, or leaves it expired or broken as if
// it had died, and releases it late (usually after another has taken it over, so that release
// must leave the new holder's lock alone). Prints one summary line and checks that every child
// exits, no contender times out, no two hold the lock at once, no holder finds its lock gone, no
// call fails, and every round is accounted for; expired and broken locks both happen.
void run_lock_stress(const LockStressSettings& settings);

}  // namespace vesk::test_support
