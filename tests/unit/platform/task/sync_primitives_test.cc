// Timers, semaphores, wakeups and watch channels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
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
  Semaphore semaphore(2);
  std::atomic<int> holding = 0;
  std::atomic<int> peak = 0;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([semaphore, &holding, &peak]() mutable {
        auto permit = semaphore.acquire();
        ASSERT_TRUE(permit.has_value());
        const int now = ++holding;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(2ms);
        --holding;
      });
    }
  }
  EXPECT_EQ(peak.load(), 2);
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
  }
  permit.reset();  // releases into the state the permit kept alive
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
  copy.mark_seen();
  EXPECT_FALSE(copy.has_changed());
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
