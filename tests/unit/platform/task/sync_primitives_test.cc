// Timers, semaphores, wakeups and watch channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/task/semaphore.h"
#include "platform/task/timer.h"
#include "platform/task/wakeup.h"
#include "platform/task/watch.h"

namespace vesk::platform::task {
namespace {

using namespace std::chrono_literals;

TEST(Timer, SleepsTheFullTimeUnlessStopped) {
  EXPECT_TRUE(sleep_for(2ms));
  EXPECT_TRUE(sleep_until(std::chrono::system_clock::now() + 2ms));

  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  EXPECT_FALSE(sleep_for(1h, stop.get_token()));

  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(sleep_until(std::chrono::steady_clock::now() + 1h, already.get_token()));
}

TEST(Semaphore, LimitsHoldersAtOnce) {
  // Eight threads contend for two permits. Each holder waits until two have held at once, so the
  // peak is reached however the threads are scheduled; it then keeps its permit until every
  // thread is on its way to acquire one, and a while longer, so that a semaphore letting a third
  // through has every chance to.
  constexpr int threads_count = 8;
  Semaphore semaphore(2);
  std::mutex mu;
  std::condition_variable changed;
  int holding = 0;  // guarded by mu
  int peak = 0;     // guarded by mu
  std::latch asking(threads_count);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < threads_count; ++i) {
      threads.emplace_back([semaphore, &mu, &changed, &holding, &peak, &asking]() mutable {
        asking.count_down();
        auto permit = semaphore.acquire();
        ASSERT_TRUE(permit.has_value());
        {
          std::unique_lock lock(mu);
          peak = std::max(peak, ++holding);
          changed.notify_all();
          // A hang guard only: with a sound semaphore the second holder comes at once.
          changed.wait_for(lock, 30s, [&] { return peak >= 2; });
        }
        asking.wait();
        std::this_thread::sleep_for(50ms);
        std::lock_guard lock(mu);
        --holding;
      });
    }
  }
  EXPECT_EQ(peak, 2);
  EXPECT_EQ(semaphore.available(), 2u);
}

TEST(Semaphore, PermitsReturnTheirUnit) {
  Semaphore semaphore(1);
  std::optional<Semaphore::Permit> held = semaphore.try_acquire();
  ASSERT_TRUE(held.has_value());
  EXPECT_FALSE(semaphore.try_acquire().has_value());
  Semaphore::Permit moved = std::move(*held);
  held.reset();  // the moved-from permit returns nothing
  EXPECT_EQ(semaphore.available(), 0u);
  { Semaphore::Permit gone = std::move(moved); }
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(Semaphore, AcquireGivesUpWhenStopped) {
  Semaphore semaphore(0);
  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  EXPECT_FALSE(semaphore.acquire(stop.get_token()).has_value());
}

TEST(Semaphore, APermitMayOutliveTheSemaphore) {
  std::optional<Semaphore::Permit> permit;
  {
    Semaphore semaphore(1);
    permit = semaphore.try_acquire();
    ASSERT_TRUE(permit.has_value());
  }
  // Releases into the state the permit kept alive; a release into freed memory is what the
  // sanitizer build (VESK_SANITIZE) reports here.
  permit.reset();
}

TEST(Wakeup, KeepsARingUntilTheNextWait) {
  Wakeup wakeup;
  wakeup.notify();
  wakeup.notify();
  EXPECT_TRUE(wakeup.wait());
  EXPECT_FALSE(wakeup.wait_until(std::chrono::steady_clock::now() + 5ms));
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(wakeup.wait(stop.get_token()));
}

TEST(Watch, ReceiversSeeTheLatestValue) {
  auto [sender, receiver] = watch_channel(false);
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_FALSE(receiver.borrow());
  WatchReceiver<bool> copy = receiver;
  std::jthread shutdown([&sender] { sender.send(true); });
  EXPECT_EQ(receiver.changed(), WatchEvent::changed);
  EXPECT_TRUE(receiver.borrow());
  EXPECT_FALSE(receiver.has_changed());
  EXPECT_TRUE(copy.has_changed());  // each receiver keeps its own place
  shutdown.join();
  EXPECT_FALSE(sender.subscribe().has_changed());
}

TEST(Watch, ReceiversLearnThatTheSenderIsGone) {
  auto channel = watch_channel(0);
  WatchReceiver<int> receiver = channel.second;
  channel.first.send(1);
  { auto sender = std::move(channel.first); }
  EXPECT_TRUE(receiver.is_closed());
  EXPECT_EQ(receiver.changed(), WatchEvent::changed);  // the last value still counts
  EXPECT_EQ(receiver.borrow(), 1);
  EXPECT_EQ(receiver.changed(), WatchEvent::closed);
}

TEST(Watch, WaitsCanBeStopped) {
  auto [sender, receiver] = watch_channel(0);
  std::stop_source stop;
  std::jthread stopper([&stop] { stop.request_stop(); });
  EXPECT_EQ(receiver.changed(stop.get_token()), WatchEvent::stopped);
}

TEST(Watch, RingsAWakeupOnSendAndClose) {
  Wakeup wakeup;
  auto channel = watch_channel(0);
  {
    WatchReceiver<int> receiver = channel.second;
    receiver.notify_on_change(wakeup);
    channel.first.send(1);
    EXPECT_TRUE(wakeup.wait_until(std::chrono::steady_clock::now() + 1h));
  }
  channel.first.send(2);  // the receiver that registered it is gone
  EXPECT_FALSE(wakeup.wait_until(std::chrono::steady_clock::now() + 5ms));
  channel.second.notify_on_change(wakeup);
  { auto sender = std::move(channel.first); }
  EXPECT_TRUE(wakeup.wait_until(std::chrono::steady_clock::now() + 1h));
}

}  // namespace
}  // namespace vesk::platform::task
